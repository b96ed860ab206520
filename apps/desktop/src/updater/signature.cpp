/*
 * Verifies an Ed25519 signature through OpenSSL, over a text rebuilt from the version and the
 * package's hash. Key and signature arrive as base64, and each must decode to its exact byte
 * length before OpenSSL sees it. The key check and the verification share one key loader, so both
 * apply the same rules to a key. No state is kept between calls.
 */
#include "updater/signature.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <memory>

#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::desktop::updater {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

// unique_ptr runs its deleter only on a non-null pointer, so a failed OpenSSL allocation needs no
// special case and early returns release what was made.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::unique_ptr<EVP_PKEY, KeyDeleter> load_key(std::string_view public_key) {
    const auto raw = contracts::text::decode_base64(public_key);
    if (!raw || raw->size() != kKeyBytes) return nullptr;
    // OpenSSL returns null when it refuses the bytes; callers see the same empty pointer as for
    // bad base64 or a wrong length.
    return std::unique_ptr<EVP_PKEY, KeyDeleter>(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw->data()), raw->size()));
}

}  // namespace

std::string signed_release_text(std::string_view version, std::span<const std::byte> package) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(package.data()), package.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "quillpost-release\n" + std::string(version) + "\n";
    // High nibble first: the byte 0xa7 becomes "a7". For version 1.2.3 the whole text is 18 + 6 +
    // 64 = 88 bytes.
    for (const unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

bool is_valid_public_key(std::string_view public_key) {
    return load_key(public_key) != nullptr;
}

std::expected<void, SignatureError> verify_release_signature(std::string_view public_key, std::string_view signature,
                                                             std::string_view version,
                                                             std::span<const std::byte> package) {
    const auto key = load_key(public_key);
    if (!key) return std::unexpected(SignatureError::BadKey);
    const auto raw = contracts::text::decode_base64(signature);
    if (!raw || raw->size() != kSignatureBytes) return std::unexpected(SignatureError::BadSignature);
    const std::string message = signed_release_text(version, package);
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so the digest argument has to be null; naming one would make
    // the initialisation fail.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::unexpected(SignatureError::BadKey);
    const int verified =
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // A mismatch gives 0 and other errors can give a negative value, so exactly 1 is the sole
    // success.
    if (verified != 1) return std::unexpected(SignatureError::BadSignature);
    return {};
}

}  // namespace quillpost::desktop::updater
