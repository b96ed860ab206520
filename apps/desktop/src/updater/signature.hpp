#pragma once
// Release signatures: Ed25519 over the text "quillpost-release\n" + version + "\n" + the lower-case hex SHA-256 of
// the package, so a signature vouches for the package and for the version it was published as. The public key is
// the 32 raw key bytes in standard base64 (44 characters); the signature is the 64 signature bytes in base64.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillpost::desktop::updater {

enum class SignatureError {
    BadKey,        // the configured key is no Ed25519 public key
    BadSignature,  // malformed, or it does not verify for this version and package
};

[[nodiscard]] std::string signed_release_text(std::string_view version, std::span<const std::byte> package);

// Whether `public_key` is a usable key (checked when the updater is built, before anything is fetched).
[[nodiscard]] bool is_valid_public_key(std::string_view public_key);

[[nodiscard]] std::expected<void, SignatureError> verify_release_signature(std::string_view public_key,
                                                                           std::string_view signature,
                                                                           std::string_view version,
                                                                           std::span<const std::byte> package);

}  // namespace quillpost::desktop::updater
