// The invitation's four checks, in their order, at and past their limits.
#include "compose/invitation.h"

#include <gtest/gtest.h>

namespace mail::compose {
namespace {

// A minimal METHOD:REQUEST calendar with CRLF line ends; the passing cases carry it unchanged into
// the draft.
const std::string kIcs =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1@example.org\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

TEST(Invitation, ChecksInOrderThenTheDraft) {
    const std::string recipient_error = "invitation recipient is invalid";
    const std::string subject_error = "invitation subject is invalid";
    const std::string body_error = "invitation message is too large or invalid";
    const std::string ics_error = "calendar invitation is not a bounded METHOD:REQUEST VCALENDAR";
    struct Case {
        const char* what;
        std::string to, subject, body, ics;
        std::string error;  // empty: passes
    };
    // Cases sit at each limit and one past it. A 998-byte subject passes and 999 bytes fail. A
    // 262144-byte message passes and 262145 fails. The recipient of 8190 letters plus "@b.c" is
    // 8194 bytes. The "nobody" case leaves every field bad, showing that only the recipient error
    // comes back.
    const Case cases[] = {
        {"all good", " ann@example.org ", " Design sync ", "See you", kIcs, ""},
        {"no @", "ann.example.org", "s", "", kIcs, recipient_error},
        {"a line feed in the recipient", "ann@exa\nmple.org", "s", "", kIcs, recipient_error},
        {"a C1 control in the recipient", "ann@exa\u0085mple.org", "s", "", kIcs, recipient_error},
        {"a recipient past 8192 bytes", std::string(8190, 'a') + "@b.c", "s", "", kIcs, recipient_error},
        {"the recipient is checked before the subject", "nobody", "", "", "", recipient_error},
        {"a subject of spaces", "a@b.c", "   ", "", kIcs, subject_error},
        {"a subject of 998 bytes", "a@b.c", std::string(998, 's'), "", kIcs, ""},
        {"a subject of 999 bytes", "a@b.c", std::string(999, 's'), "", kIcs, subject_error},
        {"a tab in the subject", "a@b.c", "a\tb", "", kIcs, subject_error},
        {"a NUL in the message", "a@b.c", "s", std::string("a\0b", 3), kIcs, body_error},
        {"a message of 262145 bytes", "a@b.c", "s", std::string(262145, 'm'), kIcs, body_error},
        {"a message of 262144 bytes", "a@b.c", "s", std::string(262144, 'm'), kIcs, ""},
        {"a payload without METHOD:REQUEST", "a@b.c", "s", "", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", ics_error},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags any failure with the case's description.
        SCOPED_TRACE(c.what);
        Result<DraftData> draft = invitation_draft(c.to, c.subject, c.body, c.ics);
        if (!c.error.empty()) {
            // A failed ASSERT returns from the whole test, so the cases after it do not run.
            ASSERT_FALSE(draft);
            EXPECT_EQ(draft.error_text(), c.error);
            continue;
        }
        ASSERT_TRUE(draft) << draft.error_text();
        // Body and calendar go into the draft byte for byte, and the draft is plain text with no
        // cc, bcc or attachments.
        EXPECT_EQ(draft->body, c.body);
        EXPECT_EQ(draft->calendar_ics, c.ics);
        EXPECT_FALSE(draft->html_body);
        EXPECT_TRUE(draft->cc.empty() && draft->bcc.empty() && draft->attachments.empty());
    }
    // Recipient and subject lose their surrounding spaces while the body keeps them.
    Result<DraftData> trimmed = invitation_draft(" ann@example.org ", " Design sync ", " body ", kIcs);
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->to, "ann@example.org");
    EXPECT_EQ(trimmed->subject, "Design sync");
    EXPECT_EQ(trimmed->body, " body ");
}

}  // namespace
}  // namespace mail::compose
