/*
 * Checks the line store and fan-out used for agent output. RingBuffer keeps a bounded,
 * oldest-first history that can be cleared and cut at session banners; Broadcaster copies each
 * line into every subscriber's queue, capping each at kQueueLines so a stalled reader loses new
 * lines while the sender carries on. Two helpers check the local stamp format and the banner
 * layout RotateSession writes, and a final test runs writers, clear and rotate, and subscribe
 * cycles together for a race detector.
 */
#include "agent/logbuf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "YYYY/MM/DD HH:MM:SS".
bool isLocalStamp(std::string_view s) {
  // Nineteen is the length of the pattern below, so a stamp of any other length is rejected before
  // indexing.
  if (s.size() != 19) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // In the pattern a 0 marks a position that must hold a decimal digit; every other character,
    // such as the slashes, the space and the colons, must match exactly.
    char want = "0000/00/00 00:00:00"[i];
    if (want == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != want) return false;
  }
  return true;
}

// Checks a session banner and returns the time stamp inside it.
std::string bannerStamp(const std::string& line) {
  // The banner is one string: newline, divider, newline, two spaces, the restart text with its
  // dash, the 19-character stamp, then newline, divider, newline.
  const std::string head = "\n" + kSessionDivider + "\n  Agent restarted \u2014 ";
  const std::string tail = "\n" + kSessionDivider + "\n";
  EXPECT_TRUE(line.starts_with(head)) << line;
  EXPECT_TRUE(line.ends_with(tail)) << line;
  // The length is checked before slicing so a malformed banner reports one failure and returns
  // empty instead of yielding a wrong stamp.
  if (line.size() != head.size() + 19 + tail.size()) {
    ADD_FAILURE() << "banner has the wrong length: " << line;
    return "";
  }
  std::string stamp = line.substr(head.size(), 19);
  EXPECT_TRUE(isLocalStamp(stamp)) << stamp;
  return stamp;
}

TEST(SessionDividerTest, IsFortyTwoBoxDrawingCharacters) {
  // 126 bytes read in 3-byte steps gives 42 copies of the same three-byte sequence.
  ASSERT_EQ(kSessionDivider.size(), 126u);
  for (size_t i = 0; i < kSessionDivider.size(); i += 3) {
    EXPECT_EQ(kSessionDivider.substr(i, 3), "\xE2\x94\x80");
  }
}

TEST(RingBufferTest, NewBufferHasNoLines) {
  RingBuffer buf(1000);
  EXPECT_THAT(buf.Lines(), IsEmpty());
}

TEST(RingBufferTest, KeepsOrderBeforeAndAfterWrapping) {
  // With capacity 3, adding d and e overwrites a and b, and Lines still returns oldest first.
  RingBuffer buf(3);
  buf.Add("a");
  buf.Add("b");
  EXPECT_THAT(buf.Lines(), ElementsAre("a", "b"));
  buf.Add("c");
  EXPECT_THAT(buf.Lines(), ElementsAre("a", "b", "c"));
  buf.Add("d");
  buf.Add("e");
  EXPECT_THAT(buf.Lines(), ElementsAre("c", "d", "e"));
}

TEST(RingBufferTest, OverflowDropsTheOldestLine) {
  RingBuffer buf(1000);
  for (int i = 0; i < 1001; ++i) buf.Add("line " + std::to_string(i));
  auto lines = buf.Lines();
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), "line 1");
  EXPECT_EQ(lines.back(), "line 1000");
}

TEST(RingBufferTest, AddManyMatchesAddInOrder) {
  RingBuffer buf(4);
  buf.Add("a");
  std::vector<std::string_view> batch = {"b", "c", "d", "e", "f"};
  // a plus five batched lines is six lines in four slots, so a and b fall out just as with single
  // Adds.
  buf.AddMany(batch);
  EXPECT_THAT(buf.Lines(), ElementsAre("c", "d", "e", "f"));
}

TEST(RingBufferTest, LinesIsACopy) {
  RingBuffer buf(2);
  buf.Add("a");
  auto lines = buf.Lines();
  lines[0] = "changed";
  buf.Add("b");
  buf.Add("c");
  EXPECT_THAT(buf.Lines(), ElementsAre("b", "c"));
  EXPECT_EQ(lines[0], "changed");
}

TEST(RingBufferTest, ClearOnAFullBufferLeavesOneLine) {
  RingBuffer buf(5);
  for (int i = 0; i < 7; ++i) buf.Add("old " + std::to_string(i));
  // Clear empties the buffer and returns the one line it leaves: a 19-character stamp followed by
  // the 20-character suffix checked here.
  std::string cleared = buf.Clear();
  ASSERT_TRUE(cleared.ends_with(" log cleared by user")) << cleared;
  EXPECT_TRUE(isLocalStamp(cleared.substr(0, cleared.size() - 20))) << cleared;
  EXPECT_THAT(buf.Lines(), ElementsAre(cleared));
  buf.Add("next");
  EXPECT_THAT(buf.Lines(), ElementsAre(cleared, "next"));
  // The buffer fills and wraps as a fresh one would.
  for (int i = 0; i < 4; ++i) buf.Add("more " + std::to_string(i));
  // Cleared line, next and four more make six lines in five slots, so the cleared line is evicted
  // and the full capacity is back.
  EXPECT_THAT(buf.Lines(), ElementsAre("next", "more 0", "more 1", "more 2", "more 3"));
}

// RotateSession drops everything up to and including the previous banner, then appends a new one;
// with no earlier banner nothing is dropped.
TEST(RingBufferTest, RotateSessionKeepsOnlyTheLastSession) {
  RingBuffer buf(1000);
  buf.Add("before 1");
  buf.Add("before 2");

  buf.RotateSession();
  auto lines = buf.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "before 1");
  EXPECT_EQ(lines[1], "before 2");
  bannerStamp(lines[2]);

  buf.Add("session 1");
  buf.RotateSession();
  lines = buf.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "session 1");
  bannerStamp(lines[1]);

  // Nothing logged between two starts: only the newest banner stays.
  buf.RotateSession();
  lines = buf.Lines();
  ASSERT_EQ(lines.size(), 1u);
  bannerStamp(lines[0]);
}

// With capacity 4, the six lines leave l2 to l5; with no banner to cut at, all stay, and the new
// banner then pushes out l2.
TEST(RingBufferTest, RotateSessionOnAWrappedBuffer) {
  RingBuffer buf(4);
  buf.RotateSession();
  for (int i = 0; i < 6; ++i) buf.Add("l" + std::to_string(i));  // the banner is overwritten
  buf.RotateSession();
  auto lines = buf.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "l3");
  EXPECT_EQ(lines[2], "l5");
  bannerStamp(lines[3]);
}

// A line that merely contains the divider counts as the session boundary, so old and the agent's
// line go, and new plus the banner remain.
TEST(RingBufferTest, RotateSessionHonoursADividerPrintedByTheAgent) {
  RingBuffer buf(10);
  buf.Add("old");
  buf.Add("agent says " + kSessionDivider);
  buf.Add("new");
  buf.RotateSession();
  auto lines = buf.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "new");
}

TEST(RingBufferTest, ZeroCapacityStillHoldsTheLatestLine) {
  RingBuffer buf(0);
  buf.Add("a");
  buf.Add("b");
  EXPECT_THAT(buf.Lines(), ElementsAre("b"));
}

// Reads only while Size is positive so draining never blocks in Recv.
std::vector<std::string> drain(const Subscriber& queue) {
  std::vector<std::string> out;
  while (queue->Size() > 0) out.push_back(*queue->Recv());
  return out;
}

TEST(BroadcasterTest, SendWithNoSubscribersDoesNothing) {
  Broadcaster b;
  b.Send("nobody");
  std::vector<std::string_view> batch = {"x", "y"};
  b.SendMany(batch);
  auto late = b.Subscribe();
  EXPECT_EQ(late->Size(), 0u);
}

TEST(BroadcasterTest, StalledSubscriberKeepsTheFirst64WhileOthersReceiveAll) {
  Broadcaster b;
  auto stalled = b.Subscribe();
  auto reader = b.Subscribe();
  std::vector<std::string> got;
  for (int i = 0; i < 100; ++i) {
    b.Send("line " + std::to_string(i));
    got.push_back(*reader->Recv());
  }
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.back(), "line 99");

  auto kept = drain(stalled);
  ASSERT_EQ(kept.size(), Broadcaster::kQueueLines);
  EXPECT_EQ(kept.front(), "line 0");
  EXPECT_EQ(kept.back(), "line 63");
  b.Send("after draining");
  EXPECT_THAT(drain(stalled), ElementsAre("after draining"));
}

TEST(BroadcasterTest, SendManyFillsUpToTheQueueLimit) {
  Broadcaster b;
  auto queue = b.Subscribe();
  std::vector<std::string> owned;
  for (int i = 0; i < 70; ++i) owned.push_back(std::to_string(i));
  std::vector<std::string_view> batch(owned.begin(), owned.end());
  // SendMany applies the same cap: of 70 lines only the first 64 are queued.
  b.SendMany(batch);
  auto got = drain(queue);
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got.front(), "0");
  EXPECT_EQ(got.back(), "63");
}

TEST(BroadcasterTest, UnsubscribeClosesTheQueueAndStopsDelivery) {
  Broadcaster b;
  auto gone = b.Subscribe();
  auto stays = b.Subscribe();
  b.Send("one");
  b.Unsubscribe(gone);
  EXPECT_TRUE(gone->Closed());
  b.Send("two");
  // The reader still gets what was queued before, then learns the stream has ended.
  EXPECT_EQ(gone->Recv(), "one");
  EXPECT_EQ(gone->Recv(), std::nullopt);
  EXPECT_THAT(drain(stays), ElementsAre("one", "two"));
  b.Unsubscribe(gone);  // a second time is harmless
  b.Unsubscribe(nullptr);
}

// Readers, the clear action, session starts and live viewers all at once; run under
// ThreadSanitizer this catches any field touched outside the buffer's or broadcaster's lock.
TEST(LogConcurrencyTest, BuffersAndBroadcasterUnderConcurrentUse) {
  RingBuffer log(50);
  Broadcaster broadcast;
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;

  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      std::vector<std::string> owned = {"a" + std::to_string(w), "b", "c"};
      std::vector<std::string_view> batch(owned.begin(), owned.end());
      for (int i = 0; i < 2000; ++i) {
        log.Add("single");
        log.AddMany(batch);
        broadcast.Send("single");
        broadcast.SendMany(batch);
      }
    });
  }
  // Clears and rotates the shared log while the writers run, forwards each cleared line to
  // viewers, and checks the capacity bound and that no line is empty.
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      broadcast.Send(log.Clear());
      log.RotateSession();
      auto lines = log.Lines();
      EXPECT_LE(lines.size(), 50u);
      for (const auto& line : lines) EXPECT_FALSE(line.empty());
    }
  });
  for (int v = 0; v < 2; ++v) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        auto queue = broadcast.Subscribe();
        for (int i = 0; i < 10; ++i) {
          auto line = queue->RecvFor(std::chrono::milliseconds(1));
          if (line) {
            EXPECT_FALSE(line->empty());
          }
        }
        broadcast.Unsubscribe(queue);
        // Draining until Recv returns nullopt ends because Unsubscribe has closed the queue.
        while (queue->Recv()) {
        }
      }
    });
  }

  // Only the two writers and the clearer are joined here; the viewers loop until stop is set, and
  // clearing the vector joins them through the jthread destructors.
  for (size_t i = 0; i < 3; ++i) threads[i].join();
  stop.store(true);
  threads.clear();
  EXPECT_LE(log.Lines().size(), 50u);
}

}  // namespace
}  // namespace tarvo::agent
