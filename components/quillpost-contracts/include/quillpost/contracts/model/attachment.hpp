#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// What is known of one attachment of a message or an event.
struct AttachmentMeta {
    std::string part_id;  // within its message or item
    std::optional<std::string> filename;
    std::string mime_type;
    std::uint64_t size = 0;                 // bytes
    std::optional<std::string> content_id;  // for inline images
    std::optional<Fingerprint> blob_ref;    // none while the bytes are not stored locally
    friend bool operator==(const AttachmentMeta&, const AttachmentMeta&) = default;
};
QUILLPOST_RECORD(AttachmentMeta, (part_id, filename, mime_type, size, content_id, blob_ref))
QUILLPOST_MODULE(AttachmentMeta, "quillpost_contracts::model")

}  // namespace quillpost::contracts
