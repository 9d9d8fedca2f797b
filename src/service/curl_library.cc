/*
 * Opens libcurl at run time and fills a CurlLibrary table of function pointers through dlsym, once
 * per process. curlLibrary runs load under std::call_once and keeps the result, success or error,
 * in a heap object that is never destroyed. Every later call, from any thread, therefore gets the
 * same table or the same failure without loading again.
 */
#include "service/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

namespace tarvo::service {
namespace {

// Records the name of the symbol that failed. The && chain below stops at the first failure, so
// missing names exactly one symbol.
template <typename Fn>
bool bind(void* lib, const char* name, Fn& out, std::string& missing) {
  out = reinterpret_cast<Fn>(::dlsym(lib, name));
  if (out == nullptr) missing = name;
  return out != nullptr;
}

Expected<const CurlLibrary*> load() {
  // The library's own name, as its package installs it.
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return Fail(std::string("load HTTP client library: ") + (why ? why : "unknown error"));
  }
  // Kept for the life of the process: requests may run on any thread until exit.
  auto* api = new CurlLibrary{};
  CURLcode (*globalInit)(long) = nullptr;
  std::string missing;
  bool ok = bind(lib, "curl_global_init", globalInit, missing) &&
            bind(lib, "curl_easy_init", api->easyInit, missing) &&
            bind(lib, "curl_easy_setopt", api->easySetopt, missing) &&
            bind(lib, "curl_easy_perform", api->easyPerform, missing) &&
            bind(lib, "curl_easy_getinfo", api->easyGetinfo, missing) &&
            bind(lib, "curl_easy_cleanup", api->easyCleanup, missing) &&
            bind(lib, "curl_easy_strerror", api->easyStrerror, missing) &&
            bind(lib, "curl_slist_append", api->slistAppend, missing) &&
            bind(lib, "curl_slist_free_all", api->slistFreeAll, missing);
  if (!ok) return Fail("load HTTP client library: missing " + missing);
  // Global initialisation runs here, inside the once-only load, before any caller can create an
  // easy handle.
  if (CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Fail("initialise HTTP client library: " + std::string(api->easyStrerror(rc)));
  }
  return api;
}

}  // namespace

Expected<const CurlLibrary*> curlLibrary() {
  static std::once_flag once;
  // Heap-allocated and never freed, so threads still calling at process exit never see a destroyed
  // result.
  static std::optional<Expected<const CurlLibrary*>>* loaded =
      new std::optional<Expected<const CurlLibrary*>>();
  std::call_once(once, [] { *loaded = load(); });
  return **loaded;
}

}  // namespace tarvo::service
