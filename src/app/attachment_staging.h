#pragma once
// Taking a chosen file into the blob store as a draft attachment: bounded to 32 MiB, read back
// and verified against its hash before the draft may reference it.
#include <string>
#include <string_view>

#include "core/draft.h"
#include "platform/base/result.h"
#include "platform/pickers/pick_request.h"

namespace mail::app {

// The name a picked file is attached under: its last path part, control characters dropped, at
// most 180 characters, trimmed; "attachment" for nothing, "." or "..".
std::string attachment_file_name(std::string_view picked);
// The MIME type for the name, "application/octet-stream" when the table's answer is unusable.
std::string attachment_mime(std::string_view filename);

// Reads the open file (closed on every path), stores its bytes and builds the attachment.
Result<DraftAttachment> stage_attachment(ui::PickedFile file, std::string_view picked_name);

}  // namespace mail::app
