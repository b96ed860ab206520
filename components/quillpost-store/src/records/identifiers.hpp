#pragma once
// Server identifiers of JMAP accounts in their "j1" form, and the one-time upgrade that brings an account's older
// (unprefixed) folder and message identifiers into it. LocalId, RemoteRef and digests inside stored JSON are the
// shared encoding's own forms (quillpost/contracts/json/encoding.hpp).

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store::records {

using contracts::LocalId;

// The JMAP account identifier of a text in the j1 form ("j1:", a decimal byte length L, ":", L bytes, ":", the
// object identifier), or none when the text is not in that form. The view points into `text`.
std::optional<std::string_view> parse_j1_prefixed_number(std::string_view text) noexcept;

// "j1:", the byte length of the JMAP account identifier, ":", the identifier, ":".
std::string j1_upgrade_prefix(std::string_view jmap_account_id);

// The first folder of a server folder list, in list order, that is not shared and whose server identifier is in
// the j1 form; null when there is none.
const contracts::Folder* find_j1_server_folder(std::span<const contracts::Folder> server_folders) noexcept;

// Runs on the writer connection inside the transaction that applies a server folder list, before any folder of
// the list is written. True when the account's identifiers were rewritten. While the account has unfinished mail
// work the upgrade is refused with Conflict, and the caller's rollback keeps every identifier as it was.
[[nodiscard]] std::expected<bool, StoreError> upgrade_jmap_identifiers(
    sqlite3& db, LocalId account_id, std::span<const contracts::Folder> server_folders);

// The two rewrites alone: every older identifier of the account's non-virtual folders (losing their sync token)
// and of its messages gets `prefix` in front of it.
[[nodiscard]] std::expected<void, SqlError> prefix_unupgraded_identifiers(sqlite3& db, LocalId account_id,
                                                                          std::string_view prefix);

}  // namespace quillpost::store::records
