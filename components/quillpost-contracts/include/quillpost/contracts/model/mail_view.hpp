#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/attachment.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/importance.hpp"
#include "quillpost/contracts/model/message.hpp"

namespace quillpost::contracts {

// Conditions of a mail list; none means no condition. Read only; a key it does not know refuses the whole query.
struct MessageFilters {
    std::optional<bool> unread;  // true: only unread; false: only read
    std::optional<bool> flagged;
    std::optional<bool> attachments;
    friend bool operator==(const MessageFilters&, const MessageFilters&) = default;
};
QUILLPOST_RECORD(MessageFilters, (unread, flagged, attachments))

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::MessageFilters> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};

namespace quillpost::contracts {

// What a mail list shows. Read only. The reader leaves the value sets (virtual views, sort keys, page size) to the
// mail views.
struct MessageQuery {
    std::optional<MessageFilters> filters;
    std::optional<LocalId> profile_id;  // limits the list to the accounts of this profile
    std::optional<LocalId> folder_id;
    std::optional<std::string> virtual_view;  // key "virtual"
    std::optional<std::string> search;
    std::optional<std::string> sort;  // none: the views sort by "received_desc"
    std::optional<std::string> group_by;
    bool conversation = false;
    std::uint32_t offset = 0;
    std::uint32_t limit = 0;  // required
    friend bool operator==(const MessageQuery&, const MessageQuery&) = default;
};
QUILLPOST_RECORD(MessageQuery,
                 (filters, profile_id, folder_id, virtual_view, search, sort, group_by, conversation, offset, limit))

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::MessageQuery> {
    static constexpr bool refuses_unknown_keys = false;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 4> defaulted_fields{"filters", "profile_id", "conversation",
                                                                      "offset"};
    // `virtual` is a C++ keyword.
    static constexpr std::array<JsonKey, 1> json_keys{{{"virtual_view", "virtual"}}};
};

namespace quillpost::contracts {

// One row of a mail list. A row can exist before the raw message is downloaded, so it carries no fingerprint or
// content address. Written only.
struct MessageRow {
    LocalId id;
    LocalId account_id;
    LocalId folder_id;  // the folder in which the list shows the message
    RemoteRef remote;
    std::optional<std::string> message_id;
    LocalId thread_id;
    std::uint64_t size = 0;
    DateTime received_at;
    std::optional<DateTime> sent_at;
    std::vector<Address> from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::string subject;
    std::string snippet;
    Flags flags;
    KeywordSet keywords;
    Importance importance = Importance::Normal;
    bool has_attachments = false;
    bool body_cached = false;
    friend bool operator==(const MessageRow&, const MessageRow&) = default;
};
QUILLPOST_RECORD(MessageRow,
                 (id, account_id, folder_id, remote, message_id, thread_id, size, received_at, sent_at, from, to, cc,
                  subject, snippet, flags, keywords, importance, has_attachments, body_cached))
QUILLPOST_DOC(MessageRow,
              " The IPC MessageRow projection exists before raw MIME has been downloaded.\n"
              " A row deliberately contains no fabricated fingerprint or blob reference.")

struct MessagePage {
    std::vector<MessageRow> rows;  // in the order of the query's sort
    std::uint32_t total = 0;       // as the view reports it with the page
    friend bool operator==(const MessagePage&, const MessagePage&) = default;
};
QUILLPOST_RECORD(MessagePage, (rows, total))

struct CursorMessagePage {
    std::vector<MessageRow> rows;
    std::optional<std::string> next_cursor;  // opaque; none on the last page
    friend bool operator==(const CursorMessagePage&, const CursorMessagePage&) = default;
};
QUILLPOST_RECORD(CursorMessagePage, (rows, next_cursor))

struct ImageSummary {
    std::uint32_t total = 0;   // remote image sources of the message
    std::uint32_t cached = 0;  // of those, stored locally
    friend bool operator==(const ImageSummary&, const ImageSummary&) = default;
};
QUILLPOST_RECORD(ImageSummary, (total, cached))

// One opened message. Written only.
struct MessageDetail {
    Message headers;  // the complete stored record
    std::optional<std::string> body_html_sanitised;
    std::string body_text;
    std::vector<AttachmentMeta> attachments;  // parts of the parsed message
    bool remote_content_blocked = false;      // remote content was left out of the sanitised HTML
    ImageSummary image_summary;
    // Part ids of the attachments that the sanitised HTML shows as its own pictures, in the attachments' order;
    // every other attachment, an unreferenced inline photo too, is one the attachment list offers.
    std::vector<std::string> inline_parts_shown;
    friend bool operator==(const MessageDetail&, const MessageDetail&) = default;
};
QUILLPOST_RECORD(MessageDetail, (headers, body_html_sanitised, body_text, attachments, remote_content_blocked,
                                 image_summary, inline_parts_shown))

// One node of an account's folder tree, as deep as the folder hierarchy. Written only.
struct FolderNode {
    Folder folder;
    std::vector<FolderNode> children;  // empty for a leaf
    friend bool operator==(const FolderNode&, const FolderNode&) = default;
};
QUILLPOST_RECORD(FolderNode, (folder, children))

// An event of the user's calendars that overlaps an invitation.
struct InvitationConflict {
    std::string title;
    DateTime start;
    DateTime end;
    std::string calendar;  // the name of the calendar that holds it
    friend bool operator==(const InvitationConflict&, const InvitationConflict&) = default;
};
QUILLPOST_RECORD(InvitationConflict, (title, start, end, calendar))

// The calendar invitation carried by a message. Written only.
struct MailInvitation {
    std::string title;
    DateTime start;
    DateTime end;
    Address organizer;
    bool already_in_calendar = false;
    bool already_accepted = false;
    bool can_respond = false;
    // None: local availability could not be checked; empty: nothing overlaps.
    std::optional<std::vector<InvitationConflict>> conflicts;
    std::uint64_t conflict_count = 0;
    friend bool operator==(const MailInvitation&, const MailInvitation&) = default;
};
QUILLPOST_RECORD(MailInvitation, (title, start, end, organizer, already_in_calendar, already_accepted, can_respond,
                                  conflicts, conflict_count))

// The outcome of accepting the invitation a message carries.
struct InvitationAcceptance {
    // This action imported an event that was not in the calendar.
    bool added = false;
    // The provider accepted the answer, or the event was accepted already.
    bool accepted = false;
    friend bool operator==(const InvitationAcceptance&, const InvitationAcceptance&) = default;
};
QUILLPOST_RECORD(InvitationAcceptance, (added, accepted))

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::MailInvitation> {
    static constexpr std::array<FieldDoc, 1> field_docs{
        {{"conflicts", " Null when local availability could not be checked; an empty list when nothing overlaps."}}};
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::InvitationAcceptance> {
    static constexpr std::array<FieldDoc, 2> field_docs{{
        {"added", " True when this action imported an event that was not in the calendar."},
        {"accepted", " True only after the provider accepted the RSVP or the event was already accepted."},
    }};
};
