#pragma once
// The mail facet of a provider. See result.hpp for how operations run and fail, and account_provider.hpp for the
// checkpoint contract.
//
// Messages and folders are named by RemoteRef. Every reference passed in one call belongs to the provider's
// account: a reference of another account is refused before any server request (Auth with PermissionDenied from
// the defaults and the Local provider). Where a result holds one entry per item asked for, the entries follow the
// order of the request.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/sync_window.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/contracts/support/message_bytes.hpp"

namespace quillpost::contracts {

// The server's change notifications for an account. It stays open while the server connection lives.
class PushStream {
  public:
    virtual ~PushStream() = default;
    // Blocks until the server reports that the account's mail state changed. An error ends the stream: the
    // connection failed or the server sent malformed data.
    [[nodiscard]] virtual ProviderResult<PushNotification> next(const CancelToken& cancel) = 0;
};

inline constexpr std::size_t kDefaultLookupBatch = 200;

// Receives one message of a batch read: its position in the batch and its bytes or its own failure.
using RawMessageSink = std::function<void(std::size_t, ProviderResult<MessageBytes>)>;

// What a message read earlier holds now, as check_sources_unchanged answers it.
enum class SourceStanding : std::uint8_t {
    Unknown,    // only reading it again tells
    Unchanged,  // the service still has it under its reference, with the content read from it
    Gone,       // the service no longer has it under its reference
};

// Operations in contract order; every implementation lists them in this order too. Operations with a body here
// are the defaults (provider/defaults.hpp); a provider that offers the capability overrides them.
class MailProvider {
  public:
    virtual ~MailProvider() = default;

    // A stable key of the mailbox as a migration source. Default: none.
    [[nodiscard]] virtual ProviderResult<std::optional<std::string>> source_identity(const CancelToken& cancel);
    // Every folder of the account.
    [[nodiscard]] virtual ProviderResult<std::vector<RemoteFolder>> list_folders(const CancelToken& cancel) = 0;
    // `parent` absent: a top-level folder.
    [[nodiscard]] virtual ProviderResult<RemoteFolder> create_folder(const std::optional<RemoteRef>& parent,
                                                                     std::string_view name,
                                                                     const CancelToken& cancel) = 0;
    // A top-level folder that serves `role` (the Drafts or Sent folder of an account that has none), marked with
    // the role on the server where the service can mark one; the answer carries the role. Default: Unsupported.
    [[nodiscard]] virtual ProviderResult<RemoteFolder> create_role_folder(FolderRole role, std::string_view name,
                                                                          const CancelToken& cancel);
    [[nodiscard]] virtual ProviderResult<void> rename_folder(const RemoteRef& folder, std::string_view name,
                                                             const CancelToken& cancel) = 0;
    [[nodiscard]] virtual ProviderResult<void> delete_folder(const RemoteRef& folder, const CancelToken& cancel) = 0;
    // Plans a folder move: the folder's reference with the provider's plan text in remote_rev, which callers store
    // and hand back unchanged without parsing it. Default: the folder's own reference unchanged.
    [[nodiscard]] virtual ProviderResult<RemoteRef> prepare_folder_rename(const RemoteRef& folder,
                                                                          const CancelToken& cancel);
    // Carries out a prepared move; answers the folder's reference after the change. Default: Unsupported.
    [[nodiscard]] virtual ProviderResult<RemoteRef> rename_folder_prepared(const RemoteRef& folder,
                                                                           std::string_view name,
                                                                           const CancelToken& cancel);
    // Finishes or reports an interrupted move. The two lists hold references the caller keeps for items of the
    // moved folder; the answer pairs each one the move changed with its new value. Default: nothing pending.
    [[nodiscard]] virtual ProviderResult<std::optional<FolderRelocation>> resume_folder_rename(
        const RemoteRef& folder, std::span<const RemoteRef> first, std::span<const RemoteRef> second,
        const CancelToken& cancel);
    // Default: Unsupported.
    [[nodiscard]] virtual ProviderResult<void> delete_folder_permanently(const RemoteRef& folder,
                                                                         const CancelToken& cancel);
    // `folder` is the Trash. Default: Unsupported.
    [[nodiscard]] virtual ProviderResult<void> empty_trash_recursive(const RemoteRef& folder,
                                                                     const CancelToken& cancel);
    // `cursor` absent: the first page. Default: Unsupported.
    [[nodiscard]] virtual ProviderResult<InventoryPage> migration_inventory(const RemoteRef& folder,
                                                                            const std::optional<std::string>& cursor,
                                                                            const CancelToken& cancel);
    // Plain call: true when the mail round syncs folder by folder, false when the service syncs the whole account
    // at once.
    virtual bool syncs_per_folder() const = 0;
    // The latest Inbox messages received within the window; `limit` is how many the caller wants.
    // Default: Unsupported.
    [[nodiscard]] virtual ProviderResult<std::vector<MessageSummary>> recent_inbox_preview(const RemoteRef& inbox,
                                                                                           std::uint32_t limit,
                                                                                           const SyncWindow& window,
                                                                                           const CancelToken& cancel);
    // One synchronisation step. The provider computes the window's cut-off itself at each step.
    [[nodiscard]] virtual ProviderResult<MailDelta> sync_folder(const RemoteRef& folder,
                                                                const std::optional<std::string>& checkpoint,
                                                                const SyncWindow& window,
                                                                const CancelToken& cancel) = 0;
    // One step over a fixed day window. Default: Unsupported.
    [[nodiscard]] virtual ProviderResult<MailDelta> sync_folder_bounded(const RemoteRef& folder,
                                                                        const std::optional<std::string>& checkpoint,
                                                                        const BoundedWindow& window,
                                                                        const CancelToken& cancel);
    // Plain call: how many messages a caller that looks up many by their ids (where vanished messages went, whether
    // the server still holds them) hands fetch_summaries or fetch_raw_messages in one call. Default:
    // kDefaultLookupBatch, which every service takes in one request.
    [[nodiscard]] virtual std::size_t lookup_batch_size() const;
    // Summaries of the ids still listed in the folder; ids the server does not find are left out.
    [[nodiscard]] virtual ProviderResult<std::vector<MessageSummary>> fetch_summaries(
        const RemoteRef& folder, std::span<const std::string> remote_ids, const CancelToken& cancel) = 0;
    // One membership per remote id, in the order given. Default: none (the provider does not reconcile).
    [[nodiscard]] virtual ProviderResult<std::optional<std::vector<MessageMembership>>> reconcile_account(
        std::span<const RemoteRef> folders, std::span<const std::string> remote_ids, const CancelToken& cancel);
    // The complete RFC 5322 message.
    [[nodiscard]] virtual ProviderResult<MessageBytes> fetch_raw_message(const RemoteRef& message,
                                                                         const CancelToken& cancel) = 0;
    // The complete messages of a batch, each handed to `deliver` on the calling thread as soon as it is read, with
    // its position in `messages`; every message at most once, in no promised order. A message's own failure
    // (NotFound when it is no longer on the server, TooLarge past the provider's limit) goes to `deliver`; a
    // failure of the call itself (the connection, the sign-in, cancellation) is its result, and the messages not
    // delivered by then were not read. Default: fetch_raw_message for each in turn.
    [[nodiscard]] virtual ProviderResult<void> fetch_raw_messages(std::span<const RemoteRef> messages,
                                                                  const RawMessageSink& deliver,
                                                                  const CancelToken& cancel);
    // As fetch_raw_messages, with each message's size as the service last gave it (`sizes[i]` for `messages[i]`,
    // 0 where it is not known): a provider that asks for the sizes first, to bound what it reads, can take these
    // instead. A size that proves wrong costs time, never a message. Default: fetch_raw_messages.
    [[nodiscard]] virtual ProviderResult<void> fetch_sized_raw_messages(std::span<const RemoteRef> messages,
                                                                        std::span<const std::uint64_t> sizes,
                                                                        const RawMessageSink& deliver,
                                                                        const CancelToken& cancel);
    // Whether each message, read whole since its reference was taken, still holds what was read, without reading it
    // again, for the removal of a transfer's sources: Unchanged where the service vouches for it (a message whose
    // content never changes under its reference that the service still lists, or one whose change key is still the
    // reference's remote_rev; a service whose delete_source_messages passes over a message already gone may vouch
    // for such content without asking), Gone where the service no longer has it under that reference, Unknown
    // otherwise (a reference without remote_rev on a service whose messages can change). One standing per message,
    // in the order given; a failure of the call is its result. Default: Unknown for each, asking nothing.
    [[nodiscard]] virtual ProviderResult<std::vector<SourceStanding>> check_sources_unchanged(
        std::span<const RemoteRef> messages, const CancelToken& cancel);
    // The content of the part named by an AttachmentMeta's part_id.
    [[nodiscard]] virtual ProviderResult<MessageBytes> fetch_partial_message(const RemoteRef& message,
                                                                             std::string_view part_id,
                                                                             const CancelToken& cancel) = 0;
    // Server change notifications (JMAP only; the others answer Unsupported).
    [[nodiscard]] virtual ProviderResult<std::unique_ptr<PushStream>> open_push(std::span<const RemoteRef> folders,
                                                                                const CancelToken& cancel) = 0;
    [[nodiscard]] virtual ProviderResult<void> set_flags(std::span<const RemoteRef> messages, const FlagsPatch& patch,
                                                         const CancelToken& cancel) = 0;
    // A flag change the store already holds for these messages (a queued change sent on): as set_flags, and the
    // provider may take the flags it set as the store's, so that the folder's next read need not read them back.
    // Default: set_flags.
    [[nodiscard]] virtual ProviderResult<void> set_stored_flags(std::span<const RemoteRef> messages,
                                                                const FlagsPatch& patch, const CancelToken& cancel);
    // Flags that set_stored_flags set on these messages which the store then did not come to hold (the write of the
    // change failed after it went out): nothing of them is taken as the store's, so that the folders' next reads
    // read them back. Asks nothing of the server. Default: nothing.
    virtual void disown_stored_flags(std::span<const RemoteRef> messages);
    // Readies the folders for a flag change of their messages that is about to be stored and sent, while the store
    // writes it: work that changes nothing on the server (an IMAP session opening the mailbox, which a server may
    // take a while over after many messages arrived) and that the change then need not wait for. A failure is no
    // failure of the change, which readies what it needs itself. Default: nothing, asking nothing.
    [[nodiscard]] virtual ProviderResult<void> prepare_flag_changes(std::span<const RemoteRef> folders,
                                                                    const CancelToken& cancel);
    [[nodiscard]] virtual ProviderResult<void> set_keywords(std::span<const RemoteRef> messages,
                                                            std::span<const std::string> add,
                                                            std::span<const std::string> remove,
                                                            const CancelToken& cancel) = 0;
    [[nodiscard]] virtual ProviderResult<void> move_messages(std::span<const RemoteRef> messages,
                                                             const RemoteRef& target, const CancelToken& cancel) = 0;
    // Default: move_messages with the same messages and target; the source is not used.
    [[nodiscard]] virtual ProviderResult<void> move_messages_from(std::span<const RemoteRef> messages,
                                                                  const RemoteRef& source, const RemoteRef& target,
                                                                  const CancelToken& cancel);
    [[nodiscard]] virtual ProviderResult<void> copy_messages(std::span<const RemoteRef> messages,
                                                             const RemoteRef& target, const CancelToken& cancel) = 0;
    // Moves (`move`) or copies the messages, all of this account, into its folder `target` by the server's own
    // batch operations, and answers where each one is now as the destination lists it, read back from there, in
    // the order asked. Where one message lies in several folders at once under one reference (a JMAP email, a Gmail
    // message), it keeps that reference: a copy files it in `target` as well. A message no longer in its source (the move already happened, and its answer was lost) is
    // looked for in the target by its Message-ID and size; a copy whose reference `claimed` names is another
    // message's. A message the server refuses for good is that placement's `refused`, the others stand; a passing
    // failure (the network, throttling) fails the call. A failure may leave the messages before it placed.
    // Default: Unsupported, placed one by one.
    [[nodiscard]] virtual ProviderResult<std::vector<ServerPlacement>> place_on_server(
        std::span<const ServerPlacementRequest> messages, const RemoteRef& target, bool move,
        std::span<const std::string> claimed, const CancelToken& cancel);
    // A mark of the folder `target` as it stands now, taken before a placement's first attempt and kept with it, to
    // be handed back in its requests' `target_mark` on every attempt: the provider's own text. A service answers
    // marks for every call or for none. Default: Unsupported (no mark is kept).
    [[nodiscard]] virtual ProviderResult<std::string> placement_mark(const RemoteRef& target, const CancelToken& cancel);
    // Whether a move's placement wants that mark too: false where a repeat of a move looks its messages up by their
    // own references and never by what came into the target, so that no request is spent on a mark before a move.
    // Default: true.
    [[nodiscard]] virtual bool marks_moves() const;
    // `permanent` false moves to the Trash; true removes.
    [[nodiscard]] virtual ProviderResult<void> delete_messages(std::span<const RemoteRef> messages, bool permanent,
                                                               const CancelToken& cancel) = 0;
    // Permanent removal of server drafts. Default: delete_messages, permanent.
    [[nodiscard]] virtual ProviderResult<void> delete_drafts(std::span<const RemoteRef> messages,
                                                             const CancelToken& cancel);
    // Permanent removal of one verified transfer source. Default: delete_messages on that one message, permanent.
    [[nodiscard]] virtual ProviderResult<void> delete_source_message(const RemoteRef& message,
                                                                     const CancelToken& cancel);
    // The same for the verified sources of a batch, in one request where the service takes one. Default:
    // delete_messages, permanent.
    [[nodiscard]] virtual ProviderResult<void> delete_source_messages(std::span<const RemoteRef> messages,
                                                                      const CancelToken& cancel);
    // Stores the bytes as a new message of the drafts folder, then permanently deletes `replaces` unless it is
    // exactly the new copy's reference. A failed deletion fails the call although the new draft is stored.
    [[nodiscard]] virtual ProviderResult<RemoteRef> save_draft(const RemoteRef& folder, const MessageBytes& mime,
                                                               const std::optional<RemoteRef>& replaces,
                                                               const CancelToken& cancel) = 0;
    // Submits `mime` from the envelope's sender to its recipients. A delivery receipt or a save_to_sent value the
    // service cannot honour fails with Unsupported and nothing is sent.
    [[nodiscard]] virtual ProviderResult<SendReceipt> send_message(const MessageBytes& mime,
                                                                   const SmtpEnvelope& envelope, bool save_to_sent,
                                                                   const CancelToken& cancel) = 0;
    // Plain call on an error of send_message: true when the submission provably never began (the service was
    // unreachable, or refused the connection, the sign-in or the request, before any mail transaction started), so
    // that nothing was handed over for delivery and sending again cannot deliver twice. Default: false, the
    // outcome is unknown.
    virtual bool send_never_began(const ProviderError& error) const;
    // Matches without revisions.
    [[nodiscard]] virtual ProviderResult<std::vector<RemoteRef>> search_messages(const SearchRequest& request,
                                                                                 const CancelToken& cancel) = 0;
    // The messages of the account's own folders whose Message-ID header is exactly `message_id` (without angle
    // brackets): where a change queued offline follows a message that another client moved. Default: none found.
    [[nodiscard]] virtual ProviderResult<std::vector<RemoteRef>> find_by_message_id(std::string_view message_id,
                                                                                    const CancelToken& cancel);
    // The same for several Message-IDs at once, one list of places for each, in the order asked: one look through
    // the account for them all. Default: find_by_message_id for each.
    [[nodiscard]] virtual ProviderResult<std::vector<std::vector<RemoteRef>>> find_by_message_ids(
        std::span<const std::string> message_ids, const CancelToken& cancel);
    // The complete message with its current flags, keywords and received time.
    [[nodiscard]] virtual ProviderResult<MessageState> fetch_message_states(const RemoteRef& message,
                                                                            const CancelToken& cancel) = 0;
    // The message's state and the asked folders that list it, in the order asked. Default: every folder is checked
    // against the message's account first, then fetch_message_states and fetch_summaries per folder.
    [[nodiscard]] virtual ProviderResult<MessagePlacement> fetch_summaries_by_ref(const RemoteRef& message,
                                                                                  std::span<const RemoteRef> folders,
                                                                                  const CancelToken& cancel);
    // Stores exactly the request's bytes with its flags, keywords and received time, after checking the
    // fingerprint (Protocol on a difference, nothing stored).
    [[nodiscard]] virtual ProviderResult<ImportOutcome> import_message(const RemoteRef& folder,
                                                                       const ImportRequest& request,
                                                                       const CancelToken& cancel) = 0;
    // The imports of a batch into one folder, on one selection of it where the service has one: the outcomes of
    // the requests in the order given, up to the first that failed (the rest were not tried, or their outcome is
    // unknown). A failure of the first is the call's failure. Default: import_message for each in turn.
    [[nodiscard]] virtual ProviderResult<std::vector<ImportOutcome>> import_messages(
        const RemoteRef& folder, std::span<const ImportRequest> requests, const CancelToken& cancel);
};

}  // namespace quillpost::contracts
