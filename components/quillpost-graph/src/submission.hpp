#pragma once
// Drafts and submissions keep receipts in the account's state, keyed by a digest of the exact MIME bytes, so that one
// content is uploaded or submitted at most once even when an answer is lost.

#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/support/message_bytes.hpp"

namespace quillpost::graph {

// "draft:" and the 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
[[nodiscard]] std::string draft_receipt_key(std::string_view mime);
// "submission:" and the same digest.
[[nodiscard]] std::string submission_receipt_key(std::string_view mime);

// Whether a text of the list holds a control character (U+0000 to U+001F, U+007F to U+009F).
[[nodiscard]] bool has_control_character(const std::vector<std::string>& texts);

// Largest draft the provider uploads.
inline constexpr std::size_t kMaxDraftBytes = 3000000;

}  // namespace quillpost::graph
