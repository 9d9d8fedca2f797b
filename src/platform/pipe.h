#pragma once
// Pipe tuning the platform allows.

namespace tarvo::platform {

// Asks for a larger kernel buffer on a pipe, so a chatty child and its reader switch less
// often. Best effort: failure leaves the pipe as it was.
void enlargePipe(int fd);

}  // namespace tarvo::platform
