#pragma once
// The request and response types that dashboard handlers see. The socket layer (listener.h)
// fills a Request and sends a Response; handlers never touch the HTTP library, so they are
// tested by calling them directly.

#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::server::http {

// Header names compare without regard to ASCII case.
struct CaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

// Query parameters in their order of appearance, decoded.
using Params = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string path = "/";  // decoded path
  std::string rawQuery;    // the text after "?", as sent
  Headers headers;
  std::string body;  // the whole body, already read
  // Stopped when the client goes away or the server closes.
  std::stop_token cancel;

  // The first value of a header, or "".
  std::string Header(std::string_view name) const;
  // The query parameters; pairs that do not decode are left out.
  Params Query() const;
  // The first value of a query parameter, or "".
  std::string QueryValue(std::string_view name) const;
  // The value of the first well-formed cookie with this name, if any.
  bool Cookie(std::string_view name, std::string& value) const;
};

// Writes pieces of a streamed body; each piece reaches the client at once.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // False once the client can no longer be written to.
  virtual bool Write(std::string_view data) = 0;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the status line and headers are sent first and then this runs on the request's
  // thread to write the body piece by piece (chunked). It should return when the client has
  // gone (see Request::cancel).
  std::function<void(StreamWriter&)> stream;

  // Replaces every value of a header.
  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
  std::string Header(std::string_view name) const;
};

using Handler = std::function<void(const Request&, Response&)>;

// A plain-text answer: the text and a line feed, as "text/plain; charset=utf-8" with
// X-Content-Type-Options "nosniff".
void Text(Response& res, int status, std::string_view text);
// A redirect to `location` with the given 3xx status.
void Redirect(const Request& req, Response& res, std::string_view location, int status);
// 405 "method not allowed".
void MethodNotAllowed(Response& res);
// 404 "404 page not found".
void NotFound(Response& res);

}  // namespace tarvo::server::http
