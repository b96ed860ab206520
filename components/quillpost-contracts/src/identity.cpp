/*
 * Parses local ids from text, turns SHA-256 fingerprints into hex and back, and builds the entry
 * name for a shared account's sign-in. The name brings the parts together: kind, email and
 * endpoints are written as one JSON text, that text is hashed, and the hash goes into the name as
 * 64 hex digits. The functions keep no state between calls, and input they refuse comes back as an
 * error or an empty optional.
 */
#include "quillpost/contracts/identity.hpp"

#include <openssl/evp.h>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::contracts {

std::string LocalId::to_string() const {
    return std::to_string(value_);
}

std::expected<LocalId, Text> parse_local_id(std::string_view text) noexcept {
    if (text.empty()) return std::unexpected(kIdNotDigits);
    // The whole text is checked before any arithmetic, so a long number with a stray letter
    // reports kIdNotDigits and not kIdOutOfRange. Signs and spaces are refused here too; leading
    // zeros pass, so "007" reads as 7.
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected(kIdNotDigits);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes,
        // while a 6 lowers the bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::unexpected(kIdOutOfRange);
        value = value * 10 + digit;
    }
    // This range is what lets the cast below keep the value unchanged.
    if (value == 0 || value > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(kIdNotPositive);
    return LocalId(static_cast<std::int64_t>(value));
}

std::expected<LocalId, json::JsonError> parse_local_id_value(const JsonValue& value) {
    return json::read_json_value<LocalId>(value);
}

Fingerprint Fingerprint::of(std::span<const std::byte> content) {
    Fingerprint f;
    unsigned int length = 0;
    // SHA-256 of an in-memory buffer cannot fail short of memory exhaustion.
    EVP_Digest(content.data(), content.size(), f.bytes.data(), &length, EVP_sha256(), nullptr);
    return f;
}

Fingerprint Fingerprint::of(std::string_view content) {
    return of(std::as_bytes(std::span(content)));
}

std::string fingerprint_to_hex(const Fingerprint& fingerprint) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : fingerprint.bytes) {
        out += hex[b >> 4U];
        out += hex[b & 0xFU];
    }
    return out;
}

std::optional<Fingerprint> fingerprint_from_hex(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    // Upper-case digits give -1, so the accepted form is exactly the one fingerprint_to_hex
    // writes.
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    Fingerprint f;
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = nibble(hex[2 * i]);
        const int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        f.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return f;
}

std::expected<std::string, CoreError> shared_sign_in_entry_name(std::string_view shared_account_id,
                                                                std::string_view account_kind_json_name,
                                                                std::string_view email,
                                                                const std::map<std::string, std::string>& endpoints) {
    if (account_kind_json_name.empty())
        return std::unexpected(protocol_core_error(kCouldNotIdentifySharedAccount));
    // The exact bytes of this text decide the name: a change in order or punctuation gives another
    // hash, and an entry stored under the former name is no longer found. The map keeps its keys
    // sorted, so the order in which endpoints were inserted does not matter.
    std::string identity = "[";
    json::detail::write_string(identity, account_kind_json_name);
    identity += ',';
    json::detail::write_string(identity, email);
    identity += ',';
    json::detail::write_into(identity, endpoints);
    identity += ']';
    std::string name = "quillpost/account-";
    name += shared_account_id;
    name += '/';
    name += fingerprint_to_hex(Fingerprint::of(identity));
    name += "/password-v1";
    return name;
}

std::expected<std::string, CoreError> shared_sign_in_entry_name(std::string_view shared_account_id,
                                                                const AccountSettings& settings) {
    // A kind outside the enumeration has no JSON name, and so the identity text cannot be written.
    return shared_sign_in_entry_name(shared_account_id, json::enum_json_name(settings.kind), settings.email,
                                     settings.endpoints);
}

}  // namespace quillpost::contracts
