// libcurl, opened on first use (loader.hpp). Its calls that take a value after the option (to set
// an option, to read a piece of information) read that value as libcurl itself does, by the
// option's number, and pass it on as that type.
#include <cstdarg>

#include <curl/curl.h>

#include "loader.hpp"

TS_CLIENT_LIBRARY("libcurl.so.4")

namespace {

// The option set to the value in `values`, passed on as the type the option's number says (the
// easy and the multi options number their types alike).
template <class Code, class Option>
Code set_option(Code (*set)(void*, Option, ...), void* handle, Option option, va_list& values) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(values, long));
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return set(handle, option, va_arg(values, void*));
  if (option < CURLOPTTYPE_OFF_T) return set(handle, option, va_arg(values, void (*)()));
  if (option < CURLOPTTYPE_BLOB) return set(handle, option, va_arg(values, curl_off_t));
  return set(handle, option, va_arg(values, void*));
}

}  // namespace

// An option setter, forwarded: the value after the option is set as set_option reads it.
#define TS_CURL_OPTION_FORWARD(code, name, option_type)                                         \
  extern "C" code name(void* handle, option_type option, ...) {                                 \
    static const auto f = tessalune::clients::find_function<decltype(&name)>(LIBRARY(), #name); \
    va_list values;                                                                             \
    va_start(values, option);                                                                   \
    const code result = set_option(f, handle, option, values);                                  \
    va_end(values);                                                                             \
    return result;                                                                              \
  }

TS_CURL_OPTION_FORWARD(CURLcode, curl_easy_setopt, CURLoption)
TS_CURL_OPTION_FORWARD(CURLMcode, curl_multi_setopt, CURLMoption)

// Every piece of information is answered through a pointer to where it goes.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static const auto f = tessalune::clients::find_function<decltype(&curl_easy_getinfo)>(LIBRARY(), "curl_easy_getinfo");
  va_list values;
  va_start(values, info);
  void* where = va_arg(values, void*);
  va_end(values);
  return f(curl, info, where);
}

TS_CLIENT_FORWARD(CURLcode, curl_global_init, (long flags), (flags))
TS_CLIENT_FORWARD(CURL*, curl_easy_init, (void), ())
TS_CLIENT_FORWARD(void, curl_easy_cleanup, (CURL * curl), (curl))
TS_CLIENT_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code))
TS_CLIENT_FORWARD(void, curl_free, (void* p), (p))
TS_CLIENT_FORWARD(CURLM*, curl_multi_init, (void), ())
TS_CLIENT_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
TS_CLIENT_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* curl), (multi, curl))
TS_CLIENT_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* curl), (multi, curl))
TS_CLIENT_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left))
TS_CLIENT_FORWARD(CURLMcode, curl_multi_socket_action, (CURLM * multi, curl_socket_t s, int events, int* running),
                  (multi, s, events, running))
TS_CLIENT_FORWARD(const char*, curl_multi_strerror, (CURLMcode code), (code))
TS_CLIENT_FORWARD(curl_slist*, curl_slist_append, (curl_slist * list, const char* data), (list, data))
TS_CLIENT_FORWARD(void, curl_slist_free_all, (curl_slist * list), (list))
TS_CLIENT_FORWARD(CURLU*, curl_url, (void), ())
TS_CLIENT_FORWARD(void, curl_url_cleanup, (CURLU * url), (url))
TS_CLIENT_FORWARD(CURLUcode, curl_url_get, (CURLU * url, CURLUPart what, char** part, unsigned int flags),
                  (url, what, part, flags))
TS_CLIENT_FORWARD(CURLUcode, curl_url_set, (CURLU * url, CURLUPart what, const char* part, unsigned int flags),
                  (url, what, part, flags))
TS_CLIENT_FORWARD(const char*, curl_url_strerror, (CURLUcode code), (code))
