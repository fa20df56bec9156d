// libcurl's entry points that the HTTP client calls, with libcurl's own names
// and declarations, loading the library at the first call instead of at exec.
// libcurl and what it brings (TLS, Kerberos, LDAP, SSH, IDN: some thirty
// libraries) took most of the service's start-up before main; the client's
// first call comes after the port listens.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>

#include "platform/log.h"

#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_share_setopt

namespace act {
namespace {

// The library, opened once. The package depends on it: a machine without it
// cannot reach the manufacturing server at all.
void* library() {
  static void* const handle = [] {
    void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      logln(LogLevel::error, "Cannot load libcurl:", dlerror());
      std::abort();
    }
    return h;
  }();
  return handle;
}

template <class F>
F entry(const char* name) {
  void* symbol = dlsym(library(), name);
  if (symbol == nullptr) {
    logln(LogLevel::error, "libcurl has no", name);
    std::abort();
  }
  return reinterpret_cast<F>(symbol);
}

// The one argument after an option: a long, an int, a pointer or a
// curl_off_t, each passed in one integer register on the 64-bit targets the
// service is built for, so it is handed on as it came.
static_assert(sizeof(void*) == sizeof(long) && sizeof(curl_off_t) == sizeof(void*));
// The option before the arguments is an enum, as libcurl declares it (and
// reads its own arguments after it the same way).
#pragma GCC diagnostic ignored "-Wvarargs"
#define ACT_OPTION_ARGUMENT(last, value) \
  va_list args;                          \
  va_start(args, last);                  \
  void* value = va_arg(args, void*);     \
  va_end(args)

}  // namespace
}  // namespace act

using act::entry;

extern "C" {

CURLcode curl_global_init(long flags) {
  static const auto f = entry<CURLcode (*)(long)>("curl_global_init");
  return f(flags);
}

CURL* curl_easy_init() {
  static const auto f = entry<CURL* (*)()>("curl_easy_init");
  return f();
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static const auto f = entry<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt");
  ACT_OPTION_ARGUMENT(option, value);
  return f(curl, option, value);
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static const auto f = entry<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
  ACT_OPTION_ARGUMENT(info, value);
  return f(curl, info, value);
}

CURLcode curl_easy_perform(CURL* curl) {
  static const auto f = entry<CURLcode (*)(CURL*)>("curl_easy_perform");
  return f(curl);
}

void curl_easy_reset(CURL* curl) {
  static const auto f = entry<void (*)(CURL*)>("curl_easy_reset");
  f(curl);
}

void curl_easy_cleanup(CURL* curl) {
  static const auto f = entry<void (*)(CURL*)>("curl_easy_cleanup");
  f(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  static const auto f = entry<const char* (*)(CURLcode)>("curl_easy_strerror");
  return f(code);
}

CURLSH* curl_share_init() {
  static const auto f = entry<CURLSH* (*)()>("curl_share_init");
  return f();
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  static const auto f = entry<CURLSHcode (*)(CURLSH*, CURLSHoption, ...)>("curl_share_setopt");
  ACT_OPTION_ARGUMENT(option, value);
  return f(share, option, value);
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  static const auto f = entry<CURLSHcode (*)(CURLSH*)>("curl_share_cleanup");
  return f(share);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  static const auto f = entry<curl_slist* (*)(curl_slist*, const char*)>("curl_slist_append");
  return f(list, text);
}

void curl_slist_free_all(curl_slist* list) {
  static const auto f = entry<void (*)(curl_slist*)>("curl_slist_free_all");
  f(list);
}

}  // extern "C"
