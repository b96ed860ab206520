#pragma once
// The eight events the bridge pushes to the page and their payload records. Each payload type is bound to one
// event name here (EventName<T>), so the name the page listens for and the name the back end sends come from the
// same declaration. Every record is written as one compact JSON object: a LocalId as a string of decimal digits,
// an absent optional value as null (never a missing key). Light header.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/support/store_change.hpp"

namespace quillpost::ipc {

// "store:changed": contracts::StoreChanged {scope, account_id, folder_id, ids}.

// "job:progress".
struct JobProgressEvent {
    contracts::LocalId job_id;
    contracts::JobState state = contracts::JobState::Queued;  // written in lower case
    contracts::JobProgress progress;
    friend bool operator==(const JobProgressEvent&, const JobProgressEvent&) = default;
};
QUILLPOST_RECORD(JobProgressEvent, (job_id, state, progress))

// "send:result": a queued send finished.
struct SendResult {
    contracts::LocalId draft_id;
    bool ok = false;
    std::optional<std::string> error;  // the user-facing text of a failed send
    // The catalogue id of the error's text and the values of its places, as CoreError carries them.
    std::string error_text;
    std::vector<contracts::JsonValue> error_args;
    friend bool operator==(const SendResult&, const SendResult&) = default;
};
QUILLPOST_RECORD(SendResult, (draft_id, ok, error, error_text, error_args))

// "sync:status".
struct SyncStatusEvent {
    contracts::LocalId account_id;
    std::string state;  // "idle", "syncing", "error", "backoff", "auth_required"
    std::optional<std::string> detail;
    std::optional<double> progress;  // never a value that is not finite
    // The catalogue id of the detail's text and the values of its places, as CoreError carries them.
    std::string detail_text;
    std::vector<contracts::JsonValue> detail_args;
    friend bool operator==(const SyncStatusEvent&, const SyncStatusEvent&) = default;
};
QUILLPOST_RECORD(SyncStatusEvent, (account_id, state, detail, progress, detail_text, detail_args))

// "account:auth_required".
struct AuthRequired {
    contracts::LocalId account_id;
    friend bool operator==(const AuthRequired&, const AuthRequired&) = default;
};
QUILLPOST_RECORD(AuthRequired, (account_id))

// "notification": a toast action that failed, told in the interface language.
struct Notification {
    std::string kind;  // "error"
    std::string title;
    std::string body;
    std::optional<std::string> action;
    friend bool operator==(const Notification&, const Notification&) = default;
};
QUILLPOST_RECORD(Notification, (kind, title, body, action))

// "reminder:open": the user opened a reminder.
struct ReminderOpen {
    contracts::LocalId source_id;  // the appointment or task
    std::string when;              // the reminder's date-time (UTC) as RFC 3339 text
    bool task = false;
    friend bool operator==(const ReminderOpen&, const ReminderOpen&) = default;
};
QUILLPOST_RECORD(ReminderOpen, (source_id, when, task))

// "account:oauth_completed": declared for the page; nothing in the back end sends it.
struct OAuthCompleted {
    contracts::LocalId account_id;
    bool ok = false;
    std::optional<std::string> error;
    friend bool operator==(const OAuthCompleted&, const OAuthCompleted&) = default;
};
QUILLPOST_RECORD(OAuthCompleted, (account_id, ok, error))

}  // namespace quillpost::ipc

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::ipc::SendResult> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"error_text", "error_args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"error_text", "error_args"};
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::ipc::SyncStatusEvent> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"detail_text", "detail_args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"detail_text", "detail_args"};
};

namespace quillpost::ipc {

template <class T>
struct EventName;  // no name: such a type cannot be emitted

template <>
struct EventName<contracts::StoreChanged> {
    static constexpr std::string_view value = "store:changed";
};
template <>
struct EventName<JobProgressEvent> {
    static constexpr std::string_view value = "job:progress";
};
template <>
struct EventName<SendResult> {
    static constexpr std::string_view value = "send:result";
};
template <>
struct EventName<SyncStatusEvent> {
    static constexpr std::string_view value = "sync:status";
};
template <>
struct EventName<AuthRequired> {
    static constexpr std::string_view value = "account:auth_required";
};
template <>
struct EventName<Notification> {
    static constexpr std::string_view value = "notification";
};
template <>
struct EventName<ReminderOpen> {
    static constexpr std::string_view value = "reminder:open";
};
template <>
struct EventName<OAuthCompleted> {
    static constexpr std::string_view value = "account:oauth_completed";
};

// The eight names in the order the shell registers them, for the transport's registration of the page's listeners.
inline constexpr std::array<std::string_view, 8> kEventNames{
    EventName<contracts::StoreChanged>::value,
    EventName<JobProgressEvent>::value,
    EventName<SyncStatusEvent>::value,
    EventName<Notification>::value,
    EventName<ReminderOpen>::value,
    EventName<AuthRequired>::value,
    EventName<OAuthCompleted>::value,
    EventName<SendResult>::value,
};

// Letters and digits (any script), "-", "/", ":" and "_" only.
[[nodiscard]] bool is_valid_event_name(std::string_view name) noexcept;

}  // namespace quillpost::ipc
