/*
 * Tests the browser adoption probe and the orphan clean-up. Listener is a real loopback TCP server
 * on a kernel-chosen port, and its answer or silence drives the probe through a DevToolsActivePort
 * file. JumpClock and FakeSearch replace time and the process search, so killOrphanedChrome's wait
 * loop runs instantly and the same way every time. The last test points PATH at a recording script
 * to check the search arguments.
 */
#include "agent/chrome.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/chrome_internal.h"
#include "testing/testing.h"

namespace tarvo::agent {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A loopback listener that reads each request's head and answers with fixed bytes, or never
// answers when the answer is empty.
class Listener {
 public:
  // Binding to port 0 lets the kernel pick a free port; getsockname then reads the chosen port
  // back into addr.
  explicit Listener(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "listener setup failed";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown wakes the blocked accept4 so that serve returns and join can finish. Held connections
  // are closed only after the join, because held_ belongs to the serving thread until then.
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    for (int c : held_) ::close(c);
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[1024];
      // Reads until the blank line that ends a request head or until the peer closes; any request
      // body is left unread.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(head);
      }
      // Holding the connection open without answering forces the probe to run into its own time
      // limit.
      if (answer_.empty()) {
        held_.push_back(c);  // keep it open and silent
        continue;
      }
      (void)::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  const std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> held_;  // touched by the serving thread only, until it is joined
  std::mutex mu_;          // guards requests_
  std::vector<std::string> requests_;
};

// A minimal 200 answer. It has no Content-Length, so the JSON body runs until the close.
const std::string k200 =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"Browser\":\"Chrome/1\"}";

class AdoptTest : public ::testing::Test {
 protected:
  void writePortFile(std::string_view content) {
    testing::WriteFileOrDie(dir_.Join("DevToolsActivePort"), content);
  }
  bool probe(Duration limit = 2s) { return probeChromeProfile(dir_.path(), limit); }
  testing::TempDir dir_;
};

TEST_F(AdoptTest, LiveEndpointIsAdoptable) {
  Listener browser(k200);
  writePortFile(std::to_string(browser.port()) + "\n/devtools/browser/abc\n");
  EXPECT_TRUE(chromeAdoptable(dir_.path()));
  auto requests = browser.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0], ::testing::StartsWith("GET /json/version HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("\r\nHost: 127.0.0.1:" + std::to_string(browser.port())));
}

// Spaces, tabs and the carriage return around the port number are ignored.
TEST_F(AdoptTest, PortLineIsTrimmed) {
  Listener browser(k200);
  writePortFile(" \t" + std::to_string(browser.port()) + " \r\n");
  EXPECT_TRUE(probe());
}

// Each answer is refused after exactly one request, so the refusal comes from reading the answer.
// The cases are a non-200 status, a head cut short, a non-HTTP greeting, and a four-digit status
// that begins with 200.
TEST_F(AdoptTest, OnlyStatus200Counts) {
  for (std::string answer :
       {std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"),
        std::string("HTTP/1.0 500 Oops\r\n\r\n"), std::string("HTTP/1.1 200 OK\r\nHalf: a head"),
        std::string("SSH-2.0-OpenSSH\r\n\r\n"), std::string("HTTP/1.1 2000 OK\r\n\r\n")}) {
    Listener browser(answer);
    writePortFile(std::to_string(browser.port()));
    EXPECT_FALSE(probe()) << answer;
    EXPECT_EQ(browser.requests().size(), 1u) << answer;
  }
}

// A short limit keeps the test quick while the listener holds the connection silently.
TEST_F(AdoptTest, SilentEndpointTimesOut) {
  Listener browser("");
  writePortFile(std::to_string(browser.port()));
  EXPECT_FALSE(probe(150ms));
}

// Once the listener is destroyed its port is closed, so the connection is refused.
TEST_F(AdoptTest, RefusedConnection) {
  int port;
  {
    Listener gone(k200);
    port = gone.port();
  }
  writePortFile(std::to_string(port));
  EXPECT_FALSE(probe());
}

// Every content here is rejected before any connection is made: empty text, a leading empty line,
// trailing junk, a hex prefix, -1, 0 and 70000. The empty profile path is rejected too, and the
// listener's empty request list proves nothing was sent.
TEST_F(AdoptTest, BadPortFilesSendNothing) {
  Listener browser(k200);
  const std::string port = std::to_string(browser.port());
  EXPECT_FALSE(probe());  // no port file
  for (std::string content :
       {std::string(""), std::string("\n"), std::string("abc\n"), std::string("0\n"),
        std::string("70000\n"), std::string("-1"), "\n" + port, port + "x", "0x" + port}) {
    writePortFile(content);
    EXPECT_FALSE(probe()) << content;
  }
  EXPECT_FALSE(chromeAdoptable(""));
  EXPECT_TRUE(browser.requests().empty());
}

// A clock whose sleeps move its own time at once, so the 3-second clean-up runs in no time.
class JumpClock final : public Clock {
 public:
  TimePoint Now() override { return now_; }
  // Never blocks and never reports a stop, so a sleeping loop advances time only by its own
  // pauses.
  bool SleepFor(Duration d, std::stop_token) override {
    now_ += d;
    ++sleeps;
    return true;
  }
  int sleeps = 0;

 private:
  // A fixed start far past the clock's epoch; only differences between times matter here.
  TimePoint now_ = TimePoint(std::chrono::hours(24 * 365 * 55));
};

struct FakeSearch {
  std::deque<std::optional<std::string>> outputs;  // then repeats the last one
  int calls = 0;
  // Returns the front output and drops it unless it is the last, so the last output repeats for
  // every later search.
  std::optional<std::string> operator()() {
    ++calls;
    auto out = outputs.front();
    if (outputs.size() > 1) outputs.pop_front();
    return out;
  }
};

struct CleanupRun {
  std::vector<int> killed;
  int searches = 0;
  int sleeps = 0;
  std::string log;
};

// Captures stderr around the clean-up to check its log lines, and reports how many searches and
// sleeps it took.
CleanupRun runCleanup(std::deque<std::optional<std::string>> outputs) {
  JumpClock clock;
  FakeSearch search{std::move(outputs)};
  CleanupRun run;
  ::testing::internal::CaptureStderr();
  killOrphanedChrome(
      {&clock, [&] { return search(); }, [&](int pid) { run.killed.push_back(pid); }});
  run.log = ::testing::internal::GetCapturedStderr();
  run.searches = search.calls;
  run.sleeps = clock.sleeps;
  return run;
}

TEST(OrphanCleanupTest, NothingFound) {
  // No output and whitespace-only output both mean there is nothing to kill: one search and no
  // log.
  for (auto out : {std::optional<std::string>(), std::optional<std::string>(" \n")}) {
    CleanupRun run = runCleanup({out});
    EXPECT_TRUE(run.killed.empty());
    EXPECT_EQ(run.searches, 1);
    EXPECT_EQ(run.log, "");
  }
}

// The first search finds two ids and both are signalled. The second search finds nothing, so the
// loop ends without sleeping.
TEST(OrphanCleanupTest, ProcessesThatExitAtOnce) {
  CleanupRun run = runCleanup({"101\n102\n", std::nullopt});
  EXPECT_THAT(run.killed, ::testing::ElementsAre(101, 102));
  EXPECT_EQ(run.searches, 2);
  EXPECT_EQ(run.sleeps, 0);
  EXPECT_THAT(run.log, HasSubstr("Killing orphaned Chrome process 101\n"));
  EXPECT_THAT(run.log, HasSubstr("Killing orphaned Chrome process 102\n"));
}

// The single output repeats, so process 101 never goes away and the loop runs out its time.
TEST(OrphanCleanupTest, UnkillableProcessGivesUpAfterThreeSeconds) {
  CleanupRun run = runCleanup({"101\n"});
  EXPECT_THAT(run.killed, ::testing::ElementsAre(101));
  // Re-checks at 0, 0.2, ... 2.8 seconds, each followed by a 200 ms pause.
  EXPECT_EQ(run.searches, 1 + 15);
  EXPECT_EQ(run.sleeps, 15);
}

// Of these tokens only 7 and 42 are signalled. Text, -1, 0 and a value too large for an int are
// skipped, and "+7" reads as 7. The empty second output ends the loop.
TEST(OrphanCleanupTest, OnlyPositiveProcessIdsAreSignalled) {
  CleanupRun run = runCleanup({"abc -1 0 +7 42 99999999999\n", ""});
  EXPECT_THAT(run.killed, ::testing::ElementsAre(7, 42));
  EXPECT_EQ(run.searches, 2);
}

// The production clean-up runs the process search through PATH with the current user's id; a
// stand-in that records its arguments and finds nothing keeps real processes out of reach.
TEST(OrphanCleanupTest, SearchesTheCurrentUsersProcesses) {
  testing::TempDir bin;
  const std::string record = bin.Join("args");
  // The script writes its arguments to a file and exits 1, which pgrep uses to mean no match.
  testing::WriteScript(bin.Join("pgrep"), "echo \"$@\" > " + record + "\nexit 1\n");
  testing::ScopedEnv path("PATH", bin.path().c_str());
  killOrphanedChromeByProfile();
  // Expects -u with the numeric user id, and -f, which matches the profile directory name against
  // full command lines.
  EXPECT_EQ(testing::ReadFileOr(record),
            "-u " + std::to_string(::getuid()) + " -f chromium-profile\n");
}

}  // namespace
}  // namespace tarvo::agent
