#include "platform/process_alive.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "base/fs.h"

namespace tarvo::platform {

namespace {

// The kernel keeps at most this many bytes of a process's command name.
constexpr size_t kCommLength = 15;

// The last path element of the own executable, empty when it cannot be found.
std::string ownExecutableName() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  std::string_view path(buf, static_cast<size_t>(n));
  // An executable replaced by an update while running reads as "<path> (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  return std::string(BaseName(path));
}

}  // namespace

bool isProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  auto comm = ReadFile("/proc/" + std::to_string(pid) + "/comm");
  if (!comm) return false;
  std::string_view name = *comm;
  if (name.ends_with('\n')) name.remove_suffix(1);
  std::string own = ownExecutableName();
  if (own.empty()) return false;
  std::string_view ownName = std::string_view(own).substr(0, kCommLength);
  return name == ownName;
}

}  // namespace tarvo::platform
