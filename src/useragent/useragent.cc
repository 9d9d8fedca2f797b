/*
 * Builds the User-Agent text from a process-wide version string, which SetVersion writes and
 * String reads under one mutex; the OS and architecture words come from build-time macros. Both
 * globals are heap objects that are never freed, so calls made during exit still find them.
 */
#include "useragent/useragent.h"

#include <fmt/format.h>

#include <mutex>

namespace tarvo::useragent {
namespace {

std::mutex& versionMu() {
  static auto* mu = new std::mutex();  // guards version(); never destroyed
  return *mu;
}

std::string& version() {
  static auto* v = new std::string("dev");
  return *v;
}

}  // namespace

std::string_view OSName() { return TARVO_TARGET_OS; }
std::string_view ArchName() { return TARVO_TARGET_ARCH; }

void SetVersion(std::string v) {
  std::lock_guard lock(versionMu());
  version() = std::move(v);
}

std::string String() {
  std::string v;
  {
    std::lock_guard lock(versionMu());
    v = version();
  }
  return fmt::format("Tarvo-Desktop/{} ({}; {})", v, OSName(), ArchName());
}

}  // namespace tarvo::useragent
