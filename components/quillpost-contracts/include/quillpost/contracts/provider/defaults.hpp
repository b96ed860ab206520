#pragma once
// The default bodies of provider operations, for providers that leave an operation out.
//
// A default answers Unsupported with one of the capability texts below, answers a neutral value, or carries the
// operation out through a sibling operation of the same object and returns exactly what the sibling returns:
//   AccountProvider::server_host             no host
//   AccountProvider::verify_account          check_connection, then a copy of the given settings
//   MailProvider::source_identity            no identity
//   MailProvider::prepare_folder_rename      the folder's reference unchanged, remote_rev included
//   MailProvider::create_role_folder         Unsupported, kSynchronizeDraftsFolderFirst
//   MailProvider::rename_folder_prepared     Unsupported, kPreparedFolderRename
//   MailProvider::resume_folder_rename       nothing pending
//   MailProvider::delete_folder_permanently  Unsupported, kPermanentFolderDeletion
//   MailProvider::empty_trash_recursive      Unsupported, kRecursiveTrashEmptying
//   MailProvider::migration_inventory        Unsupported, kMailMigrationInventory
//   MailProvider::recent_inbox_preview       Unsupported, kRecentInboxPreview
//   MailProvider::sync_folder_bounded        Unsupported, kBoundedMailSynchronization
//   MailProvider::reconcile_account          no batch
//   MailProvider::move_messages_from         move_messages; the source is not used
//   MailProvider::delete_drafts              delete_messages, permanent
//   MailProvider::delete_source_message      delete_messages with the one message, permanent
//   MailProvider::delete_source_messages     delete_messages with the messages, permanent
//   MailProvider::import_messages            import_message for each in turn, up to the first failure; a repeat
//                                            claims nothing this call answered before it
//   MailProvider::send_never_began           false: the outcome of a failed send is unknown
//   MailProvider::fetch_raw_messages         fetch_raw_message for each in turn; NotFound and TooLarge go to the
//                                            sink, any other failure ends the batch as the call's result
//   MailProvider::fetch_sized_raw_messages   fetch_raw_messages; the sizes are not used
//   MailProvider::check_sources_unchanged    Unknown for each message; nothing is asked
//   MailProvider::prepare_flag_changes       nothing readied; nothing is asked
//   MailProvider::disown_stored_flags        nothing
//   MailProvider::fetch_summaries_by_ref     default_fetch_summaries_by_ref below
//   CalendarProvider::store_calendar_object  nothing stored
// "Unsupported" defaults fail every time and attempt nothing on the server; neutral defaults never fail.

#include <span>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::contracts {

// Auth with PermissionDenied: the answer to a reference of another account, given before any server request.
ProviderError foreign_reference_error();

// The placement of a message: every folder is first checked against the message's account (a folder of another
// account fails the call before anything is fetched), then the message's state is fetched, then each folder is
// asked for the one message. A folder is kept, with its revision unchanged, when a returned summary names both
// the message and that folder (account and remote id; revisions are not compared); each folder at most once, in
// the order given. Any failure of a sibling is returned unchanged and nothing collected is returned with it.
[[nodiscard]] ProviderResult<MessagePlacement> default_fetch_summaries_by_ref(MailProvider& provider,
                                                                              const RemoteRef& message,
                                                                              std::span<const RemoteRef> folders,
                                                                              const CancelToken& cancel);

}  // namespace quillpost::contracts
