#include "quillpost/ipc/command_table.hpp"

#include <algorithm>
#include <array>

namespace quillpost::ipc {

namespace {

constexpr CommandMode T = CommandMode::Task;
constexpr CommandMode I = CommandMode::Inline;

// Sorted by bytes; the build checks the order below.
constexpr std::array<CommandEntry, kCommandCount> kTable{{
    {"accounts.add", T},
    {"accounts.cancel_setup", I},
    {"accounts.cancel_transfers_and_remove", T},
    {"accounts.google_authorize_deletion", T},
    {"accounts.google_availability", T},
    {"accounts.google_sign_in", T},
    {"accounts.icloud_settings", T},
    {"accounts.list", T},
    {"accounts.microsoft_availability", T},
    {"accounts.microsoft_sign_in", T},
    {"accounts.oauth_start", T},
    {"accounts.probe", T},
    {"accounts.probe_exchange", T},
    {"accounts.probe_workspace", T},
    {"accounts.reconnect", T},
    {"accounts.remove", T},
    {"accounts.set_signature", T},
    {"accounts.setup", T},
    {"accounts.statistics", T},
    {"accounts.update", T},
    {"addressbooks.list", T},
    {"agents_audit", T},
    {"agents_connection", T},
    {"agents_create_grant", T},
    {"agents_delete_grant", T},
    {"agents_review_approval", T},
    {"agents_revoke_grant", T},
    {"agents_rotate_token", T},
    {"agents_status", T},
    {"agents_update_grant", T},
    {"ai.activate", T},
    {"ai.assistant_execute", T},
    {"ai.assistant_plan", T},
    {"ai.assistant_rules", T},
    {"ai.assistant_select_account", T},
    {"ai.assistant_update_content", T},
    {"ai.assistant_update_rules", T},
    {"ai.choice", T},
    {"ai.compose_instruction", T},
    {"ai.deactivate", T},
    {"ai.download_cancel", T},
    {"ai.download_pause", T},
    {"ai.download_resume", T},
    {"ai.reminder_claim", T},
    {"ai.rewrite_selection", T},
    {"ai.status", T},
    {"app.open_external", T},
    {"app.reveal_log", T},
    {"calendars.list", T},
    {"calendars.palette", T},
    {"calendars.set_colour", T},
    {"calendars.set_visible", T},
    {"categories.delete", T},
    {"categories.list", T},
    {"categories.save", T},
    {"commands.served", I},
    {"compose.accounts", T},
    {"compose.attach", T},
    {"compose.attach_inline", T},
    {"compose.autocomplete", T},
    {"compose.discard", T},
    {"compose.images", T},
    {"compose.new", T},
    {"compose.save", T},
    {"compose.send", T},
    {"compose.thread_history", T},
    {"configuration.configure", T},
    {"configuration.status", T},
    {"configuration.sync_now", T},
    {"contacts.copy", T},
    {"contacts.delete", T},
    {"contacts.directory_search", T},
    {"contacts.get", T},
    {"contacts.list", T},
    {"contacts.move", T},
    {"contacts.upsert", T},
    {"drive.attach_copy", T},
    {"drive.children", T},
    {"drive.confirm_host", T},
    {"drive.create_link", T},
    {"drive.open_item", T},
    {"drive.recent_folders", T},
    {"drive.save_messages", T},
    {"drive.search", T},
    {"drive.set_url", T},
    {"drive.spaces", T},
    {"drive.start_link", T},
    {"drive.status", T},
    {"drive.unlink", T},
    {"events.add_meet", T},
    {"events.copy", T},
    {"events.delete", T},
    {"events.freebusy", T},
    {"events.get", T},
    {"events.move", T},
    {"events.new_meet_link", T},
    {"events.range", T},
    {"events.recurrence_from_options", I},
    {"events.reminder_dismiss", T},
    {"events.reminder_snooze", T},
    {"events.reminders_due", T},
    {"events.respond", T},
    {"events.upsert", T},
    {"folders.copy_to_account", T},
    {"folders.create", T},
    {"folders.delete", T},
    {"folders.empty", T},
    {"folders.mark_all_read", T},
    {"folders.move_to_account", T},
    {"folders.rename", T},
    {"folders.set_shared_sync", T},
    {"folders.tree", T},
    {"jobs.cancel", T},
    {"jobs.get", T},
    {"jobs.list", T},
    {"jobs.pause", T},
    {"jobs.resume", T},
    {"jobs.retry_failed", T},
    {"mail.download_policy", T},
    {"mail.set_download_policy", T},
    {"messages.accept_invitation", T},
    {"messages.copy", T},
    {"messages.count", T},
    {"messages.delete", T},
    {"messages.download", T},
    {"messages.export_eml", T},
    {"messages.folder_counts", T},
    {"messages.get", T},
    {"messages.import_files", T},
    {"messages.invitation", T},
    {"messages.list", T},
    {"messages.load_images", T},
    {"messages.mark_not_junk", T},
    {"messages.move", T},
    {"messages.open_part", T},
    {"messages.page", T},
    {"messages.part", T},
    {"messages.save_parts", T},
    {"messages.search", T},
    {"messages.set_categories", T},
    {"messages.set_flags", T},
    {"messages.set_followup", T},
    {"messages.unread_count", T},
    {"notes.delete", T},
    {"notes.get", T},
    {"notes.list", T},
    {"notes.upsert", T},
    {"notes.versions", T},
    {"oof.get", T},
    {"oof.set", T},
    {"ossearch.rebuild", T},
    {"ossearch.status", T},
    {"outbox.discard", T},
    {"outbox.get", T},
    {"outbox.reopen", T},
    {"outbox.retry", T},
    {"profiles.delete", T},
    {"profiles.get", T},
    {"profiles.reorder", T},
    {"profiles.save", T},
    {"profiles.select", T},
    {"quicksteps.list", T},
    {"quicksteps.run", T},
    {"quicksteps.save", T},
    {"rules.delete", T},
    {"rules.list", T},
    {"rules.run_now", T},
    {"rules.save", T},
    {"settings.get", T},
    {"settings.set", T},
    {"storage.set_cache_limit", T},
    {"storage.status", T},
    {"sync.now", T},
    {"sync.status", T},
    {"tasklists.list", T},
    {"tasks.delete", T},
    {"tasks.get", T},
    {"tasks.list", T},
    {"tasks.reminder_dismiss", T},
    {"tasks.reminder_snooze", T},
    {"tasks.reminders_due", T},
    {"tasks.upsert", T},
}};

constexpr bool sorted_and_unique() {
    for (std::size_t i = 1; i < kTable.size(); ++i)
        if (!(kTable[i - 1].name < kTable[i].name)) return false;
    return true;
}
static_assert(sorted_and_unique(), "the command table must be sorted and free of repeats");

}  // namespace

std::span<const CommandEntry> command_table() noexcept {
    return kTable;
}

std::optional<std::size_t> find_command(std::string_view name) noexcept {
    if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return std::nullopt;
    const auto* found =
        std::lower_bound(kTable.begin(), kTable.end(), name,
                         [](const CommandEntry& entry, std::string_view wanted) { return entry.name < wanted; });
    if (found == kTable.end() || found->name != name) return std::nullopt;
    return static_cast<std::size_t>(found - kTable.begin());
}

std::string command_label(std::string_view name) {
    if (name.starts_with("agents_")) return std::string(name);
    std::string label;
    label.reserve(name.size() + 2);
    label += '"';
    label += name;
    label += '"';
    return label;
}

}  // namespace quillpost::ipc
