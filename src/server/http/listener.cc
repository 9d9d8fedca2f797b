// The only file that includes the HTTP library. It parses requests and writes responses; the
// connections themselves (threads, sockets, body reading, shutdown) are handled here so that
// no time limit applies and Shutdown can drop every connection at once.

#include "server/http/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/log.h"
#include "base/task_group.h"
#include "server/http/body.h"

namespace tarvo::server::http {

const Error kErrServerClosed("http: Server closed");

namespace {

// Fires a connection's stop source when its peer hangs up, so a handler that waits (a live
// log stream) learns at once that its client is gone. One thread watches every connection.
class HangupWatcher {
 public:
  HangupWatcher() {
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakefd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev);
    thread_ = std::thread([this] { run(); });
  }
  ~HangupWatcher() {
    uint64_t one = 1;
    (void)!::write(wakefd_, &one, sizeof one);
    thread_.join();
    ::close(wakefd_);
    ::close(epfd_);
  }

  // Returns the id to pass to Unwatch; call Unwatch before the descriptor is closed.
  uint64_t Watch(int fd, std::stop_source source) {
    uint64_t id;
    {
      std::lock_guard lock(mu_);
      id = ++nextID_;
      watched_.emplace(id, std::move(source));
    }
    epoll_event ev{};
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      std::lock_guard lock(mu_);
      watched_.erase(id);
      return 0;
    }
    return id;
  }

  void Unwatch(int fd, uint64_t id) {
    if (id == 0) return;
    ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard lock(mu_);
    watched_.erase(id);
  }

 private:
  void run() {
    epoll_event events[64];
    for (;;) {
      int n = ::epoll_wait(epfd_, events, 64, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < n; ++i) {
        uint64_t id = events[i].data.u64;
        if (id == 0) return;
        std::stop_source source;
        {
          std::lock_guard lock(mu_);
          auto it = watched_.find(id);
          if (it == watched_.end()) continue;
          source = std::move(it->second);
          watched_.erase(it);
        }
        // Outside the lock: stopping runs the waiters' callbacks.
        source.request_stop();
      }
    }
  }

  int epfd_ = -1;
  int wakefd_ = -1;
  std::mutex mu_;  // guards watched_ and nextID_
  std::unordered_map<uint64_t, std::stop_source> watched_;
  uint64_t nextID_ = 0;
  std::thread thread_;
};

// One accepted connection as the library reads and writes it: blocking calls without any
// time limit. Shutdown of the socket (ours at quit, or the peer's) ends every wait.
class ConnStream final : public httplib::Stream, public ByteSource {
 public:
  explicit ConnStream(int fd) : fd_(fd) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return !writeFailed_; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      ssize_t n;
      do {
        n = ::recv(fd_, buf_, sizeof buf_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t take = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, take);
    pos_ += take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        writeFailed_ = true;
        return -1;
      }
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) describe(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) describe(addr, ip, port);
  }
  socket_t socket() const override { return fd_; }

  ssize_t Read(char* buf, size_t n) override { return read(buf, n); }

 private:
  static void describe(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      port = ntohs(in6->sin6_port);
    }
    ip = text;
  }

  const int fd_;
  char buf_[16384];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool writeFailed_ = false;
};

struct Conn {
  int fd;
  std::stop_source stop;
  ConnStream* stream = nullptr;
  bool closeAfter = false;  // the request's body was not consumed; the connection cannot go on
};

// The connection whose request this thread is handling.
thread_local Conn* tlsConn = nullptr;

class SinkWriter final : public StreamWriter {
 public:
  explicit SinkWriter(httplib::DataSink& sink) : sink_(sink) {}
  bool Write(std::string_view data) override {
    if (failed_) return false;
    if (data.empty()) return true;
    failed_ = !sink_.write(data.data(), data.size());
    return !failed_;
  }

 private:
  httplib::DataSink& sink_;
  bool failed_ = false;
};

bool equalFold(std::string_view a, std::string_view b) {
  CaseLess less;
  return !less(a, b) && !less(b, a);
}

// Headers that the library adds to requests from the connection; never taken from clients.
bool isInternalHeader(std::string_view name) {
  for (std::string_view n : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    if (equalFold(name, n)) return true;
  }
  return false;
}

}  // namespace

struct HttpServer::Impl {
  // Runs every connection on a thread of its own: any number of open log streams never holds
  // up another request.
  class ThreadPerConnection final : public httplib::TaskQueue {
   public:
    explicit ThreadPerConnection(Impl& impl) : impl_(impl) {}
    void enqueue(std::function<void()> fn) override { impl_.threads.Go(std::move(fn)); }
    void shutdown() override {}

   private:
    Impl& impl_;
  };

  class Lib final : public httplib::Server {
   public:
    explicit Lib(Impl& impl) : impl_(impl) {}
    void SetListener(int fd) { svr_sock_ = fd; }
    int TakeListener() { return svr_sock_.exchange(INVALID_SOCKET); }
    bool HasListener() const { return svr_sock_ != INVALID_SOCKET; }

   private:
    bool process_and_close_socket(socket_t sock) override {
      return impl_.serveConnection(*this, sock);
    }
    friend struct Impl;
    bool processRequest(httplib::Stream& strm, bool& closed,
                        const std::function<void(httplib::Request&)>& setup) {
      return process_request(strm, false, closed, setup);
    }
    Impl& impl_;
  };

  Impl(Handler h, size_t maxBody) : handler(std::move(h)), maxBodyBytes(maxBody), lib(*this) {
    lib.new_task_queue = [this] { return new ThreadPerConnection(*this); };
    lib.set_tcp_nodelay(true);
    lib.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      dispatch(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    lib.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      // Connections stay open as long as the client wants; do not announce a limit.
      res.headers.erase("Keep-Alive");
      if (res.status == 204 || res.status == 304) res.headers.erase("Content-Length");
    });
  }

  bool serveConnection(Lib& server, int fd);
  void dispatch(const httplib::Request& lreq, httplib::Response& lres);

  const Handler handler;
  const size_t maxBodyBytes;
  HangupWatcher watcher;
  TaskGroup threads;  // one per connection; joined only when a test destroys the server
  Lib lib;
  int port = 0;

  std::mutex mu;  // guards closed and conns; a descriptor in conns is open while listed
  bool closed = false;
  std::unordered_map<Conn*, std::stop_source> conns;
};

bool HttpServer::Impl::serveConnection(Lib& server, int fd) {
  // The library accepts without close-on-exec; agent children must not inherit dashboard
  // connections.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  timeval none{};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  Conn conn{fd, std::stop_source()};
  bool tracked = false;
  {
    std::lock_guard lock(mu);
    if (!closed) {
      conns.emplace(&conn, conn.stop);
      tracked = true;
    }
  }
  if (tracked) {
    uint64_t watchID = watcher.Watch(fd, conn.stop);
    ConnStream stream(fd);
    conn.stream = &stream;
    tlsConn = &conn;
    auto setup = [](httplib::Request& req) {
      // Ranges and compression are applied by the handlers that want them, not by the library.
      req.ranges.clear();
      req.headers.erase("Accept-Encoding");
    };
    for (;;) {
      bool connectionClosed = false;
      bool ok = server.processRequest(stream, connectionClosed, setup);
      if (!ok || connectionClosed || conn.closeAfter) break;
    }
    tlsConn = nullptr;
    watcher.Unwatch(fd, watchID);
    std::lock_guard lock(mu);
    conns.erase(&conn);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  return true;
}

void HttpServer::Impl::dispatch(const httplib::Request& lreq, httplib::Response& lres) {
  Conn* conn = tlsConn;
  Request req;
  req.method = lreq.method;
  req.path = lreq.path;
  if (size_t q = lreq.target.find('?'); q != std::string::npos) {
    req.rawQuery = lreq.target.substr(q + 1);
  }
  for (const auto& [k, v] : lreq.headers) {
    if (!isInternalHeader(k)) req.headers.emplace(k, v);
  }
  Response res;
  bool bodyRefused = false;
  if (conn != nullptr) {
    req.cancel = conn->stop.get_token();
    auto body = ReadBody(*conn->stream, req.headers, maxBodyBytes);
    if (!body) {
      // The rest of the body is still on the wire; this connection cannot carry another request.
      conn->closeAfter = true;
      bodyRefused = true;
      Text(res, body.error().status, body.error().text);
      res.SetHeader("Connection", "close");
    } else {
      req.body = std::move(*body);
    }
  }
  if (!bodyRefused) {
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      Logf("http: handler for {} failed: {}", req.path, e.what());
      res = Response();
      Text(res, 500, "internal server error");
    }
  }

  lres.status = res.status;
  std::string contentType;
  for (const auto& [k, v] : res.headers) {
    if (res.stream && equalFold(k, "Content-Type")) {
      contentType = v;
      continue;
    }
    lres.set_header(k, v);
  }
  if (res.stream) {
    auto fn = std::make_shared<std::function<void(StreamWriter&)>>(std::move(res.stream));
    lres.set_chunked_content_provider(contentType, [fn](size_t, httplib::DataSink& sink) {
      SinkWriter writer(sink);
      (*fn)(writer);
      sink.done();
      return true;
    });
  } else {
    lres.body = std::move(res.body);
  }
}

HttpServer::HttpServer(Handler handler, size_t maxBodyBytes)
    : impl_(std::make_unique<Impl>(std::move(handler), maxBodyBytes)) {}

HttpServer::~HttpServer() {
  Shutdown();
  impl_->threads.JoinAll();
}

Status HttpServer::Bind(const std::string& host, int port) {
  if (impl_->lib.HasListener()) return Fail("http: already bound");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailErrno("socket", errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return Fail("listen tcp " + host + ":" + std::to_string(port) + ": invalid address");
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return FailErrno("listen tcp " + host + ":" + std::to_string(port), err);
  }
  if (port == 0) {
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  impl_->port = port;
  impl_->lib.SetListener(fd);
  return {};
}

int HttpServer::Port() const { return impl_->port; }

Status HttpServer::Serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return Fail(kErrServerClosed);
  }
  if (!impl_->lib.HasListener()) return Fail("http: not bound");
  bool ok = impl_->lib.listen_after_bind();
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return Fail(kErrServerClosed);
  }
  return ok ? Fail(kErrServerClosed) : Fail("http: accept failed");
}

void HttpServer::Shutdown() {
  std::vector<std::stop_source> stops;
  {
    std::lock_guard lock(impl_->mu);
    impl_->closed = true;
    stops.reserve(impl_->conns.size());
    for (auto& [conn, stop] : impl_->conns) {
      // Wakes every blocked read and write of the connection; its thread closes it.
      ::shutdown(conn->fd, SHUT_RDWR);
      stops.push_back(stop);
    }
  }
  int fd = impl_->lib.TakeListener();
  if (fd != INVALID_SOCKET) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  for (auto& s : stops) s.request_stop();
}

size_t HttpServer::OpenConnections() {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}

}  // namespace tarvo::server::http
