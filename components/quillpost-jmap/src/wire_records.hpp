#pragma once
// The records the mail provider reads from the "list" of a get method: Email, its addresses and attachment parts,
// Mailbox with its rights. Each reader checks presence and JSON types only (no lengths, no id syntax), skips
// members it does not know, and reports a refusal with the place where reading stopped, so that a malformed answer
// names the record and member at fault.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

// Where a value stands in an answer, outermost first: "[3].attachments[1].size".
class WirePath {
  public:
    using Segment = std::variant<std::size_t, std::string>;
    [[nodiscard]] WirePath index(std::size_t i) const;
    [[nodiscard]] WirePath name(std::string_view member) const;
    [[nodiscard]] std::string text() const;
    [[nodiscard]] const std::vector<Segment>& segments() const noexcept { return segments_; }

  private:
    std::vector<Segment> segments_;
};

// A refusal: for a missing required member the message is "missing field `<name>`" and the path is the record's.
struct WireReadError {
    std::string message;
    WirePath path;
};

template <class T>
using WireResult = std::expected<T, WireReadError>;

// Ordered by key, false entries kept.
using BooleanMap = std::map<std::string, bool, std::less<>>;

struct WirePart {
    std::optional<std::string> part_id;
    std::optional<std::string> blob_id;
    std::uint64_t size = 0;
    std::optional<std::string> name;
    std::string type;
    std::optional<std::string> cid;
};

struct WireEmail {
    std::string id;
    std::string blob_id;
    std::string thread_id;
    BooleanMap mailbox_ids;
    BooleanMap keywords;
    std::uint64_t size = 0;
    contracts::DateTime received_at;
    std::optional<std::vector<std::string>> message_id;
    std::optional<std::vector<contracts::Address>> from;
    std::optional<std::vector<contracts::Address>> to;
    std::optional<std::vector<contracts::Address>> cc;
    std::optional<std::vector<contracts::Address>> bcc;
    std::optional<std::vector<contracts::Address>> reply_to;
    std::optional<std::string> subject;
    std::optional<contracts::DateTime> sent_at;
    bool has_attachment = false;
    std::string preview;
    std::optional<std::vector<WirePart>> attachments;

    // The mailbox is listed with the value true.
    [[nodiscard]] bool in_mailbox(std::string_view mailbox_id) const;
};

// What the download of an email's raw message needs of it: a batch of downloads asks for these three alone, as the
// server computes the rest (the preview above all) from the message itself.
struct WireEmailBlob {
    std::string id;
    std::string blob_id;
    std::uint64_t size = 0;
};

// Where an email lies and what tells it apart, as a move or copy by the server reads it back.
struct WireEmailPlacement {
    std::string id;
    BooleanMap mailbox_ids;
    std::uint64_t size = 0;
    std::optional<std::vector<std::string>> message_id;
};

// All nine false unless the server says otherwise.
struct MailboxRights {
    bool may_read_items = false;
    bool may_add_items = false;
    bool may_submit = false;
    bool may_remove_items = false;
    bool may_set_seen = false;
    bool may_set_keywords = false;
    bool may_create_child = false;
    bool may_rename = false;
    bool may_delete = false;
};

struct WireMailbox {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;
    std::optional<std::string> role;
    std::uint32_t total_emails = 0;
    std::uint32_t unread_emails = 0;
    bool is_subscribed = false;
    MailboxRights my_rights;
};

// An Identity object.
struct WireIdentity {
    std::string id;
    std::string name;
    std::string email;
    std::optional<std::string> reply_to;  // the first address of "replyTo"
    std::optional<std::string> text_signature;
    std::optional<std::string> html_signature;
    friend bool operator==(const WireIdentity&, const WireIdentity&) = default;
};

// The 18 Email properties every Email/get of the provider asks for, in this order.
inline constexpr std::array<std::string_view, 18> kEmailProperties{
    "id", "blobId", "threadId", "mailboxIds", "keywords", "size",   "receivedAt",    "messageId", "from",
    "to", "cc",     "bcc",      "replyTo",    "subject",  "sentAt", "hasAttachment", "preview",   "attachments"};
inline constexpr std::array<std::string_view, 3> kEmailBlobProperties{"id", "blobId", "size"};
inline constexpr std::array<std::string_view, 4> kEmailPlacementProperties{"id", "mailboxIds", "size", "messageId"};
inline constexpr std::array<std::string_view, 8> kMailboxProperties{
    "id", "name", "parentId", "role", "totalEmails", "unreadEmails", "isSubscribed", "myRights"};

[[nodiscard]] WireResult<contracts::Address> read_wire_address(const contracts::JsonValue& value, const WirePath& at);
[[nodiscard]] WireResult<WirePart> read_wire_part(const contracts::JsonValue& value, const WirePath& at);
[[nodiscard]] WireResult<WireEmail> read_wire_email(const contracts::JsonValue& value, const WirePath& at);
[[nodiscard]] WireResult<WireEmailBlob> read_wire_email_blob(const contracts::JsonValue& value, const WirePath& at);
[[nodiscard]] WireResult<WireEmailPlacement> read_wire_email_placement(const contracts::JsonValue& value,
                                                                      const WirePath& at);
[[nodiscard]] WireResult<MailboxRights> read_mailbox_rights(const contracts::JsonValue& value, const WirePath& at);
[[nodiscard]] WireResult<WireMailbox> read_wire_mailbox(const contracts::JsonValue& value, const WirePath& at);
[[nodiscard]] WireResult<WireIdentity> read_wire_identity(const contracts::JsonValue& value, const WirePath& at);

// Protocol "JMAP returned malformed records at {}" with the refusal's place (cut to 120 characters), followed by "."
// and the member's name when a required member is missing.
[[nodiscard]] contracts::ProviderError malformed_records_error(const WireReadError& error);

// The "list" of a get answer, all records or none: no list is Protocol "JMAP result list is missing", a refused
// element the error of malformed_records_error.
template <class T>
using WireReader = WireResult<T> (*)(const contracts::JsonValue&, const WirePath&);
template <class T>
[[nodiscard]] contracts::ProviderResult<std::vector<T>> read_record_list(const contracts::JsonValue& answer,
                                                                         WireReader<T> reader) {
    const contracts::JsonValue* list = answer.find("list");
    if (list == nullptr) {
        return std::unexpected(contracts::ProviderError(contracts::ProviderError::Protocol{texts::kResultListMissing}));
    }
    const auto* array = list->if_array();
    if (array == nullptr) return std::unexpected(malformed_records_error(WireReadError{"expected an array", {}}));
    std::vector<T> records;
    records.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
        auto record = reader((*array)[i], WirePath{}.index(i));
        if (!record) return std::unexpected(malformed_records_error(record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace quillpost::jmap
