#pragma once
// The one shared object of local AI: the models folder, the manifest, the status the page sees, the runtime copy,
// the Later reminder, and the flags through which the commands steer the AI worker; with the operations that read
// and change them and the persisted "state.json".
//
// Lock order: the persistence lock is outermost and is held while "state.json" is written; inside it at most one
// of the reminder lock and the status lock is held at a time. The runtime lock is taken alone. No lock is held
// across a wait.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/ai/manifest.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/ai_model.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::ai {

class AiRuntime;
class HardwareProbe;

enum class StopRequest : std::uint8_t { None = 0, Pause = 1, Cancel = 2 };

// The reminder period after a Later answer.
inline constexpr std::chrono::seconds kReminderPeriod{604'800};
// Kept free beside the models when activating.
inline constexpr std::uint64_t kFreeSpaceMargin = 512ULL << 20;

class AiState : public std::enable_shared_from_this<AiState> {
  public:
    // Starts a detached worker task for the state; set by whoever owns the task runtime (the shell, a test).
    using WorkerLauncher = std::function<void(std::shared_ptr<AiState>)>;

    struct Loaded {
        std::filesystem::path models_folder;
        ModelManifest manifest;
        ModelHub hub;
        contracts::AiStatus status;
        std::optional<contracts::DateTime> reminder_started_at;
        bool reminder_claimed = false;
        bool embedding_terms_accepted = false;
    };
    AiState(Loaded loaded, const contracts::Clock& clock);
    AiState(const AiState&) = delete;
    AiState& operator=(const AiState&) = delete;
    ~AiState();

    const std::filesystem::path& models_folder() const noexcept { return models_folder_; }
    const ModelManifest& manifest() const noexcept { return manifest_; }
    const ModelHub& hub() const noexcept { return hub_; }
    const contracts::Clock& clock() const noexcept { return clock_; }

    // A full copy of the status, taken under the status lock.
    [[nodiscard]] contracts::AiStatus snapshot() const;
    // Runs the change under the status lock alone; the change must not wait or touch files.
    template <class Change>
    void update_status(Change&& change) {
        contracts::MutexLock lock(status_mutex_);
        std::forward<Change>(change)(status_);
    }

    // The runtime copy, taken under the runtime lock.
    [[nodiscard]] std::shared_ptr<AiRuntime> runtime() const;

    [[nodiscard]] std::optional<contracts::DateTime> reminder_started_at() const;
    [[nodiscard]] bool reminder_claimed() const;

    // Worker flags: each write an exchange, each read a load.
    std::atomic<bool> embedding_terms_accepted{false};
    std::atomic<bool> worker_running{false};
    std::atomic<StopRequest> stop_request{StopRequest::Pause};
    std::atomic<bool> discard_partial_downloads{false};
    std::atomic<bool> remove_model_files{false};
    std::atomic<bool> restart_requested{false};

    [[nodiscard]] bool stop_requested() const noexcept { return stop_request.load() != StopRequest::None; }

    void set_worker_launcher(WorkerLauncher launcher);

  private:
    friend void set_ai_runtime(AiState& ai, std::shared_ptr<AiRuntime> runtime);
    friend void ensure_ai_worker(AiState& ai);
    friend struct StateAccess;

    const std::filesystem::path models_folder_;
    const ModelManifest manifest_;
    const ModelHub hub_;
    const contracts::Clock& clock_;

    mutable contracts::Mutex persistence_mutex_;
    mutable contracts::Mutex status_mutex_;
    contracts::AiStatus status_ QUILLPOST_GUARDED_BY(status_mutex_);
    mutable contracts::Mutex reminder_mutex_;
    std::optional<contracts::DateTime> reminder_started_at_ QUILLPOST_GUARDED_BY(reminder_mutex_);
    bool reminder_claimed_ QUILLPOST_GUARDED_BY(reminder_mutex_) = false;
    mutable contracts::Mutex runtime_mutex_;
    std::shared_ptr<AiRuntime> runtime_ QUILLPOST_GUARDED_BY(runtime_mutex_);
    mutable contracts::Mutex launcher_mutex_;
    WorkerLauncher launcher_ QUILLPOST_GUARDED_BY(launcher_mutex_);
};

// What start-up needs besides the profile folder.
struct CatalogOptions {
    std::string_view manifest_text = builtin_manifest_text();
    ModelHub hub = default_model_hub();
    const HardwareProbe* probe = nullptr;     // required
    const contracts::Clock* clock = nullptr;  // required; must outlive the state
};

// Creates the models folder, reads the manifest, the machine and "state.json", and builds the state.
[[nodiscard]] std::expected<std::shared_ptr<AiState>, contracts::CoreError> load_model_catalog(
    const std::filesystem::path& profile_folder, const CatalogOptions& options);

// The CoreError for a failed file operation on the models folder (the file-system error itself is dropped).
[[nodiscard]] contracts::CoreError model_files_error();

[[nodiscard]] contracts::AiStatus ai_status_snapshot(const AiState& ai);
[[nodiscard]] std::expected<contracts::AiStatus, contracts::CoreError> activate_ai(AiState& ai,
                                                                                   bool accept_embedding_terms);
[[nodiscard]] std::expected<contracts::AiStatus, contracts::CoreError> set_ai_choice(AiState& ai,
                                                                                     contracts::AiChoice choice);
[[nodiscard]] std::expected<contracts::AiStatus, contracts::CoreError> deactivate_ai(AiState& ai, bool remove_models);
[[nodiscard]] std::expected<bool, contracts::CoreError> claim_ai_reminder(AiState& ai);
[[nodiscard]] std::expected<contracts::AiStatus, contracts::CoreError> pause_ai_download(AiState& ai);
[[nodiscard]] std::expected<contracts::AiStatus, contracts::CoreError> resume_ai_download(AiState& ai);
[[nodiscard]] contracts::AiStatus cancel_ai_download(AiState& ai);
void ensure_ai_worker(AiState& ai);
void resume_ai_on_start(AiState& ai);
void apply_pending_model_removals(AiState& ai);
// Writes "state.json" under the persistence lock.
[[nodiscard]] std::expected<void, contracts::CoreError> save_ai_state(AiState& ai);
void set_ai_runtime(AiState& ai, std::shared_ptr<AiRuntime> runtime);

// The worker's status updates.
void begin_model_verification(AiState& ai, std::string_view download_id);
void mark_download_verified(AiState& ai, std::string_view download_id);
void reset_download_progress(AiState& ai, std::string_view download_id);
void mark_models_ready(AiState& ai);
[[nodiscard]] std::optional<contracts::CoreError> discard_too_slow_standard_model(AiState& ai,
                                                                                  const contracts::AiStatus& snapshot);

// The text of "state.json" for the given values (compact, keys in the file's order).
struct PersistedAiState {
    contracts::AiChoice choice = contracts::AiChoice::Undecided;
    bool embedding_terms_accepted = false;
    std::optional<std::string> selected_model_id;
    std::vector<contracts::AiBenchmark> benchmarks;
    std::optional<contracts::DateTime> reminder_started_at;
    bool reminder_claimed = false;
    friend bool operator==(const PersistedAiState&, const PersistedAiState&) = default;
};
QUILLPOST_RECORD(PersistedAiState, (choice, embedding_terms_accepted, selected_model_id, benchmarks,
                                    reminder_started_at, reminder_claimed))

// Reads "state.json"; none when it is unreadable in any way (the defaults then apply).
[[nodiscard]] std::optional<PersistedAiState> read_persisted_ai_state(std::string_view text);

}  // namespace quillpost::ai

namespace quillpost::contracts::json {
template <>
struct RecordTraits<ai::PersistedAiState> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"benchmarks", "reminder_claimed"};
};
}  // namespace quillpost::contracts::json
