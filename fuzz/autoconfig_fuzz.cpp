// The autoconfig scanner over arbitrary bytes: any web server can answer with anything, so it
// must never crash, hang or read out of bounds, and what it returns must be usable as it is:
// host names without spaces or markup, a display name that cannot break a header line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accounts/autoconfig.h"

namespace {

bool clean_host(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        if (c == ' ' || c == '<' || c == '>' || c == '&' || c == '/' || static_cast<unsigned char>(c) < 0x21 ||
            static_cast<unsigned char>(c) >= 0x7f)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view document(reinterpret_cast<const char*>(data), size);
    auto settings = mail::accounts::read_autoconfig(document);
    if (!settings) return 0;
    if (!clean_host(settings->imap_host) || !clean_host(settings->smtp_host)) std::abort();
    if (settings->display_name) {
        if (settings->display_name->empty()) std::abort();
        for (char c : *settings->display_name) {
            if (c == '\r' || c == '\n' || c == '\0') std::abort();
        }
    }
    return 0;
}
