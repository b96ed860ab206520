#pragma once
// What passes through the mail operations of a provider (see provider/mail_provider.hpp): folder listings, the
// change sets of folder synchronisation, message states and placements, imports, searches and submissions.
//
// These are plain in-memory values that own their data. Only SmtpEnvelope and SendReceipt have a JSON form (the
// send queue keeps them inside a queued send); the others never leave memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/attachment.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/importance.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/support/message_bytes.hpp"

namespace quillpost::contracts {

// One message of a move or copy that the server carries out itself, as the caller knows it: what the source listed,
// by which a copy found at the destination is told to be this message.
struct ServerPlacementRequest {
    RemoteRef message;
    std::uint64_t size = 0;
    std::string message_id;  // without angle brackets; empty when it has none
    // An earlier attempt may have placed it already (its answer was lost): the target is looked at first.
    bool maybe_placed = false;
    // The folder it is moved or copied from: where one message can be in several folders at once (a JMAP email,
    // a Gmail message under its labels), a move takes it out of this one alone. Empty when the caller does not
    // know it.
    RemoteRef folder;
    // Where the service dates the messages it makes (Graph's createdDateTime): a copy an earlier attempt made was
    // made at or after this instant, so a message of the target dated before it was there already and is never
    // taken for that copy. None where the caller knows no such bound.
    std::optional<DateTime> made_since;
    // The target as it stood before this message's first attempt (placement_mark's text): only what came into the
    // target after it may be an earlier attempt's copy, so that a message that was there before is never taken for
    // one. None when no mark was kept (a job of an older build, or a service that keeps none): anything may be.
    std::optional<std::string> target_mark;
};

// Where the server put one message, as the destination lists it: `placed` is none when the source was no longer
// there and no copy of it was found at the destination, or when the server refused to place this message alone
// (`refused` then says why).
struct ServerPlacement {
    std::optional<RemoteRef> placed;
    std::uint64_t size = 0;
    std::string message_id;  // without angle brackets; empty when the copy has none
    std::optional<ProviderError> refused;
    // The size is the service's own measure of the item, not its content's (Exchange's size of an item in its
    // store, which a move or copy changes by the properties it adds): the caller checks the Message-ID alone, and
    // keeps this size for the message from then on.
    bool size_is_the_services = false;
    // The server's answer for it named what was never asked or cannot be ours (a source not sent, a copy outside
    // the target, one another message claims or that was there before): nothing was claimed or removed on its word,
    // and the caller fails the item as not verified; `placed` is none then.
    bool unverified = false;
};

// One folder as the server lists it. A service that reports no rights gives all nine rights true, is_shared
// false, is_subscribed true and is_virtual false; so does a folder just created, which has no role.
struct RemoteFolder {
    RemoteRef remote;  // remote_rev: the service's version of the folder, where it has one
    std::string name;
    std::string full_path;             // as the service spells it
    std::optional<RemoteRef> parent;   // absent at the top level
    std::optional<std::string> owner;  // the owner's address, for a folder of a shared mailbox
    std::optional<FolderRole> role;
    std::optional<FolderRole> shared_role;  // its special use in the owner's mailbox
    bool is_shared = false;
    bool can_write = true;
    bool can_mark_seen = true;
    bool can_mark_keywords = true;
    bool can_add_items = true;
    bool can_submit = true;
    bool can_remove_items = true;
    bool can_create_child = true;
    bool can_rename = true;
    bool can_delete = true;
    bool is_subscribed = true;
    bool is_virtual = false;

    friend bool operator==(const RemoteFolder&, const RemoteFolder&) = default;
};

// The headers and state of one message, without its body.
struct MessageSummary {
    RemoteRef remote;  // remote_rev: the current revision, where the service has one
    RemoteRef folder;  // the folder in which the server listed it
    std::optional<std::string> message_id;
    std::optional<std::string> thread_id;  // the service's own conversation identifier
    std::uint64_t size = 0;                // bytes, as the service reports it
    DateTime received_at;
    std::optional<DateTime> sent_at;  // the Date header
    std::vector<Address> from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::vector<Address> reply_to;
    std::string subject;  // empty when the message has none
    std::string snippet;  // empty when the service gives none
    Flags flags;
    std::vector<std::string> keywords;
    Importance importance = Importance::Normal;
    bool has_attachments = false;
    std::vector<AttachmentMeta> attachments;

    friend bool operator==(const MessageSummary&, const MessageSummary&) = default;
};

// A new state of a message the caller already holds: complete sets, not patches.
struct MessageChange {
    RemoteRef remote;  // with the new revision
    Flags flags;
    std::vector<std::string> keywords;

    friend bool operator==(const MessageChange&, const MessageChange&) = default;
};

// How far a read of a folder has come: the messages its server listed, and of them those reported so far (by this
// step, the steps of the same read before it, or rounds before the read).
struct FolderReadProgress {
    std::uint64_t reported = 0;
    std::uint64_t listed = 0;

    friend bool operator==(const FolderReadProgress&, const FolderReadProgress&) = default;
};

// The change set of one folder synchronisation step. The checkpoint is the provider's opaque text: the caller
// stores it exactly as received and hands it back unchanged on the next step.
struct MailDelta {
    std::vector<MessageSummary> messages;  // listed in the folder, each with complete headers
    std::vector<MessageChange> changes;    // known messages whose revision, flags or keywords changed
    std::vector<std::string> removed;      // remote ids no longer in the folder
    std::string checkpoint;
    // More is still to come than this step carried (a folder with many new messages is read in steps, so that an
    // interrupted read goes on where it stopped): the caller applies this step with its checkpoint and asks again
    // with that checkpoint before the folder counts as read.
    bool more = false;
    // This step, with the earlier steps of the same read, names every message the folder holds (in `messages`,
    // `changes` or `unchanged`): a stored message of the folder it names nowhere is no longer there, whatever the
    // checkpoint handed in said.
    bool listing_complete = false;
    // Known messages still in the folder that this step leaves out of `changes` because nothing of theirs changed
    // since the checkpoint (a server that tells what changed since a point): named for a complete listing alone,
    // with nothing to write.
    std::vector<std::string> unchanged;
    // Remote ids that no longer name any message: the server renumbered the folder (IMAP: a new UIDVALIDITY) and
    // lists its messages again under new ids. Their rows go before this step's messages are stored, so that the
    // folder never lists a message twice while it is read again; they are not looked for elsewhere.
    std::vector<std::string> superseded;
    // Where the provider can tell (IMAP): how far the folder's read has come with this step.
    std::optional<FolderReadProgress> read_progress;

    friend bool operator==(const MailDelta&, const MailDelta&) = default;
};

// The fixed day window of a bounded synchronisation, taken from the caller unchanged.
struct BoundedWindow {
    DateTime cutoff;  // the first instant of the window
    std::uint16_t days = 0;

    friend bool operator==(const BoundedWindow&, const BoundedWindow&) = default;
};

// The complete current content and state of one server message.
struct MessageState {
    MessageBytes mime;
    DateTime received_at;
    Flags flags;
    std::vector<std::string> keywords;

    friend bool operator==(const MessageState&, const MessageState&) = default;
};

// A message's state and the folders, among those asked about, that list it, in the order asked.
struct MessagePlacement {
    MessageState state;
    std::vector<RemoteRef> folders;

    friend bool operator==(const MessagePlacement&, const MessagePlacement&) = default;
};

// Where one message of the account is listed. A service that files a message under several folders answers one
// summary per folder; none when the service no longer has the message.
struct MessageMembership {
    std::string remote_id;  // as it was asked for
    std::vector<MessageSummary> summaries;

    friend bool operator==(const MessageMembership&, const MessageMembership&) = default;
};

// A complete message to be stored unchanged. A provider compares the SHA-256 of mime with fingerprint before it
// stores anything and fails with Protocol on a difference.
struct ImportRequest {
    MessageBytes mime;
    Fingerprint fingerprint;
    DateTime received_at;
    Flags flags;
    std::vector<std::string> keywords;
    // Whether a byte-identical message already at the destination may be this import's own earlier copy (a retry
    // after an attempt whose outcome is unknown); a first attempt always stores. A copy marked deleted never counts,
    // nor one of `claimed`: the remote ids of copies that already stand for other messages of the same transfer.
    bool may_exist = true;
    std::vector<std::string> claimed;

    friend bool operator==(const ImportRequest&, const ImportRequest&) = default;
};

// Both variants are success; each names the copy in the target collection.
struct ImportStored {
    static constexpr std::string_view json_name = "Stored";
    RemoteRef value;  // stored by this call
    friend bool operator==(const ImportStored&, const ImportStored&) = default;
};
struct ImportExisting {
    static constexpr std::string_view json_name = "Existing";
    RemoteRef value;  // already there; nothing was stored
    friend bool operator==(const ImportExisting&, const ImportExisting&) = default;
};
struct ImportOutcome : std::variant<ImportStored, ImportExisting> {
    using variant::variant;
    const RemoteRef& remote() const noexcept {
        return std::visit([](const auto& v) -> const RemoteRef& { return v.value; }, *this);
    }
    bool stored() const noexcept { return std::holds_alternative<ImportStored>(*this); }
};
QUILLPOST_NAMED(ImportOutcome)

// One page of a migration inventory.
struct InventoryPage {
    std::vector<RemoteRef> items;     // without revisions
    std::optional<std::string> next;  // absent after the last page

    friend bool operator==(const InventoryPage&, const InventoryPage&) = default;
};

// A reference as the caller gave it and the reference that names the same item after a folder move.
struct RelocatedRef {
    RemoteRef before;
    RemoteRef after;

    friend bool operator==(const RelocatedRef&, const RelocatedRef&) = default;
};

// What a resumed folder move changed: one list for each reference list the operation received, holding only the
// references the move touched.
struct FolderRelocation {
    std::vector<RelocatedRef> first;
    std::vector<RelocatedRef> second;

    friend bool operator==(const FolderRelocation&, const FolderRelocation&) = default;
};

// A server-side search: the matches of all folders in the order of `folders` (empty: the whole mailbox), then
// `offset` skipped and at most `limit` kept.
struct SearchRequest {
    std::string query;
    std::vector<std::string> folders;  // remote ids
    std::uint32_t offset = 0;
    std::uint32_t limit = 0;

    friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

// The answer of an accepted submission.
struct SendReceipt {
    std::optional<std::string> message_id;  // as the service reports it
    RemoteRef remote;                       // the message as the server holds it after the submission

    friend bool operator==(const SendReceipt&, const SendReceipt&) = default;
};
QUILLPOST_RECORD(SendReceipt, (message_id, remote))

// The envelope of a submission.
struct SmtpEnvelope {
    bool request_delivery_receipt = false;
    std::string from;
    std::vector<std::string> to;  // in order

    friend bool operator==(const SmtpEnvelope&, const SmtpEnvelope&) = default;
};
QUILLPOST_RECORD(SmtpEnvelope, (request_delivery_receipt, from, to))

// A queued send written before delivery receipts existed has no such key.
template <>
struct json::RecordTraits<SmtpEnvelope> {
    static constexpr std::array<std::string_view, 1> defaulted_fields{"request_delivery_receipt"};
};

// One notification of a push stream: the server reported that the account's mail state changed.
struct PushNotification {
    friend bool operator==(const PushNotification&, const PushNotification&) = default;
};

}  // namespace quillpost::contracts
