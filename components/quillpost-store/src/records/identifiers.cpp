/*
 * Moves a JMAP account's stored folder and message identifiers to the j1 form once its server
 * folder list shows that form. The upgrade finds a qualifying folder, takes the account identifier
 * out of it, and confirms that unprefixed folder identifiers exist and that no local operations or
 * jobs are unfinished. Only then does it build the prefix and run the two table updates, so a
 * refusal leaves nothing written.
 */
#include "records/identifiers.hpp"

#include <cstdint>

#include "lookups/accounts.hpp"
#include "lookups/jobs.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::records {

// The length counts the account identifier's bytes, so the identifier may itself contain colons.
// For "j1:3:a:b:x" the digits are "3", the text after them is "a:b:x", its byte 3 is a colon, and
// the result is "a:b".
std::optional<std::string_view> parse_j1_prefixed_number(std::string_view text) noexcept {
    constexpr std::string_view kPrefix = "j1:";
    if (!text.starts_with(kPrefix)) return std::nullopt;
    std::string_view rest = text.substr(kPrefix.size());
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view digits = rest.substr(0, colon);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t length = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, so a long run of digits is rejected rather than
        // wrapping to a small length.
        if (length > (UINT64_MAX - digit) / 10) return std::nullopt;
        length = length * 10 + digit;
    }
    if (length == 0) return std::nullopt;
    const std::string_view after = rest.substr(colon + 1);
    // At the largest 64-bit length, length + 1 wraps to 0 and the first test lets it through, so
    // the second comparison is what keeps the index below in range.
    if (after.size() < length + 1 || length > after.size()) return std::nullopt;
    if (after[length] != ':') return std::nullopt;
    return after.substr(0, length);
}

std::string j1_upgrade_prefix(std::string_view jmap_account_id) {
    std::string prefix = "j1:";
    prefix += std::to_string(jmap_account_id.size());
    prefix += ':';
    prefix += jmap_account_id;
    prefix += ':';
    return prefix;
}

const contracts::Folder* find_j1_server_folder(std::span<const contracts::Folder> server_folders) noexcept {
    for (const contracts::Folder& folder : server_folders) {
        if (folder.is_shared) continue;
        if (parse_j1_prefixed_number(folder.remote.remote_id)) return &folder;
    }
    return nullptr;
}

// With a j1 prefix, a second run changes nothing, because rewritten rows no longer match. If the
// message update fails, the folder update is left for the caller's rollback.
std::expected<void, SqlError> prefix_unupgraded_identifiers(sqlite3& db, LocalId account_id, std::string_view prefix) {
    // LIKE ignores ASCII case, so an identifier beginning with "J1:" counts as upgraded and is never prefixed twice.
    auto folders = run_statement(db,
                                 "UPDATE folders SET remote_id=?2||remote_id,sync_token=NULL WHERE account_id=?1 AND "
                                 "is_virtual=0 AND remote_id IS NOT NULL AND remote_id NOT LIKE 'j1:%'",
                                 {account_id, prefix});
    if (!folders) return std::unexpected(std::move(folders.error()));
    auto messages = run_statement(db,
                                  "UPDATE messages SET remote_id=?2||remote_id WHERE account_id=?1 AND remote_id IS "
                                  "NOT NULL AND remote_id NOT LIKE 'j1:%'",
                                  {account_id, prefix});
    if (!messages) return std::unexpected(std::move(messages.error()));
    return {};
}

std::expected<bool, StoreError> upgrade_jmap_identifiers(sqlite3& db, LocalId account_id,
                                                         std::span<const contracts::Folder> server_folders) {
    const contracts::Folder* found = find_j1_server_folder(server_folders);
    if (!found) return false;
    // Has a value because the search accepted this folder with the same parse. The view points
    // into the caller's folder list, which must outlive its use below.
    const std::optional<std::string_view> jmap_account = parse_j1_prefixed_number(found->remote.remote_id);
    auto unprefixed = account_has_unprefixed_folder_ids(db, account_id);
    if (!unprefixed) return std::unexpected(StoreError(std::move(unprefixed.error())));
    if (!*unprefixed) return false;
    auto unfinished = account_has_unfinished_local_ops(db, account_id);
    if (!unfinished) return std::unexpected(StoreError(std::move(unfinished.error())));
    if (*unfinished) return std::unexpected(StoreError::conflict(texts::kJmapUpgradePendingWork));
    auto active = account_has_unfinished_jobs(db, account_id);
    if (!active) return std::unexpected(StoreError(std::move(active.error())));
    if (*active) return std::unexpected(StoreError::conflict(texts::kJmapUpgradePendingWork));
    auto rewritten = prefix_unupgraded_identifiers(db, account_id, j1_upgrade_prefix(*jmap_account));
    if (!rewritten) return std::unexpected(StoreError(std::move(rewritten.error())));
    return true;
}

}  // namespace quillpost::store::records
