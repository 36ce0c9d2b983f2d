#pragma once
// What the action framework asks the application to do (navigate, compose, refresh, save an
// attachment, prepare an invitation), as opposed to a MailAction, which changes the mailbox.
// Same externally tagged JSON form: a variant without fields is the string of its name, any
// other is {"Name": {fields in order}}.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/mail_action.h"

namespace mail {

namespace mail_operation {
struct ComposeNew {
    friend bool operator==(const ComposeNew&, const ComposeNew&) = default;
};
struct RefreshCurrentFolder {
    friend bool operator==(const RefreshCurrentFolder&, const RefreshCurrentFolder&) = default;
};
struct RevealFolder {
    std::string folder;  // a role identifier
    friend bool operator==(const RevealFolder&, const RevealFolder&) = default;
};
struct RevealAccount {
    std::string id;  // account id
    friend bool operator==(const RevealAccount&, const RevealAccount&) = default;
};
struct RevealMessage {
    std::string id;  // stable id text
    friend bool operator==(const RevealMessage&, const RevealMessage&) = default;
};
struct InspectMessage {
    std::string id;
    friend bool operator==(const InspectMessage&, const InspectMessage&) = default;
};
struct Reply {
    std::string id;
    friend bool operator==(const Reply&, const Reply&) = default;
};
struct ReplyAll {
    std::string id;
    friend bool operator==(const ReplyAll&, const ReplyAll&) = default;
};
struct Forward {
    std::string id;
    friend bool operator==(const Forward&, const Forward&) = default;
};
struct RevealDraft {
    friend bool operator==(const RevealDraft&, const RevealDraft&) = default;
};
struct SaveAttachment {
    std::string message_id;
    std::uint64_t index = 0;
    friend bool operator==(const SaveAttachment&, const SaveAttachment&) = default;
};
struct PrepareCalendarInvitation {
    std::string to;
    std::string subject;
    std::string body;
    std::string calendar_ics;
    friend bool operator==(const PrepareCalendarInvitation&, const PrepareCalendarInvitation&) = default;
};
}  // namespace mail_operation

struct MailOperation {
    using ComposeNew = mail_operation::ComposeNew;
    using RefreshCurrentFolder = mail_operation::RefreshCurrentFolder;
    using RevealFolder = mail_operation::RevealFolder;
    using RevealAccount = mail_operation::RevealAccount;
    using RevealMessage = mail_operation::RevealMessage;
    using InspectMessage = mail_operation::InspectMessage;
    using Reply = mail_operation::Reply;
    using ReplyAll = mail_operation::ReplyAll;
    using Forward = mail_operation::Forward;
    using RevealDraft = mail_operation::RevealDraft;
    using SaveAttachment = mail_operation::SaveAttachment;
    using PrepareCalendarInvitation = mail_operation::PrepareCalendarInvitation;
    using Variant = std::variant<ComposeNew, RefreshCurrentFolder, RevealFolder, RevealAccount, RevealMessage,
                                 InspectMessage, Reply, ReplyAll, Forward, RevealDraft, SaveAttachment,
                                 PrepareCalendarInvitation>;

    template <typename T>
        requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::decay_t<T>, MailOperation>)
    MailOperation(T&& operation) : value(std::forward<T>(operation)) {}

    Variant value;
    friend bool operator==(const MailOperation&, const MailOperation&) = default;
};

// "ComposeNew", "RefreshCurrentFolder", … "PrepareCalendarInvitation".
std::string_view mail_operation_name(const MailOperation& operation);

// The JSON text; never fails (malformed UTF-8 in a text is written as U+FFFD).
std::string write_mail_operation_json(const MailOperation& operation);
// Every field is required and must have its JSON type ("index" an unsigned 64-bit number); an
// unknown variant name, a second key beside the variant, or a repeated key is an error.
Result<MailOperation> read_mail_operation_json(std::string_view text);

// ("mail.operation", JSON).
EncodedAction encode_mail_operation(const MailOperation& operation);

}  // namespace mail
