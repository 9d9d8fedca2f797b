#pragma once
// The token guard's decisions, apart from the server so that they can be tested alone.

#include <string>

#include "server/http/types.h"

namespace tarvo::server {

inline constexpr const char* kAuthCookie = "tarvo_desktop_auth";

// Whether the client takes HTML: no or an empty Accept header, or one naming text/html or */*.
bool wantsHTML(const http::Request& req);

// Whether a refused request came from a person in a browser (the refusal page) rather than a
// script (the plain 401).
bool humanUnauthorizedRequest(const http::Request& req);

// Writes the 401 refusal in the form the request calls for.
void writeUnauthorized(const http::Request& req, http::Response& res);

// The request's path and query with every "token" parameter removed and the rest re-encoded
// with keys in sorted order; the bare path when no parameter is left.
std::string addressWithoutToken(const http::Request& req);

// The page that sets the cookie has been sent and sends the browser on to `address`.
void writeCookieHandOver(http::Response& res, const std::string& token, const std::string& address);

// A double-quoted string literal with backslash escapes.
std::string quoteString(std::string_view s);

}  // namespace tarvo::server
