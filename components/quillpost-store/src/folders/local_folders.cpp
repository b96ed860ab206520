#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/folders/local_folders.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "local_ids.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "record_readers.hpp"
#include "records/account_records.hpp"
#include "row_mapping.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::Folder;
using contracts::LocalId;
using Changes = std::vector<StoreChange>;

constexpr std::string_view kLocalColour = "#185b94";

struct RoleFolder {
    std::string_view role;
    std::string_view name;
};
constexpr std::array<RoleFolder, 6> kLocalRoleFolders{{{"inbox", "Inbox"},
                                                       {"drafts", "Drafts"},
                                                       {"sent", "Sent"},
                                                       {"trash", "Trash"},
                                                       {"archive", "Archive"},
                                                       {"outbox", "Outbox"}}};

StoreChange folder_change(LocalId folder_id, LocalId account_id, ChangeAction action) {
    return StoreChange{.folder_id = folder_id,
                       .ids = {folder_id},
                       .account_id = account_id,
                       .action = action,
                       .kind = ChangeKind::Folders};
}

// SQLite's substr counts characters (Unicode scalar values) in text.
std::int64_t character_count(std::string_view text) {
    std::int64_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

[[nodiscard]] std::expected<std::optional<std::int64_t>, StoreError> path_in_use(sqlite3& db, LocalId account_id,
                                                                                 std::string_view path,
                                                                                 std::int64_t except_id) {
    auto found = query_optional_row(query_value<std::int64_t>(
        db, "SELECT id FROM folders WHERE account_id=?1 AND full_path=?2 AND id<>?3", {account_id, path, except_id}));
    if (!found) return sql_failure(std::move(found.error()));
    return *found;
}

}  // namespace

bool is_valid_folder_name(std::string_view name) noexcept {
    bool visible = false;
    for (std::size_t pos = 0; pos < name.size();) {
        auto cp = contracts::text::decode_utf8(name, pos);
        if (!cp || *cp == U'/' || contracts::text::is_control(*cp)) return false;
        if (!contracts::text::is_white_space(*cp)) visible = true;
    }
    return visible;
}

std::expected<Folder, StoreError> create_local_folder(Store& store, LocalId account_id, std::optional<LocalId> parent,
                                                      std::string_view name) {
    if (!is_valid_folder_name(name)) return std::unexpected(StoreError::invalid(texts::kFolderNameInvalid));
    auto created = write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<LocalId, StoreError> {
        std::string path(name);
        if (parent) {
            auto row = query_optional_row(query_first_row(
                db, "SELECT * FROM folders WHERE id=?1 AND account_id=?2", {*parent, account_id}, map_folder_row));
            if (!row) return sql_failure(std::move(row.error()));
            if (!*row) return std::unexpected(StoreError(store_error::NotFound{}));
            if ((*row)->is_virtual) return std::unexpected(StoreError::invalid(texts::kVirtualParentFolder));
            path = (*row)->full_path + "/" + path;
        }
        auto taken = path_in_use(db, account_id, path, 0);
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (*taken) return std::unexpected(StoreError::conflict(texts::kFolderExists));
        auto id = next_local_id(db, LocalIdKind::Folder);
        if (!id) return std::unexpected(std::move(id.error()));
        auto inserted = run_statement(
            db, "INSERT INTO folders(id,account_id,parent_id,name,full_path) VALUES(?1,?2,?3,?4,?5)",
            {*id, account_id, parent, name, path});
        if (!inserted) return sql_failure(std::move(inserted.error()));
        auto remote = run_statement(db, "UPDATE folders SET remote_id=?1 WHERE id=?2",
                                    {std::to_string(id->value()), *id});
        if (!remote) return sql_failure(std::move(remote.error()));
        changes.push_back(folder_change(*id, account_id, ChangeAction::Changed));
        return *id;
    });
    if (!created) return std::unexpected(std::move(created.error()));
    return get_folder_record(store, *created);
}

std::expected<void, StoreError> rename_local_folder(Store& store, LocalId folder_id, std::string_view name) {
    if (!is_valid_folder_name(name)) return std::unexpected(StoreError::invalid(texts::kFolderNameInvalid));
    auto folder = get_folder_record(store, folder_id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (folder->role) return std::unexpected(StoreError::conflict(texts::kRoleFolderRename));
    const std::string& old_path = folder->full_path;
    const auto slash = old_path.rfind('/');
    const std::string new_path =
        slash == std::string::npos ? std::string(name) : old_path.substr(0, slash) + "/" + std::string(name);
    return write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<void, StoreError> {
        auto taken = path_in_use(db, folder->account_id, new_path, folder_id.value());
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (*taken) return std::unexpected(StoreError::conflict(texts::kFolderExists));
        const std::int64_t tail_start = character_count(old_path) + 1;
        auto descendants = run_statement(db,
                                         "UPDATE folders SET full_path=?1 || substr(full_path,?2) WHERE account_id=?3 "
                                         "AND substr(full_path,1,?4)=?5",
                                         {new_path, tail_start, folder->account_id, tail_start, old_path + "/"});
        if (!descendants) return sql_failure(std::move(descendants.error()));
        auto renamed =
            run_statement(db, "UPDATE folders SET name=?1,full_path=?2 WHERE id=?3", {name, new_path, folder_id});
        if (!renamed) return sql_failure(std::move(renamed.error()));
        changes.push_back(folder_change(folder_id, folder->account_id, ChangeAction::Changed));
        return {};
    });
}

std::expected<void, StoreError> delete_local_folder(Store& store, LocalId folder_id) {
    auto folder = get_folder_record(store, folder_id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (folder->role) return std::unexpected(StoreError::conflict(contracts::kRoleFolderDelete));
    return write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<void, StoreError> {
        if (auto sealed = allocate_local_ids(db, LocalIdKind::Folder, 0); !sealed) {
            return std::unexpected(std::move(sealed.error()));
        }
        auto deleted = run_statement(db,
                                     "DELETE FROM folders WHERE id=?1 AND NOT EXISTS(SELECT 1 FROM messages WHERE "
                                     "folder_id=?1) AND NOT EXISTS(SELECT 1 FROM folders WHERE parent_id=?1)",
                                     {folder_id});
        if (!deleted) return sql_failure(std::move(deleted.error()));
        if (*deleted == 0) return std::unexpected(StoreError::conflict(texts::kFolderNotEmpty));
        changes.push_back(folder_change(folder_id, folder->account_id, ChangeAction::Removed));
        return {};
    });
}

std::expected<LocalId, StoreError> ensure_local_account(Store& store, const contracts::CapabilitySet& capabilities) {
    return write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<LocalId, StoreError> {
        auto found = query_optional_row(query_value<std::int64_t>(db, "SELECT id FROM accounts WHERE kind='local'", {}));
        if (!found) return sql_failure(std::move(found.error()));
        if (*found) {
            if (**found < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
            return LocalId(**found);  // nothing written, nothing announced
        }
        auto inserted = run_statement(
            db,
            "INSERT INTO accounts(kind,display_name,email,colour,settings_json,capabilities_json,status,created_at) "
            "VALUES('local','Local Folders','','#185b94','{}',?1,'connected',unixepoch())",
            {records::serialize_capability_set(capabilities)});
        if (!inserted) return sql_failure(std::move(inserted.error()));
        auto row_id = query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
        if (!row_id) return sql_failure(std::move(row_id.error()));
        if (*row_id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
        const LocalId account_id(*row_id);
        for (const auto& folder : kLocalRoleFolders) {
            auto id = allocate_local_ids(db, LocalIdKind::Folder, 1);
            if (!id) return std::unexpected(std::move(id.error()));
            if (*id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
            auto row = run_statement(
                db, "INSERT INTO folders(id,account_id,name,full_path,role,remote_id) VALUES(?1,?2,?3,?3,?4,?4)",
                {*id, account_id, folder.name, folder.role});
            if (!row) return sql_failure(std::move(row.error()));
        }
        auto calendar = run_statement(db,
                                      "INSERT INTO calendars(account_id,name,colour,remote_id,is_default) "
                                      "VALUES(?1,'Calendar',?2,'calendar',1)",
                                      {account_id, kLocalColour});
        if (!calendar) return sql_failure(std::move(calendar.error()));
        auto book = run_statement(db,
                                  "INSERT INTO addressbooks(account_id,name,remote_id,is_default) "
                                  "VALUES(?1,'Contacts','contacts',1)",
                                  {account_id});
        if (!book) return sql_failure(std::move(book.error()));
        changes.push_back(StoreChange{.folder_id = std::nullopt,
                                      .ids = {account_id},
                                      .account_id = account_id,
                                      .action = ChangeAction::Changed,
                                      .kind = ChangeKind::Accounts});
        return account_id;
    });
}

std::expected<LocalId, StoreError> ensure_outbox_folder(sqlite3& db, LocalId account_id) {
    auto found = query_optional_row(query_first_row(
        db, "SELECT id FROM folders WHERE account_id=?1 AND role='outbox' AND is_virtual=1", {account_id},
        [](const Row& row) { return read_local_id(row, 0); }));
    if (!found) return sql_failure(std::move(found.error()));
    if (*found) return **found;
    auto id = allocate_local_ids(db, LocalIdKind::Folder, 1);
    if (!id) return std::unexpected(std::move(id.error()));
    if (*id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    auto inserted = run_statement(db,
                                  "INSERT INTO folders(id,account_id,name,full_path,role,is_virtual) "
                                  "VALUES(?1,?2,'Outbox','Outbox','outbox',1)",
                                  {*id, account_id});
    if (!inserted) return sql_failure(std::move(inserted.error()));
    return LocalId(*id);
}

}  // namespace quillpost::store
