#pragma once
// Calls to the Tarvo service: the base address, the authorization and User-Agent headers,
// per-call time limits and the trust store every call shares.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"

namespace tarvo::service {

// The service's base address: the configured URL without any trailing "/".
std::string BaseURL(std::string_view apiURL);

struct Call {
  std::string method = "GET";  // "GET" or "POST"; a POST sends no body
  std::string url;             // the whole address
  std::string apiKey;          // sent as "Authorization: Bearer <key>"
  std::string contentType;     // sent when set
  Duration timeout{0};         // the whole exchange, body included; zero for none
  bool readBody = true;        // false: only the status is wanted and the body is not read
};

struct Answer {
  int status = 0;
  std::string body;
};

// Answers larger than this are refused rather than held in memory.
inline constexpr size_t kMaxAnswerBytes = 16 << 20;

// Sends the call. Fails when it cannot be built or sent, when the time limit passes, or when
// the body cannot be read in full; any HTTP status is an answer.
[[nodiscard]] Expected<Answer> Send(const Call& call);

}  // namespace tarvo::service
