#pragma once
// The dashboard's HTTP listener: one thread per connection, no read, write or idle time
// limits, and a shutdown that drops every connection at once. It owns the HTTP library; the
// handler sees only the types of types.h.

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "server/http/types.h"

namespace tarvo::server::http {

// The error Serve returns once Shutdown has been called.
extern const Error kErrServerClosed;

// Request bodies above this size are refused with 413; no dashboard form comes near it.
inline constexpr size_t kDefaultMaxBodyBytes = 1 << 20;

class HttpServer {
 public:
  explicit HttpServer(Handler handler, size_t maxBodyBytes = kDefaultMaxBodyBytes);
  // Shuts down and waits for every connection's thread; only tests destroy a server.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds a TCP listener on host:port (SO_REUSEADDR only, so a port that another program
  // holds is never shared).
  [[nodiscard]] Status Bind(const std::string& host, int port);
  int Port() const;
  // Serves on the bound listener until Shutdown; then returns kErrServerClosed.
  [[nodiscard]] Status Serve();
  // Closes the listener and drops every open connection, streams included. Does not wait.
  void Shutdown();
  // Connections currently open (for tests).
  size_t OpenConnections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::server::http
