#include "platform/process_alive.h"

#include <string>
#include <string_view>

#include "base/fs.h"

namespace tarvo::platform {

namespace {

// The kernel keeps at most this many bytes of a process's command name.
constexpr size_t kCommLength = 15;

// The name this program was started under: the kernel keeps the last element of the path that
// was executed, cut to kCommLength bytes, which is exactly what it keeps for every other copy
// started the same way. Unlike /proc/self/exe it is not resolved through links, so copies
// started through the same link recognise each other. Empty when unreadable.
std::string ownCommandName() {
  auto comm = ReadFile("/proc/self/comm");
  if (!comm) return "";
  std::string_view name = *comm;
  if (name.ends_with('\n')) name.remove_suffix(1);
  return std::string(name.substr(0, kCommLength));
}

}  // namespace

bool isProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  auto comm = ReadFile("/proc/" + std::to_string(pid) + "/comm");
  if (!comm) return false;
  std::string_view name = *comm;
  if (name.ends_with('\n')) name.remove_suffix(1);
  std::string own = ownCommandName();
  if (own.empty()) return false;
  return name == own;
}

}  // namespace tarvo::platform
