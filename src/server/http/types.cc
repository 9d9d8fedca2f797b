/*
 * Helpers that handlers use for requests and responses. CaseLess orders header names with ASCII
 * case ignored. Request reads its header map, query and cookies through the parsers of query.h on
 * every call, while Response edits its header map, where SetHeader replaces and AddHeader appends.
 * Text, Redirect, MethodNotAllowed and NotFound each fill a complete plain-text or redirect
 * answer.
 */
#include "server/http/types.h"

#include <algorithm>

#include "server/http/query.h"

namespace tarvo::server::http {

bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Only ASCII A-Z is folded, and other bytes compare as unsigned, so bytes of 0x80 and above
    // order after all ASCII; two names are equal when neither is less, as with "content-type" and
    // "Content-Type".
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
  });
}

std::string Request::Header(std::string_view name) const {
  auto it = headers.find(name);
  // An absent header and a header with an empty value both give the empty string.
  return it == headers.end() ? std::string() : it->second;
}

Params Request::Query() const { return ParseQuery(rawQuery); }

std::string Request::QueryValue(std::string_view name) const {
  // The query is parsed again on each call; the first pair whose decoded key matches exactly, case
  // included, wins, and a missing key gives the empty string.
  for (auto& [k, v] : ParseQuery(rawQuery)) {
    if (k == name) return v;
  }
  return {};
}

bool Request::Cookie(std::string_view name, std::string& value) const {
  auto found = FindCookie(headers, name);
  if (!found) return false;
  // value is written only when the cookie is found; on false it keeps what the caller had.
  value = std::move(*found);
  return true;
}

void Response::SetHeader(std::string_view name, std::string_view value) {
  auto [begin, end] = headers.equal_range(name);
  // Every existing value under the name is removed first, so exactly one remains; AddHeader below
  // keeps earlier values for headers that may repeat.
  headers.erase(begin, end);
  headers.emplace(std::string(name), std::string(value));
}

void Response::AddHeader(std::string_view name, std::string_view value) {
  headers.emplace(std::string(name), std::string(value));
}

std::string Response::Header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

void Text(Response& res, int status, std::string_view text) {
  res.status = status;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.body.assign(text);
  // The appended newline makes the body one byte longer than text.
  res.body.push_back('\n');
}

void Redirect(const Request& req, Response& res, std::string_view location, int status) {
  res.status = status;
  res.SetHeader("Location", location);
  // Only GET and HEAD get the small HTML body; other methods get the status and Location alone,
  // and any earlier body is left as it is.
  if (req.method == "GET" || req.method == "HEAD") {
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    // Any status other than 301, 302 and 307, such as 303 or 308, falls back to "Redirect".
    std::string_view reason = status == 301   ? "Moved Permanently"
                              : status == 302 ? "Found"
                              : status == 307 ? "Temporary Redirect"
                                              : "Redirect";
    std::string escaped;
    // The location is HTML-escaped because it sits inside a quoted href attribute.
    for (char c : location) {
      switch (c) {
        case '<':
          escaped += "&lt;";
          break;
        case '>':
          escaped += "&gt;";
          break;
        case '&':
          escaped += "&amp;";
          break;
        case '"':
          escaped += "&#34;";
          break;
        case '\'':
          escaped += "&#39;";
          break;
        default:
          escaped.push_back(c);
      }
    }
    res.body = "<a href=\"" + escaped + "\">" + std::string(reason) + "</a>.\n\n";
  }
}

void MethodNotAllowed(Response& res) { Text(res, 405, "method not allowed"); }

void NotFound(Response& res) { Text(res, 404, "404 page not found"); }

}  // namespace tarvo::server::http
