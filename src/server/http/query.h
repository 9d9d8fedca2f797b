#pragma once
// URL query, path and cookie text as browsers send it and as the dashboard writes it back.

#include <optional>
#include <string>
#include <string_view>

#include "server/http/types.h"

namespace tarvo::server::http {

// Decodes "%XX" escapes and, in query components, "+" as a space. Nothing on a bad escape.
std::optional<std::string> Unescape(std::string_view s, bool plusIsSpace);

// Splits a query at "&" into decoded key/value pairs in their order. Empty pairs, pairs that
// hold a ";" and pairs with a bad escape are left out.
Params ParseQuery(std::string_view raw);

// Escapes a query key or value: letters, digits and "-_.~" stay, a space becomes "+",
// everything else "%XX".
std::string QueryEscape(std::string_view s);

// Escapes a path for an address: "/" and the characters a path may hold stay.
std::string PathEscape(std::string_view s);

// "k=v&k=v" with keys in sorted byte order and each key's values in their order.
std::string EncodeSorted(const Params& params);

// The shortest equivalent path: "." and ".." elements and repeated slashes resolved by name,
// always rooted, and a trailing slash kept.
std::string CleanURLPath(std::string_view path);

// The value of the first well-formed cookie with this name in the Cookie headers.
std::optional<std::string> FindCookie(const Headers& headers, std::string_view name);

// A cookie value as it can stand in a Set-Cookie header: invalid bytes dropped, quoted when
// it holds a space or a comma.
std::string SanitizeCookieValue(std::string_view value);

}  // namespace tarvo::server::http
