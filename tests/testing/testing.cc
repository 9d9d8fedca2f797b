/*
 * Test helpers for temporary folders, scoped environment variables and file writing. TempDir makes
 * a private folder with mkdtemp and, on destruction, restores write access inside it before
 * removing everything, ignoring errors. ScopedEnv saves a variable's prior value and puts it back,
 * or unsets it, when it goes out of scope.
 */
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/fs.h"

namespace tarvo::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and not empty; mkdtemp replaces the XXXXXX suffix in place.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarvo-test-XXXXXX";
  char* made = ::mkdtemp(tmpl.data());
  // A constructor cannot use gtest assertions, so failure to create the folder ends the process.
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write access first so read-only test folders can be removed.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
    // Symlinks are skipped so chmod, which follows links, never changes anything outside the
    // folder.
    if (e.is_directory(ec) && !e.is_symlink(ec)) ::chmod(e.path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(std::string_view name) const { return JoinPath(path_, name); }

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // A variable that is set but empty still counts as present and is restored to empty.
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  if (value) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void WriteFileOrDie(const std::string& path, std::string_view data, int mode) {
  ::unlink(path.c_str());
  auto st = WriteFileAtomic(path, data, {.mode = static_cast<mode_t>(mode)});
  ASSERT_TRUE(st) << st.error().Message();
}

void WriteScript(const std::string& path, std::string_view body) {
  WriteFileOrDie(path, "#!/bin/sh\n" + std::string(body), 0755);
}

std::string ReadFileOr(const std::string& path) {
  auto data = ReadFile(path);
  return data ? *data : "<missing>";
}

std::string FixturePath(std::string_view name) { return JoinPath(TARVO_FIXTURES_DIR, name); }

std::string ProgramPath() { return TARVO_DESKTOP_BIN; }

}  // namespace tarvo::testing
