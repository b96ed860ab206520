// Labels as the account's folders: listing, creating, renaming and deleting them, keywords as user labels, copies
// as one more label, and the entry of the mail synchronisation.

#include "labels.hpp"
#include "mail_sync.hpp"
#include "gmail_provider.hpp"
#include "readers.hpp"
#include "texts.hpp"

namespace quillpost::gmail {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

// One label listing feeds gmail_label_folders, and All Mail goes in last. A failure at any step
// returns the error alone, so a caller never gets a partial list it could take for deleted
// folders.
ProviderResult<std::vector<contracts::RemoteFolder>> GmailProvider::list_folders(const contracts::CancelToken& cancel) {
    auto labels = gmail_list_labels(*this, cancel);
    if (!labels) return std::unexpected(std::move(labels.error()));
    auto folders = gmail_label_folders(*this, *labels);
    if (!folders) return std::unexpected(std::move(folders.error()));
    // All Mail is no label in Gmail's listing, so a label object with the provider's own id
    // "quillpost:all" is made up here and sent through the same reader as a listed label.
    auto all_mail = gmail_read_label(*this, JsonValue::Object{{"id", std::string(kGmailAllMail)}, {"name", "All Mail"}});
    if (!all_mail) return std::unexpected(std::move(all_mail.error()));
    folders->push_back(std::move(*all_mail));
    return folders;
}

// Gives back the existing folder when a label already has the full name, so repeating a call after
// a lost answer does not make a second label. Nesting lives in the name alone: parent "Work" and
// name "Invoices" become the label "Work/Invoices".
ProviderResult<contracts::RemoteFolder> GmailProvider::create_folder(const std::optional<contracts::RemoteRef>& parent,
                                                                     std::string_view name,
                                                                     const contracts::CancelToken& cancel) {
    // Held from before the listing until the return, so no other holder can create the same label
    // between the search and the POST. The lock is not re-entrant: a caller that already holds it
    // would wait for itself.
    auto holder = hold_operations(cancel);
    if (!holder) return std::unexpected(std::move(holder.error()));
    // The bare name is checked before any request is made; the joined one is checked again below,
    // since a name that passes alone may fail once the parent's path stands before it.
    if (auto checked = check_gmail_label_name(name); !checked) return std::unexpected(checked.error());
    std::string full(name);
    if (parent) {
        auto label = gmail_get_label(*this, *parent, true, cancel);
        if (!label) return std::unexpected(std::move(label.error()));
        const auto parent_name = json_str_field(*label, "name");
        // Without this, a parent lacking a name would turn "Invoices" into "/Invoices".
        if (parent_name.empty()) return std::unexpected(ProviderError::Protocol{texts::kIncompleteResponse});
        full = parent_name + "/" + full;
        if (auto checked = check_gmail_label_name(full); !checked) return std::unexpected(checked.error());
    }
    auto labels = gmail_list_labels(*this, cancel);
    if (!labels) return std::unexpected(std::move(labels.error()));
    for (const auto& label : *labels) {
        const auto* existing = label.find("name");
        // Only an exact match counts, case included: "work" does not match "Work" and goes on to
        // the POST, where Gmail decides.
        if (existing != nullptr && existing->if_string() != nullptr && *existing->if_string() == full) {
            return gmail_read_label(*this, label);
        }
    }
    auto created = google_send_request(
        transport(), {.api = GoogleApi::Gmail,
         .method = "POST",
         .path = {"labels"},
         .body = JsonValue::Object{{"name", full}},
         .refused_in_server_words = true},
        cancel);
    if (!created) return std::unexpected(std::move(created.error()));
    return gmail_read_label(*this, *created);
}

// The name is sent as the label's whole name, with no parent put before it as create_folder does.
// To keep "Work/Invoices" under its parent, the caller has to pass "Work/Bills", not "Bills".
ProviderResult<void> GmailProvider::rename_folder(const contracts::RemoteRef& folder, std::string_view name,
                                                  const contracts::CancelToken& cancel) {
    if (auto checked = check_gmail_label_name(name); !checked) return std::unexpected(checked.error());
    // Nothing of the label read here goes into the PATCH; the read is a gate that ends the rename
    // when the lookup fails.
    auto label = gmail_get_label(*this, folder, true, cancel);
    if (!label) return std::unexpected(std::move(label.error()));
    auto renamed = google_send_request(transport(),
                                       {.api = GoogleApi::Gmail,
                                        .method = "PATCH",
                                        .path = {"labels", folder.remote_id},
                                        .body = JsonValue::Object{{"name", std::string(name)}},
                                        .refused_in_server_words = true},
                                       cancel);
    if (!renamed) return std::unexpected(std::move(renamed.error()));
    return {};
}

ProviderResult<void> GmailProvider::delete_folder(const contracts::RemoteRef& folder,
                                                  const contracts::CancelToken& cancel) {
    auto label = gmail_get_label(*this, folder, true, cancel);
    // Has to come before the general error return: a label that is already gone counts as deleted,
    // so repeating a deletion succeeds.
    if (!label && label.error().kind() == contracts::ProviderErrorKind::NotFound) return {};
    if (!label) return std::unexpected(std::move(label.error()));
    auto deleted = google_send_request(
        transport(),
        {.api = GoogleApi::Gmail,
         .method = "DELETE",
         .path = {"labels", folder.remote_id},
         .refused_in_server_words = true},
        cancel);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return {};
}

ProviderResult<contracts::MailDelta> GmailProvider::sync_folder(const contracts::RemoteRef& folder,
                                                                const std::optional<std::string>& checkpoint,
                                                                const contracts::SyncWindow& window,
                                                                const contracts::CancelToken& cancel) {
    return gmail_sync_mail(*this, folder, checkpoint, contracts::sync_window_days_column(window), std::nullopt, cancel);
}

// Keywords become label ids first and the messages are changed last, in one call. An error in
// either lookup therefore leaves the messages untouched.
ProviderResult<void> GmailProvider::set_keywords(std::span<const contracts::RemoteRef> messages,
                                                 std::span<const std::string> add,
                                                 std::span<const std::string> remove,
                                                 const contracts::CancelToken& cancel) {
    // Covers both lookups and the change itself. create_folder takes this same lock, so it cannot
    // be called from in here.
    auto holder = hold_operations(cancel);
    if (!holder) return std::unexpected(std::move(holder.error()));
    auto add_ids = gmail_label_ids_for_names(*this, add, true, cancel);
    if (!add_ids) return std::unexpected(std::move(add_ids.error()));
    auto remove_ids = gmail_label_ids_for_names(*this, remove, false, cancel);
    if (!remove_ids) return std::unexpected(std::move(remove_ids.error()));
    return gmail_batch_modify(*this, messages, *add_ids, *remove_ids, cancel);
}

// Moving between labels means adding one and removing another, and this signature does not say
// which to remove. It refuses without a request; move_messages_from is the form that names the
// source.
ProviderResult<void> GmailProvider::move_messages(std::span<const contracts::RemoteRef>, const contracts::RemoteRef&,
                                                  const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(texts::kMoveNeedsSource));
}

// No second message comes into being: the target label is added and the removal list stays empty,
// so a message in the Inbox copied to another label is then in both under the same id.
ProviderResult<void> GmailProvider::copy_messages(std::span<const contracts::RemoteRef> messages,
                                                  const contracts::RemoteRef& target,
                                                  const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(*this, target); !checked) return std::unexpected(checked.error());
    // "quillpost:all" is the provider's own id, not a label Gmail could add to a message.
    if (target.remote_id == kGmailAllMail) return std::unexpected(contracts::unsupported(texts::kCopyingToAllMail));
    const std::vector<std::string> add{target.remote_id};
    return gmail_batch_modify(*this, messages, add, {}, cancel);
}

}  // namespace quillpost::gmail
