#pragma once
// The reading of a message through GMime's own object tree, the way the parser worked before it
// scanned the MIME structure itself. Tests compare the two on messages where they must agree.
#include <cstdint>
#include <string_view>

#include "engine/message_parser.h"

namespace mail::engine::testing {

Result<MailMessage> parse_with_library_tree(std::string_view raw, std::int64_t date, FolderRole role,
                                            const ParseLimits& limits = {});

}  // namespace mail::engine::testing
