/*
 * Redirects standard error to a file while four threads each log 200 long lines. It then checks
 * that every line is whole, dated and matching, showing that Logf never interleaves lines.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "testing/testing.h"

namespace tarvo {
namespace {

TEST(LogTest, WholeDatedLinesEvenFromManyThreads) {
  tarvo::testing::TempDir dir;
  std::string path = dir.Join("stderr");
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  // The original standard error is saved so it can be restored once the threads finish.
  int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Logf("agent: thread {} line {} {}", t, i, std::string(300, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);

  std::string text = *ReadFile(path);
  std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d agent: thread \d line \d+ x{300})");
  size_t count = 0, start = 0, nl;
  while ((nl = text.find('\n', start)) != std::string::npos) {
    EXPECT_TRUE(std::regex_match(text.substr(start, nl - start), line)) << text.substr(start, 80);
    ++count;
    start = nl + 1;
  }
  // 4 threads times 200 lines gives 800.
  EXPECT_EQ(count, 800u);
  // Ending exactly at the text's end means the last line is also newline-terminated, with no
  // partial tail.
  EXPECT_EQ(start, text.size());
}

}  // namespace
}  // namespace tarvo
