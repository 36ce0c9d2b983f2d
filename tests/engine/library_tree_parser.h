#pragma once
// The reading of a message through GMime's own object tree, the way the parser worked before it
// scanned the MIME structure itself. Tests compare the two on messages where they must agree.
#include <cstdint>
#include <string_view>

#include "engine/message_parser.h"

namespace mail::engine::testing {

// Set as the content reference of attachments that are attached messages the library wrote out
// again from its tree: line breaks become LF and what it ignored while reading is gone.
inline constexpr std::string_view kWrittenOutMessage = "written-out attached message";

Result<MailMessage> parse_with_library_tree(std::string_view raw, std::int64_t date, FolderRole role,
                                            const ParseLimits& limits = {});

}  // namespace mail::engine::testing
