#pragma once
// The shared records that the message formats read and produce.

#include <cstddef>
#include <span>
#include <string_view>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/attachment.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/importance.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/contracts/support/message_bytes.hpp"

namespace quillpost::mime {

// Raw message bytes as they came from a server or the store.
using RawBytes = std::span<const std::byte>;

inline RawBytes as_raw(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace quillpost::mime
