#pragma once
// The names of things: local row ids, content fingerprints and references to server-side copies.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/json/error.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::contracts {

struct CoreError;
struct AccountSettings;

// A row id of the local store: always 1..9223372036854775807 once it came through parse_local_id or the store.
// A default-constructed LocalId holds 0 and stands only for "not yet filled" while a record is being built.
class LocalId {
  public:
    constexpr LocalId() noexcept = default;
    // For ids taken from the store, whose row ids are positive by construction.
    constexpr explicit LocalId(std::int64_t value) noexcept : value_(value) {}

    [[nodiscard]] constexpr std::int64_t value() const noexcept { return value_; }
    // The decimal digits, without quotes.
    [[nodiscard]] std::string to_string() const;

    friend constexpr auto operator<=>(LocalId, LocalId) noexcept = default;

  private:
    std::int64_t value_ = 0;
};
QUILLPOST_MODULE(LocalId, "quillpost_contracts::identity")
QUILLPOST_DOC(LocalId, " SQLite row ID, represented as a decimal string across IPC.")

// The whole text, untrimmed. The error is one of the three texts of the id rules (kIdNotDigits, kIdOutOfRange,
// kIdNotPositive of texts.hpp).
[[nodiscard]] std::expected<LocalId, Text> parse_local_id(std::string_view text) noexcept;

// A LocalId from a parsed JSON value: a string (anything else is the wrong-type error), then the text rules,
// whose text becomes the error's.
[[nodiscard]] std::expected<LocalId, json::JsonError> parse_local_id_value(const JsonValue& value);

// The SHA-256 digest of some content.
struct Fingerprint {
    std::array<std::uint8_t, 32> bytes{};

    [[nodiscard]] static Fingerprint of(std::span<const std::byte> content);
    [[nodiscard]] static Fingerprint of(std::string_view content);

    friend constexpr auto operator<=>(const Fingerprint&, const Fingerprint&) = default;
};
QUILLPOST_MODULE(Fingerprint, "quillpost_contracts::identity")

// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string fingerprint_to_hex(const Fingerprint& fingerprint);
[[nodiscard]] std::optional<Fingerprint> fingerprint_from_hex(std::string_view hex);

// The server-side copy of a local object.
struct RemoteRef {
    LocalId account_id;
    std::string remote_id;
    std::optional<std::string> remote_rev;

    friend bool operator==(const RemoteRef&, const RemoteRef&) = default;
};
QUILLPOST_RECORD(RemoteRef, (account_id, remote_id, remote_rev))
QUILLPOST_MODULE(RemoteRef, "quillpost_contracts::identity")

// The credential-vault entry name of a shared account's password, from the shared account's identifier and the
// parts of its settings that identify it: the account kind's JSON name (for example "Imap"), its address and its
// endpoints. Display name, colour and sync window deliberately take no part.
[[nodiscard]] std::expected<std::string, CoreError> shared_sign_in_entry_name(
    std::string_view shared_account_id, std::string_view account_kind_json_name, std::string_view email,
    const std::map<std::string, std::string>& endpoints);
// The same name from the account's settings: their kind, email and endpoints.
[[nodiscard]] std::expected<std::string, CoreError> shared_sign_in_entry_name(std::string_view shared_account_id,
                                                                              const AccountSettings& settings);

}  // namespace quillpost::contracts

template <>
struct std::hash<quillpost::contracts::LocalId> {
    std::size_t operator()(quillpost::contracts::LocalId id) const noexcept {
        return std::hash<std::int64_t>{}(id.value());
    }
};

template <>
struct std::hash<quillpost::contracts::Fingerprint> {
    std::size_t operator()(const quillpost::contracts::Fingerprint& f) const noexcept {
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof(std::size_t); ++i) h = (h << 8) | f.bytes[i];
        return h;
    }
};
