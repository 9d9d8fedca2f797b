#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/timefmt.h"

namespace tarvo {

void LogLine(std::string_view message) {
  std::string line = FormatLocalStamp(std::chrono::system_clock::now());
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  // One write per line keeps lines whole even when many threads log at once.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace tarvo
