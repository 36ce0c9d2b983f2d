#pragma once
// Small numbered messages for the replica benchmarks: one in three unread, one in seventeen
// starred, one in ten archived, the rest in the Inbox.
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_message.h"
#include "core/stable_id.h"

namespace mail::bench {

inline std::vector<MailMessage> numbered_messages(int count, std::string_view domain) {
    std::vector<MailMessage> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        MailMessage m;
        m.id = stable_id_from_message_id("<" + std::to_string(i) + "@" + std::string(domain) + ">");
        m.subject = "Message " + std::to_string(i);
        m.date = i;
        m.seen = i % 3 != 0;
        m.flagged = i % 17 == 0;
        m.folder = i % 10 == 0 ? FolderRole::Archive : FolderRole::Inbox;
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace mail::bench
