/*
 * Turns a picked file into a draft attachment and writes received attachments to disk.
 * stage_attachment checks the file's type and size, reads at most one byte past
 * kMaxAttachmentBytes, and names the file through attachment_file_name. It then stores the bytes
 * in the blob store and reads them back for verification before building the DraftAttachment. The
 * save side sanitises a suggested name and checks the destination before an atomic write. Both
 * name functions share decode, a lenient UTF-8 reader, and is_control.
 */
#include "app/attachment_staging.h"

#include <cstdint>

#include "core/text_case.h"
#include "engine/mime_types.h"
#include "platform/services/blobstore.h"
#include "platform/services/files.h"

namespace mail::app {

namespace {

// One scalar value of well-formed UTF-8 at `at`: its value and length; a stray byte reads as
// itself, one byte long, so every input advances.
std::pair<std::uint32_t, std::size_t> decode(std::string_view s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    // The lead byte picks the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4.
    // Continuation bytes and invalid leads count as 1.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the string reads as a single byte, so at + n never passes
    // the end.
    if (at + n > s.size()) n = 1;
    if (n == 1) return {b, 1};
    // 0x7f >> n keeps the lead byte's payload bits: for n = 2 the mask is 0x1f, keeping five bits.
    // The continuation bytes are not checked; only their low six bits are taken.
    std::uint32_t value = b & (0x7f >> n);
    for (std::size_t i = 1; i < n; ++i) value = (value << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3f);
    return {value, n};
}

// Covers the C0 controls, DEL and the C1 range 128–159. A stray byte such as 0x85, which decode
// returns as itself, is therefore dropped too.
bool is_control(std::uint32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

}  // namespace

std::string attachment_file_name(std::string_view picked) {
    if (const std::size_t slash = picked.find_last_of("/\\"); slash != std::string_view::npos)
        picked = picked.substr(slash + 1);
    std::string kept;
    std::size_t chars = 0;
    // Counts kept characters, not bytes, and dropped controls do not count toward
    // kMaxAttachmentNameChars.
    for (std::size_t at = 0; at < picked.size() && chars < kMaxAttachmentNameChars;) {
        const auto [c, n] = decode(picked, at);
        if (!is_control(c)) {
            kept.append(picked.substr(at, n));
            ++chars;
        }
        at += n;
    }
    // Trimming after the cut removes spaces the cut left at the end, so the result can be shorter
    // than the limit.
    std::string name(trim_white_space(kept));
    if (name.empty() || name == "." || name == "..") return "attachment";
    return name;
}

std::string attachment_mime(std::string_view filename) {
    std::string_view mime = trim_white_space(engine::mime_for_name(filename));
    std::string cut;
    std::size_t chars = 0;
    // Every scalar counts toward kMaxMimeTypeChars, and the cut never splits a multi-byte
    // sequence.
    for (std::size_t at = 0; at < mime.size() && chars < kMaxMimeTypeChars; ++chars) {
        const std::size_t n = decode(mime, at).second;
        cut.append(mime.substr(at, n));
        at += n;
    }
    // The answer needs a slash with text on both sides. An empty answer, "text/" or "/plain" falls
    // back; an empty cut is caught by the first test, before front() is reached.
    if (cut.find('/') == std::string::npos || cut.front() == '/' || cut.back() == '/') return "application/octet-stream";
    return cut;
}

Result<DraftAttachment> stage_attachment(ui::PickedFile file, std::string_view picked_name) {
    namespace blobs = services::blobstore;
    auto metadata = file.metadata();
    if (!metadata) return make_error("could not inspect selected file: " + metadata.error_text());
    if (!metadata->is_regular) return make_error("the selected item is not a regular file");
    if (metadata->size > kMaxAttachmentBytes) return make_error("attachments are limited to 32 MiB");
    // One byte past the limit tells a file that grew since it was inspected.
    auto read = file.read_up_to(kMaxAttachmentBytes + 1);
    // The handle is closed right after the read, before the read's outcome is checked.
    file.close();
    if (!read) return make_error("could not read selected file: " + read.error_text());
    // Catches a file that grew past the limit after the metadata check.
    if (read->size() > kMaxAttachmentBytes) return make_error("attachments are limited to 32 MiB");
    const std::string_view bytes(reinterpret_cast<const char*>(read->data()), read->size());
    const std::string filename = attachment_file_name(picked_name);
    // The blob store is given the sanitised name, and the hash it returns is the handle used for
    // everything after.
    auto hash = blobs::put(bytes, filename);
    if (!hash) return make_error("could not retain attachment content for this draft");
    // The draft may only name content the store gives back intact.
    const std::optional<std::string> back = blobs::get(*hash);
    if (!back || back->size() != bytes.size() || *back != bytes || !blobs::verify(*hash, *back))
        return make_error("attachment content failed integrity verification");
    DraftAttachment attachment;
    // The content id is the prefix followed by the verified hash, and the MIME type is derived
    // from the sanitised name, not from the picked path.
    attachment.content_id = std::string(kAttachmentContentIdPrefix) + *hash;
    attachment.filename = filename;
    attachment.mime = attachment_mime(filename);
    attachment.size = bytes.size();
    return attachment;
}

}  // namespace mail::app

namespace mail::app {

// Differs from attachment_file_name in two ways. It trims before dropping controls, and it bounds
// the result at 240 bytes rather than a count of characters. It stops before any character that
// would overflow the bound, so a multi-byte character is never split.
std::string suggested_save_name(std::string_view file_name) {
    if (const std::size_t slash = file_name.find_last_of("/\\"); slash != std::string_view::npos)
        file_name = file_name.substr(slash + 1);
    file_name = trim_white_space(file_name);
    std::string kept;
    for (std::size_t at = 0; at < file_name.size();) {
        const auto [c, n] = decode(file_name, at);
        if (!is_control(c)) {
            if (kept.size() + n > 240) break;
            kept.append(file_name.substr(at, n));
        }
        at += n;
    }
    if (kept.empty() || kept == "." || kept == "..") return "attachment";
    return kept;
}

Status write_saved_attachment(const std::filesystem::path& destination, std::string_view bytes) {
    namespace fs = std::filesystem;
    // The size check comes first, so the destination is never inspected for an oversized payload.
    if (bytes.size() > kMaxAttachmentBytes)
        return make_error("attachment exceeds the " + std::to_string(kMaxAttachmentBytes) + "-byte save limit");
    std::error_code ec;
    // Not followed: a link there could point anywhere the user can write.
    const fs::file_status status = fs::symlink_status(destination, ec);
    // A destination that does not exist yet is accepted, since the write creates it; any other
    // inspection error refuses.
    if (ec && status.type() != fs::file_type::not_found)
        return make_error("couldn\u2019t inspect selected destination: " + ec.message());
    if (status.type() == fs::file_type::symlink) return make_error("refusing to overwrite a symbolic-link destination");
    if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
        return make_error("selected destination is not a regular file");
    const fs::path parent = destination.parent_path();
    // A bare file name has no parent path and is refused rather than resolved against the working
    // directory.
    if (parent.empty()) return make_error("selected destination has no parent folder");
    const fs::file_status folder = fs::status(parent, ec);
    if (ec) return make_error("couldn\u2019t inspect selected folder: " + ec.message());
    if (folder.type() != fs::file_type::directory) return make_error("selected destination is outside a regular folder");
    // Only after every check passes is the write handed to write_file_atomic, whose status is
    // returned as is.
    return services::write_file_atomic(destination, bytes);
}

}  // namespace mail::app
