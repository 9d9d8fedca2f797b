#pragma once
// Helpers shared by the tests.

#include <string>
#include <string_view>

namespace tarvo::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

// Sets (or with a null value, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Writes a file with the given mode, creating or truncating it; aborts the test on failure.
void WriteFileOrDie(const std::string& path, std::string_view data, int mode = 0644);
// Writes an executable shell script (the text after a "#!/bin/sh" line).
void WriteScript(const std::string& path, std::string_view body);
// The file's content, or "<missing>" when it cannot be read.
std::string ReadFileOr(const std::string& path);
// Path of a built fixture program (tests/fixtures) by name.
std::string FixturePath(std::string_view name);
// Path of the built program.
std::string ProgramPath();

}  // namespace tarvo::testing
