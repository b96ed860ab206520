/*
 * Gives the command sources a common shape for filling one CommandRegistry: each function takes
 * the registry by reference, adds its handlers and answers whether all of them were accepted. A
 * false answer does not tell which name was refused, and it undoes nothing that was already added.
 * The registry takes a name only once, so two subjects must not claim the same one. Including this
 * header in the defining sources lets them see the declaration they have to match.
 */
#pragma once
// One registration function per subject; each lives in its own file beside this one and adds that subject's
// commands. register_all_commands (all_commands.cpp) calls every one.

#include "quillpost/ipc/command_registry.hpp"

namespace quillpost::ipc::commands {

// [[nodiscard]] here and below asks the compiler to warn when a caller drops the result, which is
// the only sign these functions give of a refused command.
[[nodiscard]] bool register_unified_count_commands(CommandRegistry& registry);
[[nodiscard]] bool register_folder_transfer_commands(CommandRegistry& registry);
[[nodiscard]] bool register_calendar_commands(CommandRegistry& registry);
[[nodiscard]] bool register_event_commands(CommandRegistry& registry);
// Serves both "events." and "tasks." reminder names, so a prefix alone does not tell which
// function registers a command: "tasks.list" comes from register_task_commands.
[[nodiscard]] bool register_reminder_commands(CommandRegistry& registry);
[[nodiscard]] bool register_contact_commands(CommandRegistry& registry);
[[nodiscard]] bool register_task_commands(CommandRegistry& registry);
[[nodiscard]] bool register_note_commands(CommandRegistry& registry);
[[nodiscard]] bool register_microsoft_sign_in_commands(CommandRegistry& registry);
[[nodiscard]] bool register_google_sign_in_commands(CommandRegistry& registry);
[[nodiscard]] bool register_message_list_commands(CommandRegistry& registry);
[[nodiscard]] bool register_message_action_commands(CommandRegistry& registry);
[[nodiscard]] bool register_message_download_commands(CommandRegistry& registry);
[[nodiscard]] bool register_remote_image_commands(CommandRegistry& registry);
[[nodiscard]] bool register_message_file_commands(CommandRegistry& registry);
[[nodiscard]] bool register_folder_commands(CommandRegistry& registry);
[[nodiscard]] bool register_message_part_commands(CommandRegistry& registry);
[[nodiscard]] bool register_message_move_commands(CommandRegistry& registry);
[[nodiscard]] bool register_compose_commands(CommandRegistry& registry);
[[nodiscard]] bool register_draft_commands(CommandRegistry& registry);
[[nodiscard]] bool register_invitation_commands(CommandRegistry& registry);
[[nodiscard]] bool register_recurrence_commands(CommandRegistry& registry);
[[nodiscard]] bool register_ai_commands(CommandRegistry& registry);
[[nodiscard]] bool register_account_discovery_commands(CommandRegistry& registry);
[[nodiscard]] bool register_account_setup_commands(CommandRegistry& registry);
[[nodiscard]] bool register_account_commands(CommandRegistry& registry);
[[nodiscard]] bool register_sync_commands(CommandRegistry& registry);
// Also covers the "storage." and "configuration." names.
[[nodiscard]] bool register_settings_commands(CommandRegistry& registry);
[[nodiscard]] bool register_profile_commands(CommandRegistry& registry);
[[nodiscard]] bool register_job_commands(CommandRegistry& registry);
[[nodiscard]] bool register_drive_commands(CommandRegistry& registry);
[[nodiscard]] bool register_automatic_reply_commands(CommandRegistry& registry);
[[nodiscard]] bool register_unavailable_commands(CommandRegistry& registry);

}  // namespace quillpost::ipc::commands
