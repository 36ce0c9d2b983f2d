/*
 * Checks the parts of a calendar invitation in a fixed order: recipient, subject, message, then
 * payload. The first check that fails returns its error text. If all pass, the result is a draft
 * holding the trimmed recipient and subject, the message unchanged, and the payload. A byte
 * scanner rejects control characters in the two single-line fields.
 */
#include "compose/invitation.h"

#include <cstdint>

#include "core/text_case.h"


namespace mail::compose {

namespace {

// Whether the text holds a code point 0–31 or 127–159 (C0, DEL, C1). C1 characters are two
// bytes in UTF-8 (0xC2 0x80–0x9F); bytes that are not UTF-8 count as themselves.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b <= 31 || b == 127) return true;
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

Result<DraftData> invitation_draft(std::string_view to, std::string_view subject, std::string_view body,
                                   std::string_view calendar_ics) {
    // The recipient is trimmed before it is checked, and that trimmed form is what the draft
    // keeps. The only shape test is an '@' anywhere, so an empty recipient fails on that test.
    const std::string_view recipient = trim_white_space(to);
    if (recipient.size() > kMaxRecipientChars || recipient.find('@') == std::string_view::npos || has_control(recipient))
        return make_error("invitation recipient is invalid");
    const std::string_view title = trim_white_space(subject);
    if (title.empty() || title.size() > kMaxSubjectChars || has_control(title))
        return make_error("invitation subject is invalid");
    // The message may span lines, so it is not trimmed. Of all control characters, only NUL is
    // refused here.
    if (body.size() > kMaxBodyChars || body.find('\0') != std::string_view::npos)
        return make_error("invitation message is too large or invalid");
    if (!is_bounded_invitation(calendar_ics)) return make_error("calendar invitation is not a bounded METHOD:REQUEST VCALENDAR");
    DraftData draft;
    draft.to = std::string(recipient);
    draft.subject = std::string(title);
    draft.body = std::string(body);
    draft.calendar_ics = std::string(calendar_ics);
    return draft;
}

}  // namespace mail::compose
