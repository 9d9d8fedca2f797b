#pragma once
// Answers with a file's bytes the way a file server does: Last-Modified, conditional GETs and
// single byte ranges.

#include <string>

#include "server/http/types.h"

namespace tarvo::server::http {

// Serves the regular file at path with the given Content-Type; the caller has checked that it
// may be served. Fails with 404 when it cannot be read.
void ServeFile(const Request& req, Response& res, const std::string& path,
               const std::string& contentType);

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HTTPDate(long long unixSeconds);
// The seconds of an HTTP date in the form above; false when it is not one.
bool ParseHTTPDate(const std::string& text, long long& unixSeconds);

}  // namespace tarvo::server::http
