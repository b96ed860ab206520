// The changing operations of the provider: each is one of the Gmail write routines (deletion, moves and flags,
// drafts, sending, import, migration inventory), run for this provider.

#include "deletion.hpp"
#include "drafts.hpp"
#include "import.hpp"
#include "gmail_provider.hpp"
#include "send.hpp"
#include "writes_inventory.hpp"

namespace quillpost::gmail {

using contracts::ProviderResult;

// The cursor is handed on as given and no paging position is kept here, so the caller has to carry
// it from page to page. Like the methods below, this one takes no operation lock itself.
ProviderResult<contracts::InventoryPage> GmailProvider::migration_inventory(const contracts::RemoteRef& folder,
                                                                            const std::optional<std::string>& cursor,
                                                                            const contracts::CancelToken& cancel) {
    return gmail_migration_inventory(*this, folder, cursor, cancel);
}

// Fails at once without a request, whatever folders are passed. This agrees with
// gmail_capabilities, which sets mail_push to false; the two have to change together.
ProviderResult<std::unique_ptr<contracts::PushStream>> GmailProvider::open_push(std::span<const contracts::RemoteRef>,
                                                                                const contracts::CancelToken&) {
    return std::unexpected(gmail_push_refusal());
}

// One patch applies to the whole list, and success carries no outcome for single messages.
ProviderResult<void> GmailProvider::set_flags(std::span<const contracts::RemoteRef> messages,
                                              const contracts::FlagsPatch& patch,
                                              const contracts::CancelToken& cancel) {
    return gmail_set_flags(*this, messages, patch, cancel);
}

// The routine takes source and target before the messages, unlike this method. Both are of the
// same type, so swapping them would still compile and would reverse the move.
ProviderResult<void> GmailProvider::move_messages_from(std::span<const contracts::RemoteRef> messages,
                                                       const contracts::RemoteRef& source,
                                                       const contracts::RemoteRef& target,
                                                       const contracts::CancelToken& cancel) {
    auto moved = gmail_move_messages_from(*this, source, target, messages, cancel);
    // The routine's success value is dropped, because the interface reports only whether the move
    // succeeded.
    if (!moved) return std::unexpected(std::move(moved.error()));
    return {};
}

// The caller chooses here between Trash and permanent deletion; the two source deletions below
// leave no such choice.
ProviderResult<void> GmailProvider::delete_messages(std::span<const contracts::RemoteRef> messages, bool permanent,
                                                    const contracts::CancelToken& cancel) {
    return gmail_delete_messages(*this, messages, permanent, cancel);
}

// Drafts go through a routine of their own and, unlike delete_messages, offer no permanent switch.
ProviderResult<void> GmailProvider::delete_drafts(std::span<const contracts::RemoteRef> messages,
                                                  const contracts::CancelToken& cancel) {
    return gmail_delete_drafts(*this, messages, cancel);
}

// The source copies of a verified transfer go to Trash, where the user can still get them back.
ProviderResult<void> GmailProvider::delete_source_messages(std::span<const contracts::RemoteRef> messages,
                                                           const contracts::CancelToken& cancel) {
    // The constant false is what selects Trash. Passing true would ask for permanent deletion and
    // break the promise above.
    return gmail_delete_messages(*this, messages, false, cancel);
}

// The source copy of a verified transfer goes to Trash, where the user can still get it back.
ProviderResult<void> GmailProvider::delete_source_message(const contracts::RemoteRef& message,
                                                          const contracts::CancelToken& cancel) {
    // An array of one lets a single message take the same path as a list. It lives until the call
    // returns, so the span made from it must not be kept beyond that.
    const contracts::RemoteRef messages[] = {message};
    return gmail_delete_messages(*this, messages, false, cancel);
}

// An empty replaces means there is no earlier draft to take the place of. It is passed on
// unchanged, so the routine decides how the old draft is handled, and the reference it returns
// goes straight to the caller.
ProviderResult<contracts::RemoteRef> GmailProvider::save_draft(const contracts::RemoteRef& folder,
                                                               const contracts::MessageBytes& mime,
                                                               const std::optional<contracts::RemoteRef>& replaces,
                                                               const contracts::CancelToken& cancel) {
    return gmail_save_draft(*this, folder, mime, replaces, cancel);
}

// The unnamed flag is ignored, so either value leads to the same send. The envelope is passed
// beside the message bytes, not merged into them here.
ProviderResult<contracts::SendReceipt> GmailProvider::send_message(const contracts::MessageBytes& mime,
                                                                   const contracts::SmtpEnvelope& envelope, bool,
                                                                   const contracts::CancelToken& cancel) {
    return gmail_send_message(*this, mime, envelope, cancel);
}

// Backs the mail_import capability. The routine's ImportOutcome reaches the caller unchanged, so
// any distinction it makes between outcomes is kept.
ProviderResult<contracts::ImportOutcome> GmailProvider::import_message(const contracts::RemoteRef& folder,
                                                                       const contracts::ImportRequest& request,
                                                                       const contracts::CancelToken& cancel) {
    return gmail_import_message(*this, folder, request, cancel);
}

}  // namespace quillpost::gmail
