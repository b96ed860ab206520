#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts {

// What a background job does. The store keeps the kind as its quoted JSON text.
enum class JobKind {
    CopyMessages,
    MoveMessages,
    CopyFolder,
    MoveFolder,
    CopyEvents,
    MoveEvents,
    CopyContacts,
    MoveContacts,
    Migrate,
    ImportFile,
    ExportFile,
    SaveDrive,
};
QUILLPOST_ENUM(JobKind, CopyMessages, MoveMessages, CopyFolder, MoveFolder, CopyEvents, MoveEvents, CopyContacts,
               MoveContacts, Migrate, ImportFile, ExportFile, SaveDrive)
QUILLPOST_MODULE(JobKind, "quillpost_contracts::model")

enum class JobState { Queued, Running, Paused, Failed, Done, Cancelled };
QUILLPOST_ENUM(JobState, Queued, Running, Paused, Failed, Done, Cancelled)
QUILLPOST_MODULE(JobState, "quillpost_contracts::model")

// Item counts of a job; also carried by the job progress event.
struct JobProgress {
    std::uint32_t total = 0;
    std::uint32_t done = 0;
    std::uint32_t failed = 0;
    std::uint32_t skipped = 0;
    friend bool operator==(const JobProgress&, const JobProgress&) = default;
};
QUILLPOST_RECORD(JobProgress, (total, done, failed, skipped))
QUILLPOST_MODULE(JobProgress, "quillpost_contracts::model")

// The account and containers a job reads from or writes to. The store keeps it as JSON text and finds jobs by
// the `account_id` inside that text, so its form must stay as written here.
struct Scope {
    LocalId account_id;
    std::vector<LocalId> folder_ids;
    std::vector<LocalId> calendar_ids;
    std::vector<LocalId> addressbook_ids;
    // Whether sub-folders are included.
    bool recursive = false;
    friend bool operator==(const Scope&, const Scope&) = default;
};
QUILLPOST_RECORD(Scope, (account_id, folder_ids, calendar_ids, addressbook_ids, recursive))
QUILLPOST_MODULE(Scope, "quillpost_contracts::model")

// One background job. Only ever written.
struct Job {
    LocalId id;
    JobKind kind{};
    Scope source;
    Scope target;
    // The kind's own options; an empty object when the kind has none, as the store's column defaults to.
    JsonValue options = JsonValue::Object{};
    JobState state{};
    DateTime created_at;
    DateTime updated_at;
    JobProgress progress;
    // The English of why the job stopped.
    std::optional<std::string> error;
    // The catalogue id of the error's text and the values of its places, as CoreError carries them; both empty
    // for words the program did not write and for a job stored before they were kept.
    std::string error_text;
    std::vector<JsonValue> error_args;
    friend bool operator==(const Job&, const Job&) = default;
};
QUILLPOST_RECORD(Job, (id, kind, source, target, options, state, created_at, updated_at, progress, error, error_text,
                       error_args))
QUILLPOST_MODULE(Job, "quillpost_contracts::model")

enum class ItemKind { Message, Event, Contact };
QUILLPOST_ENUM(ItemKind, Message, Event, Contact)
QUILLPOST_MODULE(ItemKind, "quillpost_contracts::model")

// Where one item of a job stands. `Failed` and `Skipped` carry the store text of the state the item had reached
// when it stopped (for example "staged").
struct JobItemPending {
    static constexpr std::string_view json_name = "Pending";
    static constexpr std::string_view store_name = "pending";
    friend bool operator==(const JobItemPending&, const JobItemPending&) = default;
};
struct JobItemStaged {
    static constexpr std::string_view json_name = "Staged";
    static constexpr std::string_view store_name = "staged";
    friend bool operator==(const JobItemStaged&, const JobItemStaged&) = default;
};
struct JobItemImported {
    static constexpr std::string_view json_name = "Imported";
    static constexpr std::string_view store_name = "imported";
    friend bool operator==(const JobItemImported&, const JobItemImported&) = default;
};
struct JobItemVerified {
    static constexpr std::string_view json_name = "Verified";
    static constexpr std::string_view store_name = "verified";
    friend bool operator==(const JobItemVerified&, const JobItemVerified&) = default;
};
struct JobItemSourceDeleted {
    static constexpr std::string_view json_name = "SourceDeleted";
    static constexpr std::string_view store_name = "source_deleted";
    friend bool operator==(const JobItemSourceDeleted&, const JobItemSourceDeleted&) = default;
};
struct JobItemDone {
    static constexpr std::string_view json_name = "Done";
    static constexpr std::string_view store_name = "done";
    friend bool operator==(const JobItemDone&, const JobItemDone&) = default;
};
struct JobItemFailed {
    static constexpr std::string_view json_name = "Failed";
    static constexpr std::string_view store_name = "failed";
    std::string value;
    friend bool operator==(const JobItemFailed&, const JobItemFailed&) = default;
};
struct JobItemSkipped {
    static constexpr std::string_view json_name = "Skipped";
    static constexpr std::string_view store_name = "skipped";
    std::string value;
    friend bool operator==(const JobItemSkipped&, const JobItemSkipped&) = default;
};

struct JobItemState : std::variant<JobItemPending, JobItemStaged, JobItemImported, JobItemVerified,
                                   JobItemSourceDeleted, JobItemDone, JobItemFailed, JobItemSkipped> {
    using variant::variant;
};
QUILLPOST_NAMED(JobItemState)
QUILLPOST_MODULE(JobItemState, "quillpost_contracts::model")

// The store's text for a state; the text carried by `Failed` and `Skipped` is not part of it.
inline std::string_view store_text(const JobItemState& state) noexcept {
    return std::visit([](const auto& s) { return std::decay_t<decltype(s)>::store_name; },
                      static_cast<const JobItemState::variant&>(state));
}

// One object handled by a job. Only ever written.
struct JobItem {
    LocalId job_id;
    std::uint32_t seq = 0;
    ItemKind kind{};
    // The stored message, event or contact.
    LocalId local_id;
    // Digest of the content staged for the transfer; absent while no staged content is held.
    std::optional<Fingerprint> fingerprint;
    JobItemState state;
    std::optional<std::string> target_remote_id;
    std::uint32_t attempts = 0;
    std::optional<std::string> last_error;
    // The catalogue id and values of the reason the item failed or was skipped (the text its state carries), as
    // CoreError carries them; both empty for words the program did not write.
    std::string reason_text;
    std::vector<JsonValue> reason_args;
    // What the item is called as the job was queued with it (a message's subject, an appointment's title), so that
    // it is named after its stored record is gone (moved on, renumbered by its server); empty where the job keeps
    // none.
    std::string title;
    friend bool operator==(const JobItem&, const JobItem&) = default;
};
QUILLPOST_RECORD(JobItem, (job_id, seq, kind, local_id, fingerprint, state, target_remote_id, attempts, last_error,
                           reason_text, reason_args, title))
QUILLPOST_MODULE(JobItem, "quillpost_contracts::model")

// One job with its unsuccessful items.
struct JobDetail {
    Job job;
    std::vector<JobItem> items_failed;
    std::vector<JobItem> items_skipped;
    friend bool operator==(const JobDetail&, const JobDetail&) = default;
};
QUILLPOST_RECORD(JobDetail, (job, items_failed, items_skipped))

}  // namespace quillpost::contracts

namespace quillpost::contracts::json {

template <>
struct EnumTraits<JobState> {
    static constexpr std::array<std::string_view, 6> json_names{"queued", "running", "paused",
                                                                "failed", "done",    "cancelled"};
    static constexpr std::array<std::string_view, 6> store_names = json_names;
};

template <>
struct RecordTraits<Job> {
    static constexpr std::array<std::string_view, 1> explicit_definitions{"options"};
    static constexpr std::array<std::string_view, 2> defaulted_fields{"error_text", "error_args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"error_text", "error_args"};
};

template <>
struct RecordTraits<JobItem> {
    static constexpr std::array<std::string_view, 3> defaulted_fields{"reason_text", "reason_args", "title"};
    static constexpr std::array<std::string_view, 3> omitted_when_default{"reason_text", "reason_args", "title"};
};

template <>
struct EnumTraits<ItemKind> {
    static constexpr std::array<std::string_view, 3> store_names{"message", "event", "contact"};
};

}  // namespace quillpost::contracts::json
