// Any bytes through the message parser and through GMime's own object tree: both must agree on
// whether the bytes are a message at all and, where both read one, on every field but the bytes
// of attached messages, which the library writes out again from its tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/message_parser.h"
#include "library_tree_parser.h"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "the two readings differ in: %s\n", what);
    std::abort();
}

void require_same(const std::string& ours, const std::string& reference, const char* what) {
    if (ours == reference) return;
    std::fprintf(stderr, "ours: [%.300s]\nreference: [%.300s]\n", ours.c_str(), reference.c_str());
    require(false, what);
}

bool not_a_message(const mail::Result<mail::MailMessage>& parsed) {
    return !parsed.ok() && parsed.error_text() == "not a MIME message";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    auto ours = mail::engine::parse_message(raw, 0, mail::FolderRole::Inbox);
    auto reference = mail::engine::testing::parse_with_library_tree(raw, 0, mail::FolderRole::Inbox);
    if (!ours.ok() || !reference.ok()) {
        // Limits are counted a little differently (and at different moments) by the two, so a
        // refusal may differ; what one reads as a message the other may not call no message.
        require(!(ours.ok() && not_a_message(reference)) && !(reference.ok() && not_a_message(ours)),
                "whether it is a message");
        return 0;
    }
    const mail::MailMessage& a = *ours;
    const mail::MailMessage& b = *reference;
    require(a.from == b.from, "from");
    require(a.to == b.to, "to");
    require(a.cc == b.cc, "cc");
    require_same(a.subject, b.subject, "subject");
    require_same(a.body, b.body, "body");
    require(a.html_body == b.html_body, "html_body");
    require(a.message_id == b.message_id, "message_id");
    require(a.in_reply_to == b.in_reply_to, "in_reply_to");
    if (a.attachments.size() != b.attachments.size()) {
        for (const auto& attachment : a.attachments) std::fprintf(stderr, "ours: %s [%.60s]\n", attachment.file_name.c_str(), attachment.content.c_str());
        for (const auto& attachment : b.attachments) std::fprintf(stderr, "reference: %s [%.60s]\n", attachment.file_name.c_str(), attachment.content.c_str());
        std::fprintf(stderr, "bodies: [%.100s] [%.100s]\n", a.body.c_str(), b.body.c_str());
        require(false, "attachment count");
    }
    for (std::size_t i = 0; i < a.attachments.size(); ++i) {
        require_same(a.attachments[i].file_name, b.attachments[i].file_name, "attachment name");
        require(a.attachments[i].mime_type == b.attachments[i].mime_type, "attachment type");
        // An attached message keeps its bytes here; the library writes it out of its tree again.
        if (b.attachments[i].content_id != mail::engine::testing::kWrittenOutMessage)
            require_same(a.attachments[i].content, b.attachments[i].content, "attachment content");
    }
    return 0;
}
