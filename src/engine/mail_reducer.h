#pragma once
// Applies a MailAction to the replica document. Called on the UI thread for every dispatched
// mail action, whether the application issued it or the action framework decoded it.
#include <functional>
#include <string_view>

#include "core/mail_action.h"
#include "core/mail_message.h"
#include "platform/base/result.h"
#include "platform/replica/document.h"

namespace mail::engine {

inline constexpr std::string_view kPurgeRefusal =
    "every message must still be present in Trash before permanent deletion";

// Each action is one change of the document: it is written whole or not at all. Ids that name
// no present message are skipped; an unknown folder role, an empty label or an empty folder
// name make the action a no-op. The only refusal is Purge's (kPurgeRefusal), unless the
// document cannot be written.
Status apply_action(persist::Document& doc, const MailAction& action);
// The same writes as part of a larger change; a refusal leaves the caller to undo the change.
Status apply_action(persist::Transaction& tx, const MailAction& action);

// The record of a message by its id text, for seeding; null when there is none.
using FindMessage = std::function<const MailMessage*(std::string_view id)>;
// The application's own action as part of a change, however many ids it names: each message it
// names is first seeded where the document lacks a value (as seed_messages seeds the record
// `find` gives), then every id gets the writes apply_action gives the ids it takes, in order.
// The only refusal is Purge's, for the whole batch.
Status apply_local_action(persist::Transaction& tx, const MailAction& action, const FindMessage& find);

}  // namespace mail::engine
