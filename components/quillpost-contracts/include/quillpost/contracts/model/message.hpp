#pragma once
#include <algorithm>
#include <array>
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
#include "quillpost/contracts/model/importance.hpp"
#include "quillpost/contracts/model/os_index_state.hpp"

namespace quillpost::contracts {

// Keywords without duplicates, in ascending byte order. Kept as a sorted list because that is the form in which the
// set is written; build one with make_keyword_set.
using KeywordSet = std::vector<std::string>;
// Ids of `Category` records without duplicates, in ascending numeric order; build one with make_category_set.
using CategorySet = std::vector<LocalId>;

[[nodiscard]] inline KeywordSet make_keyword_set(std::vector<std::string> keywords) {
    std::ranges::sort(keywords);
    keywords.erase(std::ranges::unique(keywords).begin(), keywords.end());
    return keywords;
}

[[nodiscard]] inline CategorySet make_category_set(std::vector<LocalId> ids) {
    std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
    return ids;
}

// A follow-up mark on a message.
struct FollowUp {
    CalendarDate due;
    bool done = false;
    friend bool operator==(const FollowUp&, const FollowUp&) = default;
};
QUILLPOST_RECORD(FollowUp, (due, done))
QUILLPOST_MODULE(FollowUp, "quillpost_contracts::model")

// One stored message. Written only; the store reads it from its own columns.
struct Message {
    LocalId id;
    LocalId account_id;
    LocalId folder_id;
    RemoteRef remote;
    Fingerprint fingerprint;                // digest of the content
    std::optional<std::string> message_id;  // the Message-ID header
    LocalId thread_id;
    Fingerprint blob_ref;  // content address of the raw bytes
    std::uint64_t size = 0;
    DateTime received_at;
    std::optional<DateTime> sent_at;  // the Date header
    std::vector<Address> from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::vector<Address> reply_to;
    std::string subject;  // empty when there is none
    std::string snippet;
    Flags flags;
    KeywordSet keywords;
    CategorySet categories;
    std::optional<FollowUp> follow_up;
    Importance importance = Importance::Normal;
    bool has_attachments = false;
    std::vector<AttachmentMeta> attachments;
    bool body_cached = false;  // the raw content is held locally
    std::optional<OsIndexState> os_index_state;
    std::optional<DateTime> os_index_at;  // when last handed to the index
    friend bool operator==(const Message&, const Message&) = default;
};
QUILLPOST_RECORD(Message,
                 (id, account_id, folder_id, remote, fingerprint, message_id, thread_id, blob_ref, size, received_at,
                  sent_at, from, to, cc, bcc, reply_to, subject, snippet, flags, keywords, categories, follow_up,
                  importance, has_attachments, attachments, body_cached, os_index_state, os_index_at))
QUILLPOST_MODULE(Message, "quillpost_contracts::model")

// One conversation. Its messages are those whose `thread_id` names it; their order here is not fixed.
struct Thread {
    LocalId id;
    LocalId account_id;
    std::optional<std::string> remote_thread_id;
    std::vector<LocalId> message_ids;
    DateTime newest_at;
    std::string subject_norm;
    friend bool operator==(const Thread&, const Thread&) = default;
};
QUILLPOST_RECORD(Thread, (id, account_id, remote_thread_id, message_ids, newest_at, subject_norm))
QUILLPOST_MODULE(Thread, "quillpost_contracts::model")

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::Message> {
    // The index state is derived metadata that older records lack.
    static constexpr std::array<std::string_view, 2> defaulted_fields{"os_index_state", "os_index_at"};
    static constexpr std::array<std::string_view, 2> set_fields{"keywords", "categories"};
};
