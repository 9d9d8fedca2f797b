#include "browse/browse.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "base/fs.h"
#include "testing/testing.h"

namespace tarvo::browse {
namespace {

using tarvo::testing::ReadFileOr;

// A fake xdg-open first in PATH that appends its arguments to a file.
class FakeOpener {
 public:
  FakeOpener() : path_("PATH", (dir.path() + ":" + (std::getenv("PATH") ?: "")).c_str()) {
    tarvo::testing::WriteScript(dir.Join("xdg-open"),
                                "printf '%s|' \"$#\" \"$@\" >> " + dir.Join("calls") + "\n");
  }
  // Waits until the recorded text is `want` (the opener is not waited for by Open).
  std::string WaitFor(const std::string& want) {
    for (int i = 0; i < 20000 && ReadFileOr(dir.Join("calls")) != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ReadFileOr(dir.Join("calls"));
  }
  tarvo::testing::TempDir dir;

 private:
  tarvo::testing::ScopedEnv path_;
};

TEST(Open, RunsTheOpenerWithTheAddressAlone) {
  FakeOpener fake;
  ASSERT_TRUE(Open("http://127.0.0.1:1993/?token=a b;c"));
  EXPECT_EQ(fake.WaitFor("1|http://127.0.0.1:1993/?token=a b;c|"),
            "1|http://127.0.0.1:1993/?token=a b;c|");
}

TEST(Open, MissingOpenerFails) {
  tarvo::testing::TempDir empty;
  tarvo::testing::ScopedEnv path("PATH", empty.path().c_str());
  EXPECT_FALSE(defaultOpen("http://x"));
}

TEST(Open, ReplaceableProcessWide) {
  std::string seen;
  auto previous = SetOpener([&](const std::string& url) -> Status {
    seen = url;
    return {};
  });
  ASSERT_TRUE(Open("http://y"));
  EXPECT_EQ(seen, "http://y");
  SetOpener(previous);
}

TEST(Reveal, OpensTheHoldingFolder) {
  FakeOpener fake;
  tarvo::testing::TempDir d;
  tarvo::testing::WriteFileOrDie(d.Join("a.csv"), "x");
  ASSERT_TRUE(MakeDirs(d.Join("sub"), 0755));
  ASSERT_EQ(::symlink("/etc", d.Join("link").c_str()), 0);
  Reveal(d.Join("a.csv"));
  Reveal(d.Join("sub"));
  // A link to a folder elsewhere shows the folder that holds the link.
  Reveal(d.Join("link"));
  EXPECT_EQ(ReadFileOr(fake.dir.Join("calls")),
            "1|" + d.path() + "|1|" + d.Join("sub") + "|1|" + d.path() + "|");
}

TEST(Reveal, WaitsForTheOpenerNotForWhatItStarted) {
  // The opener starts a file manager that keeps the opener's output open until released.
  tarvo::testing::TempDir dir;
  tarvo::testing::ScopedEnv path("PATH", (dir.path() + ":" + (std::getenv("PATH") ?: "")).c_str());
  std::string release = dir.Join("release");
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  tarvo::testing::WriteScript(dir.Join("xdg-open"), "(read x < " + release + ") &\n");

  std::promise<void> revealed;
  std::thread revealer([&] {
    Reveal(dir.path());
    revealed.set_value();
  });
  auto done = revealed.get_future();
  // A generous limit only keeps a failing run from hanging.
  bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  int fd = ::open(release.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  (void)!::write(fd, "go\n", 3);
  ::close(fd);
  revealer.join();
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace tarvo::browse
