#include "platform/pipe.h"

#include <fcntl.h>

namespace tarvo::platform {

void enlargePipe(int fd) {
  // 1 MiB is the default ceiling for unprivileged processes.
  (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

}  // namespace tarvo::platform
