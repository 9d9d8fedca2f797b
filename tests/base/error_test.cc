/*
 * Checks that Error::Wrap prefixes context with ": " while keeping the wrapped error's errno and
 * identity. The return macros pass success through and add context only on failure.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarvo {
namespace {

TEST(ErrorTest, WrapRendersContextAndKeepsChain) {
  Error notExist = Error::FromErrno("open /x", ENOENT);
  Error wrapped = Error::Wrap("start agent", Error::Wrap("read config", notExist));
  EXPECT_EQ(wrapped.Message(), "start agent: read config: open /x: no such file or directory");
  EXPECT_EQ(wrapped.Errno(), ENOENT);
  EXPECT_TRUE(wrapped.Is(notExist));
  // Is does not match a separately built error whose text is the same.
  EXPECT_FALSE(wrapped.Is(Error("open /x: no such file or directory")));
  EXPECT_EQ(Error::WithOutput(Error("exit status 1"), "boom").Message(), "exit status 1: boom");
  // An empty context adds no separator.
  EXPECT_EQ(Error::Wrap("", notExist).Message(), notExist.Message());
}

Status failing() { return Fail("inner"); }
Expected<int> value(bool ok) {
  if (!ok) return Fail("no value");
  return 7;
}
Expected<int> chain(bool ok) {
  // An OK status passes without returning, so "never" is never attached.
  TARVO_RETURN_IF_ERROR(Status{}, "never");
  TARVO_ASSIGN_OR_RETURN(int v, value(ok), "get value");
  return v + 1;
}

TEST(ErrorTest, MacrosCarryContext) {
  // chain(true) gives value's 7 plus 1.
  EXPECT_EQ(*chain(true), 8);
  EXPECT_EQ(chain(false).error().Message(), "get value: no value");
  auto outer = [&]() -> Status {
    TARVO_RETURN_IF_ERROR(failing(), "outer");
    return {};
  };
  EXPECT_EQ(outer().error().Message(), "outer: inner");
}

}  // namespace
}  // namespace tarvo
