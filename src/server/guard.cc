/*
 * Decides how the dashboard's token guard admits or refuses requests. requireAuth lets a request
 * through when its cookie matches the server token. A GET carrying the right token in its query
 * instead gets a page that sets that cookie and forwards the browser to the same address with the
 * token removed. Anything else gets a 401: an HTML refusal page for browser page loads, plain text
 * for scripts and data endpoints. handleRoot sends a configured program to /logs behind the guard
 * and an unconfigured one to /setup.
 */
#include "server/guard.h"

#include <fmt/format.h>

#include "authtoken/authtoken.h"
#include "base/build_info.h"
#include "config/config.h"
#include "server/http/query.h"
#include "server/server.h"
#include "server/templates.h"

namespace tarvo::server {

using http::Request;
using http::Response;

bool wantsHTML(const Request& req) {
  std::string accept = req.Header("Accept");
  return accept.empty() || accept.find("text/html") != std::string::npos ||
         accept.find("*/*") != std::string::npos;
}

// Only GET page loads get the HTML page. The /api/ routes, the log stream, the log download and
// screenshots are fetched by scripts or as data, so they get the plain 401.
bool humanUnauthorizedRequest(const Request& req) {
  if (req.method != "GET" || !wantsHTML(req)) return false;
  if (req.path.starts_with("/api/")) return false;
  return req.path != "/logs/stream" && req.path != "/logs/download" && req.path != "/screenshot";
}

void writeUnauthorized(const Request& req, Response& res) {
  if (!humanUnauthorizedRequest(req)) {
    http::Text(res, 401, "unauthorized");
    return;
  }
  res.status = 401;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.SetHeader("Cache-Control", "no-store");
  PageData data;
  data.Set("SetupGuideURL", std::string(build::kWebURL) + "/docs/desktop-setup");
  res.body = RenderPage("unauthorized.html", data);
}

// Every "token" pair is removed and the rest is re-encoded in key order, so
// "/logs?token=t&b=2&a=1" becomes "/logs?a=1&b=2".
std::string addressWithoutToken(const Request& req) {
  http::Params kept;
  for (auto& [k, v] : req.Query()) {
    if (k != "token") kept.emplace_back(k, v);
  }
  std::string path = http::PathEscape(req.path);
  if (kept.empty()) return path;
  return path + "?" + http::EncodeSorted(kept);
}

// Builds the script's string literal. Quote, backslash, newline, carriage return and tab get named
// escapes, and other control bytes and DEL become \xNN. Bytes from 0x80 up pass through unchanged;
// for example, a"b becomes "a\"b".
std::string quoteString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// The page forwards the browser twice over, by meta refresh and by script, both to the token-free
// address; once the cookie is set, the token no longer sits in the address bar.
void writeCookieHandOver(Response& res, const std::string& token, const std::string& address) {
  // A cookie for the browser session: no lifetime, no domain, readable by no script.
  res.AddHeader("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kAuthCookie,
                                          http::SanitizeCookieValue(token)));
  res.status = 200;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.body = fmt::format(
      "<!DOCTYPE html><html><head><meta http-equiv=\"refresh\" content=\"0;url={}\"></head>"
      "<body><script>window.location={}</script></body></html>",
      address, quoteString(address));
}

// Admits a request by its cookie, hands a GET with the token in its query a cookie and sends
// it back without the token, and refuses everything else.
void Server::requireAuth(const Request& req, Response& res, const http::Handler& next) {
  std::string cookie;
  // An empty cookie is refused even before comparison, so it can never match.
  if (req.Cookie(kAuthCookie, cookie) && !cookie.empty() && authtoken::Equal(cookie, token_)) {
    next(req, res);
    return;
  }
  // Only GET may trade a query token for the cookie; every other method must already carry the
  // cookie.
  if (req.method == "GET") {
    std::string presented = req.QueryValue("token");
    if (!presented.empty() && authtoken::Equal(presented, token_)) {
      writeCookieHandOver(res, token_, addressWithoutToken(req));
      return;
    }
  }
  writeUnauthorized(req, res);
}

void Server::handleRoot(const Request& req, Response& res) {
  if (req.path != "/") {
    http::NotFound(res);
    return;
  }
  auto settings = config::Read();
  // Configured means both URL and key are saved; a failed read goes to /setup like an unconfigured
  // one.
  if (settings && !settings->APIURL.empty() && !settings->APIKey.empty()) {
    requireAuth(req, res,
                [](const Request& r, Response& w) { http::Redirect(r, w, "/logs", 307); });
    return;
  }
  http::Redirect(req, res, "/setup", 307);
}

}  // namespace tarvo::server
