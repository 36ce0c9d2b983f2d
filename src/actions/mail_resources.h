#pragma once
// The mailbox as the action framework sees it: a tree of resources built afresh from a
// snapshot, its first page, and look-ups by address. Pure functions of their arguments.
#include <optional>
#include <string_view>
#include <vector>

#include "actions/resource_snapshot.h"
#include "platform/actionfw/resource.h"

namespace mail {
class Mailbox;
}

namespace mail::actions {

// Exactly one top-level resource, "mail.mailbox", with all its children.
std::vector<actionfw::Resource> build_resource_tree(const ResourceSnapshot& snapshot);

// The first page (no parent, no cursor, room for one) holds the root alone, without children;
// any other request gets an empty page.
actionfw::ResourcePage resource_page(const ResourceSnapshot& snapshot, const actionfw::PageRequest& request);

// One message's resource, with its attachments as children.
actionfw::Resource message_resource(const SnapshotMessage& message);

// Messages and threads are looked up in the whole mailbox (any folder, no limit); any other
// address is searched in the whole tree. Nothing when the address names nothing.
std::optional<actionfw::Resource> resource_at(const ResourceSnapshot& snapshot, const Mailbox& mailbox,
                                              std::string_view address);

}  // namespace mail::actions
