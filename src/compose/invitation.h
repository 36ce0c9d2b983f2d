#pragma once
// Preparing a calendar invitation for review: the recipient, subject, message and payload are
// checked in a fixed order, and a passing set becomes a draft holding the payload.
#include <string_view>

#include "core/draft.h"
#include "platform/base/result.h"

namespace mail::compose {

inline constexpr std::string_view kInvitationPrepared = "Invitation prepared \u2014 review it before sending";

// The draft to save and show, or the text of the first check that fails.
Result<DraftData> invitation_draft(std::string_view to, std::string_view subject, std::string_view body,
                                   std::string_view calendar_ics);

}  // namespace mail::compose
