#pragma once
// Published digests the program names by their use (the avatar service looks pictures up by
// the MD5 of an address).
#include <string>
#include <string_view>

namespace mail::services {

// 32 lower-case hex digits.
std::string md5_hex(std::string_view bytes);

}  // namespace mail::services
