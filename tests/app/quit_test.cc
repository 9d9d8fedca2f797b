#include "app/quit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/testing.h"

namespace tarvo::app {
namespace {

using namespace std::chrono_literals;

TEST(QuitActionTest, StopsEverythingAndRefusesLaterStarts) {
  tarvo::testing::TempDir dir;
  agent::Manager manager(dir.Join("missing-agent"), "");
  std::atomic<int> closed{0};
  auto quit = makeQuitAction(manager, [&] { ++closed; });
  quit();
  EXPECT_EQ(closed, 1);
  Status resumed = manager.Resume();
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().Message(), "agent start canceled");
}

TEST(QuitActionTest, GivesUpAfterTheTimeout) {
  tarvo::testing::TempDir dir;
  agent::Manager manager(dir.Join("missing-agent"), "");
  FakeClock clock;
  Done closing, release;
  std::atomic<bool> returned{false};
  // A server close that hangs must not hold the quit beyond its limit.
  auto quit = makeQuitAction(manager, [closing, release] {
    closing.Fire();
    release.Wait();
  }, clock);
  std::thread quitter([&] {
    quit();
    returned = true;
  });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // The abandoned work is done with the manager once it reaches the server close.
  closing.Wait();
  clock.Advance(kQuitTimeout - 1s);
  EXPECT_FALSE(returned);
  clock.Advance(1s);
  quitter.join();
  EXPECT_TRUE(returned);
  release.Fire();
}

}  // namespace
}  // namespace tarvo::app
