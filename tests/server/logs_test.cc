/*
 * Tests the logs page, download, clear and live-stream handlers against the fake agent's lines,
 * state and subscribers. Server::Handle for the stream blocks until the agent sends a first line
 * or the request's stop token fires, so it runs on a thread of its own. After it returns,
 * res.stream is run to write SSE events into a Recorder. The fixture's stop_source is shared by
 * the request and the destructor, which stops and joins the handler so no test leaves it blocked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "harness.h"

namespace tarvo::server::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class LogsTest : public ServerTest {
 protected:
  // Stopping before the join releases a handler still waiting for its first line; without it the
  // join could hang.
  ~LogsTest() override {
    cancel.request_stop();
    if (handler.joinable()) handler.join();
  }

  // Opens the live stream on a handler thread: `req` carries `cancel`, `handler` answers into
  // `res` once the first line arrives (or the stream is cancelled first).
  void openStream() {
    req = Make("GET", "/logs/stream", {{"Cookie", std::string("tarvo_desktop_auth=") + kToken}});
    // The handler and its stream both watch this token for cancellation.
    req.cancel = cancel.get_token();
    handler = std::thread([this] { server->Handle(req, res); });
    // A failed assert returns only from openStream; the test continues, and the destructor still
    // stops and joins.
    ASSERT_TRUE(agent->WaitSubscribers(1));
  }

  std::stop_source cancel;
  http::Request req;
  http::Response res;
  std::thread handler;
};

// Collects what a stream writes.
class Recorder final : public http::StreamWriter {
 public:
  // The lock is needed because the stream thread writes while the test thread polls Text.
  // Returning true on each write means the stream here stops only through cancellation.
  bool Write(std::string_view data) override {
    std::lock_guard lock(mu);
    out.append(data);
    return true;
  }
  // Returns a copy taken under the lock.
  std::string Text() {
    std::lock_guard lock(mu);
    return out;
  }
  std::mutex mu;  // guards out
  std::string out;
};

TEST_F(LogsTest, PageCarriesLinesAndState) {
  {
    std::lock_guard lock(agent->mu);
    // The lines hold a script-closing tag, an ampersand and quotes, to test escaping inside the
    // page's inline script.
    agent->lines = {"first </script><script>alert(1)</script>", "b & \"c\""};
    agent->state = agent::State::kRunning;
    agent->pid = 77;
    agent->alert = "<alert>";
  }
  auto res = Authed("GET", "/logs");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(res.body,
              HasSubstr("var lines = [\"first \\u003c/script\\u003e\\u003cscript"
                        "\\u003ealert(1)\\u003c/script\\u003e\",\"b \\u0026 \\\"c\\\"\"];"));
  EXPECT_THAT(res.body, HasSubstr(">running<"));
  EXPECT_THAT(res.body, HasSubstr(">77<"));
  // In HTML text, the alert is escaped with entities instead.
  EXPECT_THAT(res.body, HasSubstr("&lt;alert&gt;"));
  EXPECT_THAT(res.body, HasSubstr("id=\"tk-status\""));

  // An empty buffer is [], and a hidden mascot leaves its element out.
  {
    std::lock_guard lock(agent->mu);
    agent->lines.clear();
  }
  config::Config c;
  c.HideMascot = true;
  // The next request reads this config, so the page reflects stored settings as of each request.
  ASSERT_TRUE(config::Write(c));
  res = Authed("GET", "/logs");
  EXPECT_THAT(res.body, HasSubstr("var lines = [];"));
  EXPECT_THAT(res.body, ::testing::Not(HasSubstr("id=\"tk-status\"")));
}

TEST_F(LogsTest, Download) {
  auto res = Authed("GET", "/logs/download");
  EXPECT_EQ(res.status, 200);
  // With no lines the body is a single newline; with lines, each one ends in "\n", as the two-line
  // case shows.
  EXPECT_EQ(res.body, "\n");
  EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
  // The file name carries an eight-digit group and a six-digit group.
  EXPECT_THAT(res.Header("Content-Disposition"),
              MatchesRegex("attachment; filename=\"tarvo-agent-[0-9]{8}-[0-9]{6}\\.log\""));
  {
    std::lock_guard lock(agent->mu);
    agent->downloadLines = {"one", "two"};
  }
  EXPECT_EQ(Authed("GET", "/logs/download").body, "one\ntwo\n");
}

TEST_F(LogsTest, ClearBroadcastsMarker) {
  {
    std::lock_guard lock(agent->mu);
    agent->lines = {"old"};
  }
  auto res = Authed("GET", "/logs/clear");
  // A GET is refused with 405 and the buffer is left alone.
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(agent->LogLines(), std::vector<std::string>{"old"});

  // Two subscribers are taken before the POST so that both can be checked for the broadcast.
  auto a = agent->Subscribe();
  auto b = agent->Subscribe();
  res = Authed("POST", "/logs/clear");
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(a->Recv(), "2026/01/02 03:04:05 log cleared by user");
  EXPECT_EQ(b->Recv(), "2026/01/02 03:04:05 log cleared by user");
  // Afterwards the buffer holds only the marker, with "old" gone.
  EXPECT_EQ(agent->LogLines().size(), 1u);
}

TEST_F(LogsTest, StreamWaitsForTheFirstLine) {
  openStream();
  agent->Send("line <1>");
  // The first line lets the handler return with its headers set; the body is written later by
  // res.stream.
  handler.join();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(res.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(res.Header("Connection"), "keep-alive");
  ASSERT_TRUE(res.stream);

  Recorder out;
  // res.stream blocks until cancellation, so it runs on its own thread while the test sends lines.
  std::thread stream([&] { res.stream(out); });
  agent->Send("line 2");
  // An empty line still produces an event, with empty data.
  agent->Send("");
  const std::string want = "data: line <1>\n\ndata: line 2\n\ndata: \n\n";
  // Polls for up to about 20 s until all three events have arrived.
  for (int i = 0; i < 20000 && out.Text() != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  cancel.request_stop();
  stream.join();
  EXPECT_EQ(out.Text(), want);
  // Replacing res destroys the stream callback, and with it the subscription.
  res = http::Response();  // drops the subscription
  EXPECT_TRUE(agent->WaitSubscribers(0));
}

TEST_F(LogsTest, StreamStopsAtCancellationWithLinesStillQueued) {
  openStream();
  agent->Send("first");
  handler.join();
  ASSERT_TRUE(res.stream);
  agent->Send("queued 1");
  agent->Send("queued 2");
  // Cancelling before the stream starts means only the line the handler already took is written;
  // the two queued lines are not.
  cancel.request_stop();
  Recorder out;
  res.stream(out);
  EXPECT_EQ(out.Text(), "data: first\n\n");
}

// Cancelled before any line, the handler returns with no stream callback and releases its
// subscription.
TEST_F(LogsTest, StreamCancelledBeforeAnyLine) {
  openStream();
  cancel.request_stop();
  handler.join();
  EXPECT_FALSE(res.stream);
  EXPECT_TRUE(agent->WaitSubscribers(0));
}

}  // namespace
}  // namespace tarvo::server::testing
