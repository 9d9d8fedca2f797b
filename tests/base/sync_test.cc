/*
 * Tests the concurrency helpers: Done shared across copies, and EitherStop combining two stop
 * tokens. It also covers FakeClock sleeps driven by Advance, SystemClock sleeps cut short by stop,
 * a bounded Chan with non-blocking send, and TaskGroup joining nested tasks.
 */
#include "base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/task_group.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(DoneTest, FiresOnceForEveryWaiterAndCopy) {
  Done done;
  Done copy = done;
  // The copy shares state with the original, so firing one releases a waiter on the other.
  std::thread waiter([&] { copy.Wait(); });
  EXPECT_FALSE(done.WaitFor(1ms));
  done.Fire();
  done.Fire();  // idempotent
  waiter.join();
  EXPECT_TRUE(copy.Fired());
  // A new Done starts unfired.
  EXPECT_TRUE(Done().Fired() == false);
}

TEST(EitherStopTest, StopsWhenEitherSideStops) {
  for (int side = 0; side < 2; ++side) {
    std::stop_source a, b;
    // Each loop pass stops one side only.
    EitherStop either(a.get_token(), b.get_token());
    EXPECT_FALSE(either.Token().stop_requested());
    (side == 0 ? a : b).request_stop();
    EXPECT_TRUE(either.Token().stop_requested());
  }
  std::stop_source already;
  already.request_stop();
  // A token already stopped when combined makes the result stopped at once.
  EitherStop early(already.get_token(), std::stop_source().get_token());
  EXPECT_TRUE(early.Token().stop_requested());
}

TEST(FakeClockTest, SleepersWakeOnlyWhenTimeReachesTheirDeadline) {
  FakeClock clock;
  TimePoint start = clock.Now();
  std::atomic<int> woke{0};
  std::thread sleeper([&] {
    EXPECT_TRUE(clock.SleepFor(5s, {}));
    ++woke;
  });
  // Waiting until the sleeper is registered makes sure its deadline is set before time moves;
  // advancing first could leave it waiting 5s past the new time.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(4999ms);
  // At 4999ms the 5s deadline is not reached, so the sleeper is still counted.
  EXPECT_EQ(clock.Sleepers(), 1u);
  clock.Advance(1ms);
  sleeper.join();
  EXPECT_EQ(woke, 1);
  // Clock time moves only by Advance: 4999ms plus 1ms is 5s.
  EXPECT_EQ(clock.Now() - start, 5s);

  std::stop_source stop;
  // Stopping the token ends the hour-long sleep early with false.
  std::thread cancelled([&] { EXPECT_FALSE(clock.SleepFor(1h, stop.get_token())); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  stop.request_stop();
  cancelled.join();
  // A cancelled sleeper is removed from the count.
  EXPECT_EQ(clock.Sleepers(), 0u);
}

TEST(SystemClockTest, SleepGivesWayToStop) {
  std::stop_source stop;
  stop.request_stop();
  // Returns false at once rather than sleeping an hour.
  EXPECT_FALSE(SystemClock::Instance().SleepFor(1h, stop.get_token()));
  EXPECT_TRUE(SystemClock::Instance().SleepFor(1ms, {}));
}

TEST(ChanTest, BoundedNonBlockingSendAndClose) {
  Chan<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3)) << "full: dropped, never waits";
  EXPECT_EQ(ch.Recv(), 1);
  ch.Close();
  EXPECT_FALSE(ch.TrySend(4));
  EXPECT_EQ(ch.Recv(), 2) << "what was queued is still delivered";
  EXPECT_EQ(ch.Recv(), std::nullopt);

  Chan<int> idle(1);
  std::stop_source stop;
  // Recv on an empty open channel returns nullopt when its stop token is triggered.
  std::thread reader([&] { EXPECT_EQ(idle.Recv(stop.get_token()), std::nullopt); });
  stop.request_stop();
  reader.join();
}

TEST(TaskGroupTest, JoinsTasksAndTasksTheyStart) {
  TaskGroup group;
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    group.Go([&] {
      ++ran;
      // Each of the 20 tasks starts one more, so JoinAll must also wait for tasks started while it
      // runs: 40 in total.
      group.Go([&] { ++ran; });
    });
  }
  group.JoinAll();
  EXPECT_EQ(ran, 40);
}

}  // namespace
}  // namespace tarvo
