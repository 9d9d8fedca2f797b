#pragma once
// File helpers over POSIX calls. Errors carry the errno so callers can ask Errno() == ENOENT.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

// The whole content of a file. Fails as "open <path>: ..." or "read <path>: ...".
[[nodiscard]] Expected<std::string> ReadFile(const std::string& path);

// Reads a descriptor to its end.
[[nodiscard]] Expected<std::string> ReadAll(int fd);

// Creates a directory and its parents with the given mode; an existing directory is fine.
[[nodiscard]] Status MakeDirs(const std::string& path, mode_t mode);

// Joins two path pieces with one slash.
std::string JoinPath(std::string_view a, std::string_view b);
// Everything before the last slash ("." when there is none).
std::string DirName(std::string_view path);
// The last path element.
std::string_view BaseName(std::string_view path);

struct AtomicWriteOptions {
  mode_t mode = 0644;
  // Flush the file and its folder to disk before and after the rename.
  bool sync = false;
  // Temporary name: this prefix plus a random suffix, beside the target. Empty means
  // "." + target's name + ".tmp.".
  std::string tempPrefix;
  // Context of a failed rename in the error text.
  std::string renameContext = "rename temp file";
};

// Writes data to a temporary sibling and renames it over path, so readers see the old or
// the whole new file. The temporary file is removed on every failure.
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view data,
                                     const AtomicWriteOptions& options = {});

// Writes all bytes to a descriptor, retrying short writes and EINTR.
[[nodiscard]] Status WriteAll(int fd, std::string_view data);

}  // namespace tarvo
