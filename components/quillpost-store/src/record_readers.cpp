#include "record_readers.hpp"

#include <algorithm>

#include "quillpost/contracts/core_error.hpp"
#include "remote_items.hpp"
#include "row_mapping.hpp"

// Reads one column into `name`, or returns the failure from the enclosing reader.
#define QUILLPOST_READ(name, expression) \
    auto name = (expression);            \
    if (!name) return std::unexpected(std::move(name.error()))

namespace quillpost::store {

using namespace contracts;

std::expected<Folder, SqlError> map_folder_row(const Row& row) {
    Folder folder;
    QUILLPOST_READ(id, read_local_id(row, "id"));
    QUILLPOST_READ(account, read_local_id(row, "account_id"));
    QUILLPOST_READ(role_text, read_column<std::optional<std::string>>(row, "role"));
    QUILLPOST_READ(parent, read_optional_local_id(row, "parent_id"));
    QUILLPOST_READ(name, read_column<std::string>(row, "name"));
    QUILLPOST_READ(full_path, read_column<std::string>(row, "full_path"));
    // The role is decoded only now, so that a missing name is reported before an unknown role.
    if (*role_text) {
        QUILLPOST_READ(role, decode_store_enum<FolderRole>(**role_text));
        folder.role = *role;
    }
    QUILLPOST_READ(shared_role, read_optional_store_enum<FolderRole>(row, "shared_role"));
    QUILLPOST_READ(owner, read_column<std::optional<std::string>>(row, "owner"));
    folder.id = *id;
    folder.account_id = *account;
    folder.parent_id = *parent;
    folder.name = std::move(*name);
    folder.full_path = std::move(*full_path);
    folder.shared_role = *shared_role;
    folder.owner = std::move(*owner);
    const std::pair<const char*, bool Folder::*> flags[] = {
        {"is_shared", &Folder::is_shared},
        {"can_write", &Folder::can_write},
        {"can_mark_seen", &Folder::can_mark_seen},
        {"can_mark_keywords", &Folder::can_mark_keywords},
        {"can_add_items", &Folder::can_add_items},
        {"can_submit", &Folder::can_submit},
        {"can_remove_items", &Folder::can_remove_items},
        {"can_create_child", &Folder::can_create_child},
        {"can_rename", &Folder::can_rename},
        {"can_delete", &Folder::can_delete},
    };
    for (const auto& [column, field] : flags) {
        QUILLPOST_READ(flag, read_column<bool>(row, column));
        folder.*field = *flag;
    }
    QUILLPOST_READ(remote_id, read_column<std::optional<std::string>>(row, "remote_id"));
    QUILLPOST_READ(remote_rev, read_column<std::optional<std::string>>(row, "remote_rev"));
    QUILLPOST_READ(sync_token, read_column<std::optional<std::string>>(row, "sync_token"));
    QUILLPOST_READ(total, read_column<std::uint32_t>(row, "total_count"));
    QUILLPOST_READ(unread, read_column<std::uint32_t>(row, "unread_count"));
    QUILLPOST_READ(subscribed, read_column<bool>(row, "is_subscribed"));
    QUILLPOST_READ(is_virtual, read_column<bool>(row, "is_virtual"));
    folder.remote = RemoteRef{*account, remote_id->value_or(id->to_string()), std::move(*remote_rev)};
    folder.sync_token = std::move(*sync_token);
    folder.counts = FolderCounts{*total, *unread};
    folder.is_subscribed = *subscribed;
    folder.is_virtual = *is_virtual;
    return folder;
}

std::expected<Job, SqlError> map_job_row(const Row& row) {
    QUILLPOST_READ(id, read_local_id(row, "id"));
    QUILLPOST_READ(kind, read_json_column<JobKind>(row, "kind"));
    QUILLPOST_READ(source, read_json_column<Scope>(row, "source_json"));
    QUILLPOST_READ(target, read_json_column<Scope>(row, "target_json"));
    QUILLPOST_READ(options, read_json_column<JsonValue>(row, "options_json"));
    QUILLPOST_READ(state, read_store_enum<JobState>(row, "state"));
    QUILLPOST_READ(created, read_instant(row, "created_at"));
    QUILLPOST_READ(updated, read_instant(row, "updated_at"));
    JobProgress progress;
    const std::pair<const char*, std::uint32_t JobProgress::*> counters[] = {
        {"total", &JobProgress::total},
        {"done", &JobProgress::done},
        {"failed", &JobProgress::failed},
        {"skipped", &JobProgress::skipped},
    };
    for (const auto& [column, field] : counters) {
        QUILLPOST_READ(count, read_column<std::uint32_t>(row, column));
        progress.*field = *count;
    }
    QUILLPOST_READ(error, read_column<std::optional<std::string>>(row, "error"));
    Job job{*id,    *kind,    std::move(*source), std::move(*target), std::move(*options),
            *state, *created, *updated,           progress,           std::nullopt};
    if (*error) {
        // The column keeps a catalogued text with its id beside its English (contracts::text_column).
        const contracts::UserText text = contracts::text_from_column(std::move(**error));
        job.error = text.english();
        job.error_text = text.id();
        job.error_args = contracts::text_args(text);
    }
    return job;
}

std::expected<Calendar, SqlError> map_calendar_row(const Row& row) {
    QUILLPOST_READ(account, read_local_id(row, "account_id"));
    QUILLPOST_READ(id, read_local_id(row, "id"));
    QUILLPOST_READ(name, read_column<std::string>(row, "name"));
    QUILLPOST_READ(colour, read_column<std::string>(row, "colour"));
    QUILLPOST_READ(remote_id, read_column<std::string>(row, "remote_id"));
    QUILLPOST_READ(remote_rev, read_column<std::optional<std::string>>(row, "remote_rev"));
    QUILLPOST_READ(sync_token, read_column<std::optional<std::string>>(row, "sync_token"));
    QUILLPOST_READ(is_default, read_column<bool>(row, "is_default"));
    QUILLPOST_READ(can_write, read_column<bool>(row, "can_write"));
    QUILLPOST_READ(is_shared, read_column<bool>(row, "is_shared"));
    QUILLPOST_READ(owner, read_column<std::optional<std::string>>(row, "owner"));
    return Calendar{*id,
                    *account,
                    std::move(*name),
                    std::move(*colour),
                    RemoteRef{*account, std::move(*remote_id), std::move(*remote_rev)},
                    std::move(*sync_token),
                    *is_default,
                    *can_write,
                    *is_shared,
                    std::move(*owner)};
}

std::expected<std::pair<Calendar, bool>, SqlError> map_calendar_view_row(const Row& row) {
    QUILLPOST_READ(calendar, map_calendar_row(row));
    QUILLPOST_READ(visible, read_column<bool>(row, "is_visible"));
    return std::pair<Calendar, bool>(std::move(*calendar), *visible);
}

std::expected<AddressBook, SqlError> map_addressbook_row(const Row& row, LocalId account_id) {
    QUILLPOST_READ(id, read_local_id(row, "id"));
    QUILLPOST_READ(name, read_column<std::string>(row, "name"));
    QUILLPOST_READ(remote_id, read_column<std::string>(row, "remote_id"));
    QUILLPOST_READ(remote_rev, read_column<std::optional<std::string>>(row, "remote_rev"));
    QUILLPOST_READ(sync_token, read_column<std::optional<std::string>>(row, "sync_token"));
    QUILLPOST_READ(is_default, read_column<bool>(row, "is_default"));
    QUILLPOST_READ(can_write, read_column<bool>(row, "can_write"));
    QUILLPOST_READ(kind, read_column<std::string>(row, "kind"));
    return AddressBook{*id,
                       account_id,
                       std::move(*name),
                       RemoteRef{account_id, std::move(*remote_id), std::move(*remote_rev)},
                       std::move(*sync_token),
                       *is_default,
                       *can_write,
                       *kind == "directory" ? AddressBookKind::Directory : AddressBookKind::Personal};
}

std::expected<AccountProfile, SqlError> map_account_profile_row(const Row& row) {
    QUILLPOST_READ(id, read_local_id(row, 0));
    QUILLPOST_READ(name, row.get<std::string>(1));
    QUILLPOST_READ(icon, row.get<std::string>(2));
    QUILLPOST_READ(colour, row.get<std::string>(3));
    return AccountProfile{*id, std::move(*name), std::move(*icon), std::move(*colour), {}};
}

std::expected<std::pair<std::string, Register>, SqlError> map_configuration_record_row(const Row& row) {
    QUILLPOST_READ(key, row.get<std::string>(0));
    QUILLPOST_READ(counter, row.get<std::int64_t>(1));
    QUILLPOST_READ(device, row.get<std::string>(2));
    QUILLPOST_READ(value, read_json_column<JsonValue>(row, 3));
    return std::pair<std::string, Register>(std::move(*key), Register{*counter, std::move(*device), std::move(*value)});
}

std::expected<TransferJournalEntry, SqlError> TransferJournalReader::operator()(const Row& row) const {
    auto invalid = [](std::string reason) { return std::unexpected(SqlError{sql::InvalidQuery{std::move(reason)}}); };
    QUILLPOST_READ(seq, row.get<std::uint32_t>(0));
    if (*seq >= sources.size()) return invalid("journal sequence " + std::to_string(*seq) + " beyond the plan");
    TransferJournalEntry entry;
    entry.source = sources[*seq];
    QUILLPOST_READ(state, row.get<std::string>(1));
    entry.skipped = *state == "skipped";
    entry.failed = *state == "failed";
    QUILLPOST_READ(reason, row.get<std::optional<std::string>>(6));
    std::string step = *state;
    if (entry.skipped || entry.failed) {
        if (!*reason) return invalid("journal item ended without the step it stopped at");
        step = **reason;
    }
    static constexpr std::pair<std::string_view, JournalStep> steps[] = {
        {"pending", JournalStep::Pending},
        {"staged", JournalStep::Staged},
        {"imported", JournalStep::Imported},
        {"verified", JournalStep::Verified},
        {"source_deleted", JournalStep::SourceDeleted},
        {"done", JournalStep::Done},
    };
    const auto* found =
        std::find_if(std::begin(steps), std::end(steps), [&](const auto& s) { return s.first == step; });
    if (found == std::end(steps)) return invalid("unknown journal step " + step);
    entry.step = found->second;
    QUILLPOST_READ(digest, row.get<std::optional<Bytes>>(2));
    if (*digest) {
        QUILLPOST_READ(fingerprint, fingerprint_from_column(**digest));
        entry.destination_digest = *fingerprint;
    }
    QUILLPOST_READ(target, row.get<std::optional<std::string>>(3));
    if (*target) entry.destination = contracts::RemoteRef{destination_account, std::move(**target), std::nullopt};
    QUILLPOST_READ(attempts, row.get<std::uint32_t>(4));
    QUILLPOST_READ(last_error, row.get<std::optional<std::string>>(5));
    entry.attempts = *attempts;
    entry.last_error = std::move(*last_error);
    return entry;
}

}  // namespace quillpost::store
