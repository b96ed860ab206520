#pragma once
// The shared configuration document that the user's devices exchange: a map of record keys to registers (revision
// and value), what a valid document holds, how two documents merge, and when one supersedes another; and the
// decoding of the shared account records in it, which decides whether another device's servers are safe to use.
// Pure: no database, no files.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

inline constexpr std::size_t kMaxSharedRecords = 4096;
inline constexpr std::size_t kMaxSharedAccountRecords = 256;
inline constexpr std::size_t kMaxSharedDocumentBytes = 2097152;
inline constexpr std::size_t kMaxLiveSharedProfiles = 64;

struct Snapshot {
    std::uint32_t version = 2;
    std::map<std::string, Register, std::less<>> records;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The document's compact JSON form: {"records":{key:{"counter":..,"device":..,"value":..}},"version":..}.
[[nodiscard]] std::expected<std::string, StoreError> encode_snapshot(const Snapshot& snapshot);
// A document read from its JSON form: an object of "version" and "records" only, each register an object of
// "counter", "device" and "value" only; anything else is Json. The rules of a valid document are not checked here.
[[nodiscard]] std::expected<Snapshot, StoreError> decode_snapshot(std::string_view text);

// The first broken rule of the document as an error; nothing when it is valid.
[[nodiscard]] std::expected<void, StoreError> validate_shared_configuration(const Snapshot& snapshot);

// Merges `incoming` into `local`: per key the newer register wins (greater counter, then greater device). The merge
// is built on a copy and the result validated before it replaces `local`, so a refused merge (an invalid incoming
// document, an account whose servers differ, two different values under one revision, an invalid result) leaves
// `local` exactly as it was.
[[nodiscard]] std::expected<void, StoreError> merge_configuration_records(Snapshot& local, const Snapshot& incoming);

// True when `a` holds every record of `records` at the same or a newer revision (the same revision with an equal
// value).
bool snapshot_supersedes(const Snapshot& a, const std::map<std::string, Register, std::less<>>& records);

// A shared account record decoded and checked: the six settings members and nothing else, sound field values, and
// servers reached over TLS only without credentials in their URLs (plain IMAP, POP3 and SMTP only where an IMAP or
// POP3 record allows them with "allow_unencrypted": "true").
[[nodiscard]] std::expected<contracts::AccountSettings, StoreError> decode_shared_account(
    const contracts::JsonValue& value);

// "kind", "email" and "endpoints" of the record; null for a missing member or a value that is not an object.
struct SharedAccountIdentity {
    contracts::JsonValue kind;
    contracts::JsonValue email;
    contracts::JsonValue endpoints;
    friend bool operator==(const SharedAccountIdentity&, const SharedAccountIdentity&) = default;
};
SharedAccountIdentity shared_account_identity(const contracts::JsonValue& value);

// A canonical version-4 UUID in lower case: the form of device ids and portable identities.
bool is_canonical_uuid_v4(std::string_view text) noexcept;

}  // namespace quillpost::store
