/*
 * Sends one HTTP request to the service through the function table of the run-time-loaded curl
 * library and returns the status and body. Send builds the header list and a Sink, points curl's
 * write callback (onBody) at that Sink, sets options from the Call and performs the transfer.
 * Afterwards it tells a deliberate stop on a status-only call apart from a real failure. The
 * header list and the easy handle are freed through the same table, so curlLibrary must succeed
 * before either is created.
 */
#include "service/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "service/curl_library.h"
#include "useragent/useragent.h"

namespace tarvo::service {
namespace {

// Passed to onBody through CURLOPT_WRITEDATA. body points into the Answer being built, keep
// mirrors Call::readBody, and tooLarge lets Send report a size refusal instead of curl's generic
// write error.
struct Sink {
  std::string* body;
  bool keep;
  bool tooLarge = false;
};

// Returning fewer bytes than offered makes curl abort with CURLE_WRITE_ERROR, and both refusals
// below rely on that. The check runs before appending, so a body of exactly kMaxAnswerBytes is
// kept, while a chunk that would reach kMaxAnswerBytes + 1 stops the transfer with none of that
// chunk stored.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (!sink->keep) return 0;  // stop the transfer: the status is all that is wanted
  if (sink->body->size() + n > kMaxAnswerBytes) {
    sink->tooLarge = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

// The deleters hold the table pointer because cleanup must go through the loaded library's
// functions.
struct EasyDeleter {
  const CurlLibrary* api;
  void operator()(CURL* c) const { api->easyCleanup(c); }
};
struct ListDeleter {
  const CurlLibrary* api;
  void operator()(curl_slist* l) const { api->slistFreeAll(l); }
};

}  // namespace

std::string BaseURL(std::string_view apiURL) {
  while (!apiURL.empty() && apiURL.back() == '/') apiURL.remove_suffix(1);
  return std::string(apiURL);
}

Expected<Answer> Send(const Call& call) {
  TARVO_ASSIGN_OR_RETURN(const CurlLibrary* api, curlLibrary(),
                         fmt::format("{} \"{}\"", call.method, call.url));
  std::unique_ptr<CURL, EasyDeleter> curl(api->easyInit(), EasyDeleter{api});
  if (!curl) return Fail(fmt::format("{} \"{}\": cannot create request", call.method, call.url));
  CURL* c = curl.get();

  // slistAppend takes the old head and returns the new one. Releasing first and then resetting
  // hands the head over and adopts whatever comes back, without the unique_ptr freeing the list in
  // between.
  std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, ListDeleter{api});
  auto addHeader = [&](const std::string& h) {
    headers.reset(api->slistAppend(headers.release(), h.c_str()));
  };
  addHeader("Authorization: Bearer " + call.apiKey);
  // A POST without a body carries no content type unless the call names one.
  addHeader(call.contentType.empty() ? "Content-Type:" : "Content-Type: " + call.contentType);
  // An empty "Expect:" stops curl from adding its own Expect header.
  addHeader("Expect:");

  Answer answer;
  Sink sink{&answer.body, call.readBody};
  const std::string userAgent = useragent::String();
  // curl writes its failure text here during easyPerform, so the buffer must outlive that call. It
  // starts zeroed, so an empty first byte means curl left no text.
  char errbuf[CURL_ERROR_SIZE] = {};

  api->easySetopt(c, CURLOPT_URL, call.url.c_str());
  // Keeps curl from using signals for its timeouts; calls may run on any thread.
  api->easySetopt(c, CURLOPT_NOSIGNAL, 1L);
  // Limits both the first request and every redirect target to http and https.
  api->easySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api->easySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api->easySetopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api->easySetopt(c, CURLOPT_MAXREDIRS, 10L);
  api->easySetopt(c, CURLOPT_USERAGENT, userAgent.c_str());
  api->easySetopt(c, CURLOPT_HTTPHEADER, headers.get());
  api->easySetopt(c, CURLOPT_WRITEFUNCTION, onBody);
  api->easySetopt(c, CURLOPT_WRITEDATA, &sink);
  api->easySetopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // An empty POSTFIELDS with size 0 sends a zero-length body. Without it, curl would read the POST
  // body through its read callback. Any method other than GET or POST is sent as a custom request
  // line.
  if (call.method == "POST") {
    api->easySetopt(c, CURLOPT_POST, 1L);
    api->easySetopt(c, CURLOPT_POSTFIELDS, "");
    api->easySetopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  } else if (call.method != "GET") {
    api->easySetopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  // duration_cast truncates, so 1500 µs becomes 1 ms, and anything under 1 ms becomes 0, which
  // sets no limit.
  long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(call.timeout).count());
  if (ms > 0) api->easySetopt(c, CURLOPT_TIMEOUT_MS, ms);
  // The conventional OpenSSL variable names the trust store to use instead of the system's.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    api->easySetopt(c, CURLOPT_CAINFO, ca);
  }

  CURLcode rc = api->easyPerform(c);
  long status = 0;
  // status stays 0 when no response head arrived.
  api->easyGetinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A status-only call ends in CURLE_WRITE_ERROR once onBody refuses the first chunk; with a
  // status in hand, that counts as success. A write error without a status is still a failure.
  bool stoppedOnPurpose = rc == CURLE_WRITE_ERROR && !call.readBody && status > 0;
  if (rc != CURLE_OK && !stoppedOnPurpose) {
    // Checked first, because curl reports an oversized body only as a generic write error.
    if (sink.tooLarge) {
      return Fail(fmt::format("{} \"{}\": response body too large", call.method, call.url));
    }
    std::string detail = errbuf[0] != '\0' ? errbuf : api->easyStrerror(rc);
    return Fail(fmt::format("{} \"{}\": {}", call.method, call.url, detail));
  }
  answer.status = static_cast<int>(status);
  if (!call.readBody) answer.body.clear();
  return answer;
}

}  // namespace tarvo::service
