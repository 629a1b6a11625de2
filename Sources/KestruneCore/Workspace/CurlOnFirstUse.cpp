// libcurl is opened by the first HTTP request, not linked: linked, it and the eighteen libraries
// it needs (TLS, LDAP, SSH, IDN...) were loaded and relocated by every start of every program,
// before the window's first frame. These are the functions the programs call, under libcurl's own
// names, each forwarding to the library's; without the library they fail as libcurl fails.
#include <cstdarg>
#include <string>

#include <curl/curl.h>

#include "Support/Log.h"
#include "Support/SharedLibrary.h"

namespace {

kestrune::SharedLibrary& library() {
    static kestrune::SharedLibrary opened{"libcurl.so.4"};
    return opened;
}

template <typename F>
F* curlFunction(const char* name) {
    F* f = library().function<F>(name);
    if (!f) kestrune::log::error("HTTP", std::string("libcurl cannot be used: ") + library().error());
    return f;
}

}  // namespace

#define KESTRUNE_CURL(name) static auto* const real = curlFunction<decltype(::name)>(#name)

// The names are in parentheses: curl.h wraps the variadic two in type-checking macros.
extern "C" {

CURLcode(curl_global_init)(long flags) {
    KESTRUNE_CURL(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL*(curl_easy_init)(void) {
    KESTRUNE_CURL(curl_easy_init);
    return real ? real() : nullptr;
}

// The option and info are enums of int range, declared so by curl.h; a variadic function after
// them is how libcurl defines these two itself (clang warns of the enum's promotion).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one argument after the option has the type the option's number range gives it, the rule
// libcurl itself reads it by.
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
    KESTRUNE_CURL(curl_easy_setopt);
    if (!real) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) result = real(curl, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT) result = real(curl, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T) result = real(curl, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB) result = real(curl, option, va_arg(args, curl_off_t));
    else result = real(curl, option, va_arg(args, void*));
    va_end(args);
    return result;
}

CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
    KESTRUNE_CURL(curl_easy_getinfo);
    if (!real) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    // Every item is written through a pointer.
    CURLcode result = real(curl, info, va_arg(args, void*));
    va_end(args);
    return result;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLcode(curl_easy_perform)(CURL* curl) {
    KESTRUNE_CURL(curl_easy_perform);
    return real ? real(curl) : CURLE_FAILED_INIT;
}

void(curl_easy_cleanup)(CURL* curl) {
    KESTRUNE_CURL(curl_easy_cleanup);
    if (real) real(curl);
}

void(curl_easy_reset)(CURL* curl) {
    KESTRUNE_CURL(curl_easy_reset);
    if (real) real(curl);
}

const char*(curl_easy_strerror)(CURLcode code) {
    KESTRUNE_CURL(curl_easy_strerror);
    return real ? real(code) : "libcurl is not installed";
}

void(curl_free)(void* p) {
    KESTRUNE_CURL(curl_free);
    if (real) real(p);
}

curl_slist*(curl_slist_append)(curl_slist* list, const char* text) {
    KESTRUNE_CURL(curl_slist_append);
    return real ? real(list, text) : nullptr;
}

void(curl_slist_free_all)(curl_slist* list) {
    KESTRUNE_CURL(curl_slist_free_all);
    if (real) real(list);
}

CURLU*(curl_url)(void) {
    KESTRUNE_CURL(curl_url);
    return real ? real() : nullptr;
}

void(curl_url_cleanup)(CURLU* handle) {
    KESTRUNE_CURL(curl_url_cleanup);
    if (real) real(handle);
}

CURLUcode(curl_url_get)(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    KESTRUNE_CURL(curl_url_get);
    return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode(curl_url_set)(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    KESTRUNE_CURL(curl_url_set);
    return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
