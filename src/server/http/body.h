#pragma once
// Reading a request body: by Content-Length, chunked, or none at all, never more than a limit.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>

#include "server/http/types.h"

namespace tarvo::server::http {

// Bytes of one connection. Read returns the count, 0 at the end, negative on failure.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ssize_t Read(char* buf, size_t n) = 0;
};

struct BodyError {
  int status;  // 400 or 413; the connection cannot be reused after it
  std::string text;
};

// The body that the request's headers announce. A request with neither Content-Length nor
// chunked transfer coding has an empty body.
std::expected<std::string, BodyError> ReadBody(ByteSource& src, const Headers& headers,
                                               size_t maxBytes);

}  // namespace tarvo::server::http
