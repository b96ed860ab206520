// The mail facet of JmapProvider: folder list, synchronisation and message reads.
#include <algorithm>

#include "errors.hpp"
#include "quillpost/jmap/folders.hpp"
#include "quillpost/jmap/identifiers.hpp"
#include "quillpost/jmap/mail_reads.hpp"
#include "quillpost/jmap/mail_sync.hpp"
#include "quillpost/jmap/provider.hpp"
#include "quillpost/jmap/texts.hpp"

namespace quillpost::jmap {

using contracts::CancelToken;
using contracts::ProviderResult;
using contracts::RemoteRef;

namespace {

template <class T>
[[nodiscard]] ProviderResult<T> not_offered() {
    return std::unexpected(contracts::unsupported(text::kMailChangesNotOffered));
}

}  // namespace

ProviderResult<std::vector<contracts::RemoteFolder>> JmapProvider::list_folders(const CancelToken& cancel) {
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_read_mailboxes(account_id(), **connection, cancel);
}

ProviderResult<contracts::RemoteFolder> JmapProvider::create_folder(const std::optional<RemoteRef>&, std::string_view,
                                                                    const CancelToken&) {
    return not_offered<contracts::RemoteFolder>();
}
ProviderResult<void> JmapProvider::rename_folder(const RemoteRef&, std::string_view, const CancelToken&) {
    return not_offered<void>();
}
ProviderResult<void> JmapProvider::delete_folder(const RemoteRef&, const CancelToken&) { return not_offered<void>(); }

ProviderResult<contracts::MailDelta> JmapProvider::sync_folder(const RemoteRef& folder,
                                                               const std::optional<std::string>& checkpoint,
                                                               const contracts::SyncWindow& window,
                                                               const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), folder); !checked) return std::unexpected(checked.error());
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_mailbox_sync(account_id(), **connection, folder, checkpoint, window, std::nullopt, cancel);
}

ProviderResult<contracts::MailDelta> JmapProvider::sync_folder_bounded(const RemoteRef& folder,
                                                                       const std::optional<std::string>& checkpoint,
                                                                       const contracts::BoundedWindow& window,
                                                                       const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), folder); !checked) return std::unexpected(checked.error());
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_mailbox_sync(account_id(), **connection, folder, checkpoint,
                             contracts::SyncWindow(contracts::SyncWindowDays{window.days}), window.cutoff, cancel);
}

ProviderResult<std::vector<contracts::MessageSummary>> JmapProvider::fetch_summaries(
    const RemoteRef& folder, std::span<const std::string> remote_ids, const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), folder); !checked) return std::unexpected(checked.error());
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    const JmapConnection& c = **connection;
    auto mailbox = resolve_remote_item(account_id(), c.session, folder);
    if (!mailbox) return std::unexpected(mailbox.error());
    std::vector<std::string> ids;
    ids.reserve(remote_ids.size());
    for (const auto& remote_id : remote_ids) {
        auto name = parse_jmap_remote_id(remote_id, c.session.account_id);
        if (!name) return std::unexpected(name.error());
        if (name->account_id != mailbox->account_id) return std::unexpected(permission_denied());
        ids.emplace_back(name->object_id);
    }
    auto emails = jmap_email_get_chunks(account_id(), c, mailbox->account_id, ids, cancel);
    if (!emails) return std::unexpected(emails.error());
    std::vector<contracts::MessageSummary> summaries;
    for (const auto& email : *emails) {
        if (email.in_mailbox(mailbox->object_id)) {
            summaries.push_back(jmap_message_summary(email, folder, mailbox->account_id));
        }
    }
    return summaries;
}

ProviderResult<contracts::MessageBytes> JmapProvider::fetch_raw_message(const RemoteRef& message,
                                                                        const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), message); !checked) {
        return std::unexpected(checked.error());
    }
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    auto name = resolve_remote_item(account_id(), (*connection)->session, message);
    if (!name) return std::unexpected(name.error());
    auto email = jmap_get_email(account_id(), **connection, message, cancel);
    if (!email) return std::unexpected(email.error());
    auto bytes = jmap_download_message(**connection, name->account_id, email->blob_id, email->size, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    return contracts::MessageBytes(std::move(*bytes));
}

ProviderResult<contracts::MessageBytes> JmapProvider::fetch_partial_message(const RemoteRef& message,
                                                                            std::string_view part_id,
                                                                            const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), message); !checked) {
        return std::unexpected(checked.error());
    }
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    auto name = resolve_remote_item(account_id(), (*connection)->session, message);
    if (!name) return std::unexpected(name.error());
    auto email = jmap_get_email(account_id(), **connection, message, cancel);
    if (!email) return std::unexpected(email.error());
    const contracts::ProviderError not_found{contracts::ProviderError::NotFound{}};
    if (!email->attachments) return std::unexpected(not_found);
    const auto part = std::ranges::find_if(*email->attachments,
                                           [&](const WirePart& p) { return p.part_id && *p.part_id == part_id; });
    if (part == email->attachments->end() || !part->blob_id) return std::unexpected(not_found);
    auto bytes = jmap_download_message(**connection, name->account_id, *part->blob_id, part->size, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    return contracts::MessageBytes(std::move(*bytes));
}

ProviderResult<std::unique_ptr<contracts::PushStream>> JmapProvider::open_push(std::span<const RemoteRef>,
                                                                               const CancelToken&) {
    return not_offered<std::unique_ptr<contracts::PushStream>>();
}
ProviderResult<void> JmapProvider::set_flags(std::span<const RemoteRef>, const contracts::FlagsPatch&,
                                             const CancelToken&) {
    return not_offered<void>();
}
ProviderResult<void> JmapProvider::set_keywords(std::span<const RemoteRef>, std::span<const std::string>,
                                                std::span<const std::string>, const CancelToken&) {
    return not_offered<void>();
}
ProviderResult<void> JmapProvider::move_messages(std::span<const RemoteRef>, const RemoteRef&, const CancelToken&) {
    return not_offered<void>();
}
ProviderResult<void> JmapProvider::copy_messages(std::span<const RemoteRef>, const RemoteRef&, const CancelToken&) {
    return not_offered<void>();
}
ProviderResult<void> JmapProvider::delete_messages(std::span<const RemoteRef>, bool, const CancelToken&) {
    return not_offered<void>();
}
ProviderResult<RemoteRef> JmapProvider::save_draft(const RemoteRef&, const contracts::MessageBytes&,
                                                   const std::optional<RemoteRef>&, const CancelToken&) {
    return not_offered<RemoteRef>();
}
ProviderResult<contracts::SendReceipt> JmapProvider::send_message(const contracts::MessageBytes&,
                                                                  const contracts::SmtpEnvelope&, bool,
                                                                  const CancelToken&) {
    return not_offered<contracts::SendReceipt>();
}
ProviderResult<std::vector<RemoteRef>> JmapProvider::search_messages(const contracts::SearchRequest&,
                                                                     const CancelToken&) {
    return not_offered<std::vector<RemoteRef>>();
}

ProviderResult<contracts::MessageState> JmapProvider::fetch_message_states(const RemoteRef& message,
                                                                           const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), message); !checked) {
        return std::unexpected(checked.error());
    }
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    auto name = resolve_remote_item(account_id(), (*connection)->session, message);
    if (!name) return std::unexpected(name.error());
    auto email = jmap_get_email(account_id(), **connection, message, cancel);
    if (!email) return std::unexpected(email.error());
    auto bytes = jmap_download_message(**connection, name->account_id, email->blob_id, email->size, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    return contracts::MessageState{contracts::MessageBytes(std::move(*bytes)), email->received_at,
                                   flags_from_keywords(*email), custom_keywords(*email)};
}

ProviderResult<contracts::MessagePlacement> JmapProvider::fetch_summaries_by_ref(
    const RemoteRef& message, std::span<const RemoteRef> folders, const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), message); !checked) {
        return std::unexpected(checked.error());
    }
    for (const auto& folder : folders) {
        if (auto checked = check_remote_item_id(account_id(), folder); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    auto name = resolve_remote_item(account_id(), (*connection)->session, message);
    if (!name) return std::unexpected(name.error());
    auto email = jmap_get_email(account_id(), **connection, message, cancel);
    if (!email) return std::unexpected(email.error());
    contracts::MessagePlacement placement;
    for (const auto& folder : folders) {
        auto mailbox = resolve_remote_item(account_id(), (*connection)->session, folder);
        if (mailbox && mailbox->account_id == name->account_id && email->in_mailbox(mailbox->object_id)) {
            placement.folders.push_back(folder);
        }
    }
    auto bytes = jmap_download_message(**connection, name->account_id, email->blob_id, email->size, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    placement.state = contracts::MessageState{contracts::MessageBytes(std::move(*bytes)), email->received_at,
                                              flags_from_keywords(*email), custom_keywords(*email)};
    return placement;
}

ProviderResult<contracts::ImportOutcome> JmapProvider::import_message(const RemoteRef&,
                                                                      const contracts::ImportRequest&,
                                                                      const CancelToken&) {
    return not_offered<contracts::ImportOutcome>();
}

}  // namespace quillpost::jmap
