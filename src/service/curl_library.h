#pragma once
// The HTTP client library, loaded on the first service call. Linking it outright maps it and
// its forty dependencies (several MiB of resident memory) into a program that may sit idle for
// days without calling the service once.

#include <curl/curl.h>

#include "base/error.h"

namespace tarvo::service {

struct CurlLibrary {
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  void (*easyCleanup)(CURL*);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
};

// Loads and initialises the library once; later calls return the same table or error.
[[nodiscard]] Expected<const CurlLibrary*> curlLibrary();

}  // namespace tarvo::service
