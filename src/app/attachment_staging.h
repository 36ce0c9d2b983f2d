#pragma once
// Taking a chosen file into the blob store as a draft attachment: bounded to 32 MiB, read back
// and verified against its hash before the draft may reference it.
#include <filesystem>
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

namespace mail::app {

// The name offered when saving a received attachment: its last path part, trimmed, control
// characters dropped, within 240 UTF-8 bytes; "attachment" for nothing, "." or "..".
std::string suggested_save_name(std::string_view file_name);

// Writes a received attachment's bytes to the chosen destination with an atomic replacement,
// never through a symbolic link and only into a folder; the reason when it refuses or fails.
Status write_saved_attachment(const std::filesystem::path& destination, std::string_view bytes);

}  // namespace mail::app
