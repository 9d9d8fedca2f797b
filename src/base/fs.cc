/*
 * Holds the file helpers used across the program. ReadAll and WriteAll loop over short transfers
 * and retry on EINTR, and ReadFile and the lock and token code build on them. MakeDirs creates
 * missing parents recursively, deriving each parent with DirName. WriteFileAtomic writes to a
 * uniquely named temporary file in the target's directory, sets its mode, optionally syncs it, and
 * renames it over the target. With sync set, it then flushes the directory as well.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "base/fd.h"

namespace tarvo {

Expected<std::string> ReadAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("read", errno);
    }
    // A zero-byte read means end of file, so the whole content is returned.
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Expected<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno("open " + path, errno);
  FdCloser closer(fd);
  auto data = ReadAll(fd);
  // Rebuilds the error around the path, keeping only the errno from ReadAll.
  if (!data) return FailErrno("read " + path, data.error().Errno());
  return data;
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    // An existing non-directory at the path is reported as ENOTDIR.
    return FailErrno("mkdir " + path, ENOTDIR);
  }
  std::string parent = DirName(path);
  // Recursion stops at "." or "/". For "a/b/c" it creates a, then a/b, then a/b/c.
  if (parent != path && parent != "." && parent != "/") {
    TARVO_RETURN_IF_ERROR(MakeDirs(parent, mode), "");
  }
  // EEXIST is tolerated in case another creator made the directory between the stat and the mkdir.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return FailErrno("mkdir " + path, errno);
  }
  return {};
}

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  // "a" and "b" give "a/b", "a/" and "b" also give "a/b", and an empty first part gives "b" alone.
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string DirName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // "/a" gives "/", and trailing slashes are stripped first, so "/a/b/" gives "/a".
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("write", errno);
    }
    // A short write leaves the rest of data in place for the next iteration.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // Returns 16 zero-padded hex digits from a per-thread generator.
  return fmt::format("{:016x}", rng());
}

Status syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailErrno("open " + dir, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return FailErrno("fsync " + dir, err);
  return {};
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data,
                       const AtomicWriteOptions& options) {
  std::string dir = DirName(path);
  std::string prefix =
      options.tempPrefix.empty() ? "." + std::string(BaseName(path)) + ".tmp." : options.tempPrefix;
  std::string tmp;
  int fd = -1;
  // Retries with a new suffix only on EEXIST, at most 100 times. Any other open error stops at
  // once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = JoinPath(dir, prefix + randomSuffix());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return FailErrno("create temp file", errno);
  }
  if (fd < 0) return FailErrno("create temp file", EEXIST);
  auto fail = [&](std::string_view what, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return FailErrno(what, err);
  };
  if (auto st = WriteAll(fd, data); !st) return fail("write temp file", st.error().Errno());
  if (::fchmod(fd, options.mode) != 0) return fail("chmod temp file", errno);
  if (options.sync && ::fsync(fd) != 0) return fail("sync temp file", errno);
  int rc = ::close(fd);
  // fd is reset before any later call to fail, so fail never closes it a second time.
  fd = -1;
  if (rc != 0) return fail("close temp file", errno);
  // rename replaces the target in a single step, so readers see either the old content or the new,
  // never a partial file.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(options.renameContext, errno);
  if (options.sync) {
    // The rename itself is durable only once the folder is flushed.
    TARVO_RETURN_IF_ERROR(syncDir(dir), "sync directory");
  }
  return {};
}

}  // namespace tarvo
