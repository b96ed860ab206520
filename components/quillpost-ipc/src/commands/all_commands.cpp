/*
 * Fills one registry with the application's commands by handing it to the registration function of
 * each subject in turn. Those functions bind their own command names and report success as a bool,
 * and the bools are folded into a single answer. A new subject has to be called from here as well
 * as declared, or this path leaves its commands unregistered.
 */
#include "commands/subjects.hpp"

namespace quillpost::ipc {

// Returns false if at least one subject failed, without telling which. Subjects registered before
// or after the failure are not taken back, so the caller must look at the result before using the
// registry.
bool register_all_commands(CommandRegistry& registry) {
    bool ok = true;
    // The call stands left of && so that it runs whatever ok holds. If calendars return false, ok
    // turns false, events are still registered, and true && false keeps it false to the end. With
    // ok written first, the first failure would skip the remaining subjects.
    ok = commands::register_unified_count_commands(registry) && ok;
    ok = commands::register_folder_transfer_commands(registry) && ok;
    ok = commands::register_calendar_commands(registry) && ok;
    ok = commands::register_event_commands(registry) && ok;
    ok = commands::register_reminder_commands(registry) && ok;
    ok = commands::register_contact_commands(registry) && ok;
    ok = commands::register_task_commands(registry) && ok;
    ok = commands::register_note_commands(registry) && ok;
    ok = commands::register_message_list_commands(registry) && ok;
    ok = commands::register_message_action_commands(registry) && ok;
    ok = commands::register_message_download_commands(registry) && ok;
    ok = commands::register_remote_image_commands(registry) && ok;
    ok = commands::register_message_file_commands(registry) && ok;
    ok = commands::register_folder_commands(registry) && ok;
    ok = commands::register_message_part_commands(registry) && ok;
    ok = commands::register_message_move_commands(registry) && ok;
    ok = commands::register_compose_commands(registry) && ok;
    ok = commands::register_draft_commands(registry) && ok;
    ok = commands::register_invitation_commands(registry) && ok;
    ok = commands::register_recurrence_commands(registry) && ok;
    ok = commands::register_ai_commands(registry) && ok;
    ok = commands::register_microsoft_sign_in_commands(registry) && ok;
    ok = commands::register_google_sign_in_commands(registry) && ok;
    ok = commands::register_account_discovery_commands(registry) && ok;
    ok = commands::register_account_setup_commands(registry) && ok;
    ok = commands::register_account_commands(registry) && ok;
    ok = commands::register_sync_commands(registry) && ok;
    ok = commands::register_settings_commands(registry) && ok;
    ok = commands::register_profile_commands(registry) && ok;
    ok = commands::register_job_commands(registry) && ok;
    ok = commands::register_drive_commands(registry) && ok;
    ok = commands::register_automatic_reply_commands(registry) && ok;
    ok = commands::register_unavailable_commands(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc
