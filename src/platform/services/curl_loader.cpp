// libcurl is loaded when the program first calls it, not when the program starts: only SMTP and
// HTTP use it, and loading it with the two dozen libraries it needs took longer than the rest of
// a one-shot IMAP request. The functions below carry curl's own names, so callers use curl as
// usual; each forwards to the library, loaded once. When it cannot be loaded, every call fails the
// way curl reports failures (an error code or a null handle) and curl_easy_strerror says why.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_send) easy_send = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_strerror) multi_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    std::string failure;  // why the library is unusable; empty when loaded
};

template <typename F>
bool bind(void* library, const char* name, F& into) {
    into = reinterpret_cast<F>(::dlsym(library, name));
    return into != nullptr;
}

Curl load() {
    Curl c;
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        c.failure = std::string("could not load ") + kLibrary + (why ? std::string(": ") + why : std::string());
        return c;
    }
    // The library stays loaded for the life of the program.
    const bool all = bind(library, "curl_global_init", c.global_init) && bind(library, "curl_easy_init", c.easy_init) &&
                     bind(library, "curl_easy_cleanup", c.easy_cleanup) && bind(library, "curl_easy_setopt", c.easy_setopt) &&
                     bind(library, "curl_easy_getinfo", c.easy_getinfo) &&
                     bind(library, "curl_easy_perform", c.easy_perform) && bind(library, "curl_easy_send", c.easy_send) &&
                     bind(library, "curl_easy_strerror", c.easy_strerror) && bind(library, "curl_multi_init", c.multi_init) &&
                     bind(library, "curl_multi_cleanup", c.multi_cleanup) &&
                     bind(library, "curl_multi_add_handle", c.multi_add_handle) &&
                     bind(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
                     bind(library, "curl_multi_perform", c.multi_perform) && bind(library, "curl_multi_poll", c.multi_poll) &&
                     bind(library, "curl_multi_wakeup", c.multi_wakeup) &&
                     bind(library, "curl_multi_info_read", c.multi_info_read) &&
                     bind(library, "curl_multi_strerror", c.multi_strerror) &&
                     bind(library, "curl_slist_append", c.slist_append) && bind(library, "curl_slist_free_all", c.slist_free_all);
    if (!all) c = Curl{.failure = std::string(kLibrary) + " lacks a function this program uses"};
    return c;
}

// Thread-safe: the first caller loads, the others wait for it.
const Curl& curl() {
    static const Curl loaded = load();
    return loaded;
}

bool usable() { return curl().failure.empty(); }

// One argument of curl_easy_setopt, read as curl itself reads it: its type follows from the
// option's number.
CURLcode set_option(CURL* handle, CURLoption option, va_list args) {
    if (option < CURLOPTTYPE_OBJECTPOINT) return curl().easy_setopt(handle, option, va_arg(args, long));
    if (option < CURLOPTTYPE_OFF_T) return curl().easy_setopt(handle, option, va_arg(args, void*));
    if (option < CURLOPTTYPE_BLOB) return curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
    return curl().easy_setopt(handle, option, va_arg(args, void*));
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return usable() ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init(void) { return usable() ? curl().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* handle) {
    if (usable()) curl().easy_cleanup(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    if (!usable()) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode code = set_option(handle, option, args);
    va_end(args);
    return code;
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (!usable()) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* into = va_arg(args, void*);
    va_end(args);
    return curl().easy_getinfo(handle, info, into);
}

CURLcode curl_easy_perform(CURL* handle) { return usable() ? curl().easy_perform(handle) : CURLE_FAILED_INIT; }

CURLcode curl_easy_send(CURL* handle, const void* buffer, size_t length, size_t* sent) {
    return usable() ? curl().easy_send(handle, buffer, length, sent) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    return usable() ? curl().easy_strerror(code) : curl().failure.c_str();
}

CURLM* curl_multi_init(void) { return usable() ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* multi) { return usable() ? curl().multi_cleanup(multi) : CURLM_INTERNAL_ERROR; }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    return usable() ? curl().multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    return usable() ? curl().multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    return usable() ? curl().multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeout_ms, int* ready) {
    return usable() ? curl().multi_poll(multi, extra, count, timeout_ms, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) { return usable() ? curl().multi_wakeup(multi) : CURLM_INTERNAL_ERROR; }

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    return usable() ? curl().multi_info_read(multi, queued) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
    return usable() ? curl().multi_strerror(code) : curl().failure.c_str();
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    return usable() ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    if (usable()) curl().slist_free_all(list);
}

}  // extern "C"
