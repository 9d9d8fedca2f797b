// The server on real sockets: port choice, streams, shutdown, and hostile clients.
#include "server/http/listener.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "harness.h"

namespace tarvo::server::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Binds a loopback listener with a backlog of one; port 0 lets the kernel choose. On a bind or
// listen failure it closes the socket and returns -1. With reusePort set, another socket that also
// asks for SO_REUSEPORT may share the port.
int listenOn(int port, bool reusePort) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  if (reusePort) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads back the port the kernel assigned, converted from network byte order.
int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// A raw HTTP client: what it sends and reads is exactly what crosses the socket.
class Client {
 public:
  // connected_ records whether connect succeeded, but fd_ is kept either way so Close still
  // releases it.
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { Close(); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE. The result is discarded, and
  // (void)! silences the unused-result warning.
  void Send(const std::string& data) { (void)!::send(fd_, data.data(), data.size(), MSG_NOSIGNAL); }
  // Setting fd_ to -1 makes a second Close, such as the destructor's after an explicit one, do
  // nothing.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Reads until the text holds `want` or the peer closes; a generous limit guards a hang.
  std::string ReadUntil(const std::string& want) {
    while (got_.find(want) == std::string::npos && !eof_) readSome(20000);
    return got_;
  }
  // Ends when the peer closes or when a 20 s poll finds nothing.
  std::string ReadToEnd() {
    while (!eof_) readSome(20000);
    return got_;
  }
  // Whether any byte is waiting right now.
  bool HasData() {
    char c;
    // MSG_PEEK leaves the byte in place and MSG_DONTWAIT returns at once, so the check neither
    // consumes data nor blocks. No data, an error and a closed peer all read as false.
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  bool eof() const { return eof_; }

 private:
  // Each call does one poll and at most one recv, and a timeout or failed read sets eof_ for good.
  // got_ keeps every byte received, so ReadUntil searches the whole history of the connection, not
  // only new data.
  void readSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
      eof_ = true;  // give up rather than hang the test
      return;
    }
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return;
    }
    got_.append(buf, static_cast<size_t>(n));
  }
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string got_;
};

// Ends the header block with a blank line; the cookie is left out only when withCookie is false.
std::string Get(const std::string& path, bool withCookie = true) {
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (withCookie) req += std::string("Cookie: tarvo_desktop_auth=") + kToken + "\r\n";
  return req + "\r\n";
}

class ListenerTest : public ServerTest {
 protected:
  // A probe socket finds a free port, which is closed and handed to the server as a one-port
  // range. Listen must succeed before Serve runs on its own thread. Serve's Status is stored in
  // served_ for tests to check after joining.
  void Start() {
    int probe = listenOn(0, false);
    int port = boundPort(probe);
    ::close(probe);
    server->SetPortRange(port, port);
    auto bound = server->Listen();
    ASSERT_TRUE(bound) << bound.error().Message();
    port_ = *bound;
    serving_ = std::thread([this] { served_ = server->Serve(); });
  }
  // Shutdown comes before join because Serve returns only once the server is shut down. A test
  // that already joined leaves the thread unjoinable, so the join is skipped.
  void TearDown() override {
    server->Shutdown();
    if (serving_.joinable()) serving_.join();
  }
  int port_ = 0;
  std::thread serving_;
  Status served_;
};

TEST_F(ListenerTest, BusyPortsAreSkipped) {
  // One holder shares its port with anyone asking for SO_REUSEPORT; the server must not.
  int a = listenOn(0, true);
  int p = boundPort(a);
  int b = listenOn(p + 1, false);
  // Another process may already hold p+1, in which case the two-port range cannot be set up and
  // the test is skipped.
  if (b < 0) GTEST_SKIP() << "port " << p + 1 << " in use";
  server->SetPortRange(p, p + 1);
  auto bound = server->Listen();
  ASSERT_FALSE(bound);
  // The error names the range as "low-high".
  EXPECT_EQ(bound.error().Message(),
            "no available port in range " + std::to_string(p) + "-" + std::to_string(p + 1));
  ::close(b);
  // With b closed, p+1 is free while a still holds p, so retrying the same range binds p+1.
  bound = server->Listen();
  ASSERT_TRUE(bound);
  EXPECT_EQ(*bound, p + 1);
  ::close(a);
}

TEST_F(ListenerTest, KeepAliveAnyMethodAndUnknownPaths) {
  Start();
  Client c(port_);
  ASSERT_TRUE(c.connected());
  std::string cookie = std::string("Cookie: tarvo_desktop_auth=") + kToken + "\r\n";
  // A DELETE on /api/status still gets the status JSON, so that route does not check the method.
  c.Send("DELETE /api/status HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n");
  // Reads until the last field of the status JSON, which marks the end of the first response.
  std::string first = c.ReadUntil("\"last_event_time\":\"\"}\n");
  EXPECT_THAT(first, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(first, HasSubstr("Content-Type: application/json\r\n"));
  // The connection stays open for more requests without any Keep-Alive header being sent.
  EXPECT_THAT(first, ::testing::Not(HasSubstr("Keep-Alive")));
  // The second request on the same connection carries no cookie. `both` holds both responses
  // because got_ accumulates.
  c.Send(Get("/nothing", false));
  std::string both = c.ReadUntil("404 page not found\n");
  EXPECT_THAT(both, HasSubstr("HTTP/1.1 404 Not Found\r\n"));
  // A POST without a body or a length is answered at once.
  c.Send("POST /api/start HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n");
  EXPECT_THAT(c.ReadUntil("Content-Length: 0\r\n\r\n"), HasSubstr("HTTP/1.1 200 OK"));
  // The POST reached the agent as exactly one Resume call.
  EXPECT_EQ(agent->Calls(), std::vector<std::string>{"Resume"});
}

TEST_F(ListenerTest, RangesAndCompressionOnlyWhereHandlersApplyThem) {
  Start();
  Client c(port_);
  // Range and Accept-Encoding are sent, but the status handler answers the whole body
  // uncompressed.
  c.Send("GET /api/status HTTP/1.1\r\nHost: x\r\nCookie: tarvo_desktop_auth=" +
         std::string(kToken) + "\r\nRange: bytes=0-3\r\nAccept-Encoding: gzip, br\r\n\r\n");
  std::string got = c.ReadUntil("}\n");
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("Content-Encoding")));
  EXPECT_THAT(got, HasSubstr("{\"state\":\"stopped\""));
}

TEST_F(ListenerTest, OversizedAndBrokenBodiesCloseTheConnection) {
  Start();
  Client big(port_);
  // Announces a 50 MiB body (52428800 = 50 × 1024 × 1024) but sends only a few bytes. The 413
  // comes from the header alone, and the server then closes the connection, which lets ReadToEnd
  // return.
  big.Send(
      "POST /settings HTTP/1.1\r\nHost: x\r\nCookie: tarvo_desktop_auth=" + std::string(kToken) +
      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 52428800\r\n\r\n"
      "api_key=");
  std::string got = big.ReadToEnd();
  EXPECT_THAT(got, StartsWith("HTTP/1.1 413 "));
  EXPECT_THAT(got, HasSubstr("request body too large\n"));

  Client bad(port_);
  // The non-numeric Content-Length is answered with 400 rather than 401, even though no cookie is
  // sent.
  bad.Send("POST /api/test-connection HTTP/1.1\r\nHost: x\r\nContent-Length: 12x\r\n\r\n");
  EXPECT_THAT(bad.ReadToEnd(), StartsWith("HTTP/1.1 400 "));

  Client chunked(port_);
  // The chunks decode to {"a":1}: four bytes, then three, then the zero-length end chunk. Reaching
  // the test-connection handler's connect error shows the body passed parsing and the guard.
  chunked.Send("POST /api/test-connection HTTP/1.1\r\nHost: x\r\nCookie: tarvo_desktop_auth=" +
               std::string(kToken) +
               "\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n");
  EXPECT_THAT(chunked.ReadUntil("}\n"), HasSubstr("{\"ok\":false,\"error\":\"Could not connect"));
  // None of the three requests touched the agent.
  EXPECT_TRUE(agent->Calls().empty());
}

TEST_F(ListenerTest, StreamSendsNothingBeforeTheFirstLine) {
  Start();
  Client c(port_);
  c.Send(Get("/logs/stream"));
  // Waiting for one subscriber shows the handler has subscribed. HasData then shows that not even
  // the status line has been sent yet.
  ASSERT_TRUE(agent->WaitSubscribers(1));
  EXPECT_FALSE(c.HasData());
  agent->Send("hello <world>");
  // Each line goes out as an SSE data event, ended by a blank line, with its angle brackets
  // untouched.
  std::string got = c.ReadUntil("data: hello <world>\n\n");
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(got, HasSubstr("Content-Type: text/event-stream\r\n"));
  EXPECT_THAT(got, HasSubstr("Cache-Control: no-cache\r\n"));
  EXPECT_THAT(got, HasSubstr("Transfer-Encoding: chunked\r\n"));
  agent->Send("second");
  EXPECT_THAT(c.ReadUntil("data: second\n\n"), HasSubstr("data: second\n\n"));
  // The client vanishes mid-stream: its subscription is taken back without any further line.
  c.Close();
  // This can pass only once the server notices the closed socket and drops the subscription.
  EXPECT_TRUE(agent->WaitSubscribers(0));
}

TEST_F(ListenerTest, FiftyStreamsDoNotHoldUpOtherRequests) {
  Start();
  std::vector<std::unique_ptr<Client>> streams;
  // Each stream holds a subscription while waiting for its first line.
  for (int i = 0; i < 50; ++i) {
    streams.push_back(std::make_unique<Client>(port_));
    streams.back()->Send(Get("/logs/stream"));
  }
  ASSERT_TRUE(agent->WaitSubscribers(50));
  Client status(port_);
  status.Send(Get("/api/status"));
  // The status request is still answered while fifty streams wait, so waiting streams do not use
  // up request handling.
  EXPECT_THAT(status.ReadUntil("}\n"), StartsWith("HTTP/1.1 200 OK\r\n"));
  // Clients that leave before any line are let go as well.
  for (int i = 0; i < 10; ++i) streams[i]->Close();
  // The ten closed streams unsubscribe, leaving forty, even though none of them ever received a
  // line.
  EXPECT_TRUE(agent->WaitSubscribers(40));
}

TEST_F(ListenerTest, ShutdownDropsEveryConnectionAtOnce) {
  Start();
  Client stream(port_), idle(port_);
  stream.Send(Get("/logs/stream"));
  ASSERT_TRUE(agent->WaitSubscribers(1));
  agent->Send("one");
  stream.ReadUntil("data: one\n\n");
  idle.Send(Get("/api/status"));
  idle.ReadUntil("}\n");  // now an idle keep-alive connection

  server->Shutdown();
  serving_.join();
  // After Shutdown, Serve returns an error rather than success.
  ASSERT_FALSE(served_);
  EXPECT_EQ(served_.error().Message(), "http: Server closed");
  // Both reads end once the server closes the connections: the live stream and the idle keep-alive
  // one alike.
  stream.ReadToEnd();
  idle.ReadToEnd();
  EXPECT_TRUE(stream.eof());
  EXPECT_TRUE(idle.eof());
  // The stream's subscription is released along with its connection.
  EXPECT_TRUE(agent->WaitSubscribers(0));
  Client late(port_);
  // The listening socket is gone too, so a new connect is refused.
  EXPECT_FALSE(late.connected());
  // Serving again after the close fails the same way.
  EXPECT_EQ(server->Serve().error().Message(), "http: Server closed");
}

// Shutdown between Listen and Serve makes Serve return the closed error at once instead of
// blocking, so no serving thread is needed.
TEST_F(ListenerTest, ShutdownBeforeServe) {
  int probe = listenOn(0, false);
  int port = boundPort(probe);
  ::close(probe);
  server->SetPortRange(port, port);
  ASSERT_TRUE(server->Listen());
  server->Shutdown();
  auto st = server->Serve();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "http: Server closed");
}

}  // namespace
}  // namespace tarvo::server::testing
