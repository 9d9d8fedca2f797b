#pragma once
// Whether a process id belongs to a running copy of this program.

#include <sys/types.h>

namespace tarvo::platform {

bool isProcessAlive(pid_t pid);

}  // namespace tarvo::platform
