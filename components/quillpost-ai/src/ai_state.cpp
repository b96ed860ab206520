#include "quillpost/ai/ai_state.hpp"

#include <cmath>
#include <system_error>

#include "quillpost/ai/hardware.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/private_folders.hpp"
#include "quillpost/contracts/regular_file.hpp"

namespace quillpost::ai {

using contracts::AiChoice;
using contracts::AiPhase;
using contracts::AiStatus;
using contracts::CoreError;
using contracts::MutexLock;
using contracts::protocol_core_error;

// The operations below reach the state's guarded parts through this one door.
struct StateAccess {
    static contracts::Mutex& persistence(AiState& ai) QUILLPOST_RETURN_CAPABILITY(ai.persistence_mutex_) {
        return ai.persistence_mutex_;
    }
    static contracts::Mutex& reminder(AiState& ai) QUILLPOST_RETURN_CAPABILITY(ai.reminder_mutex_) {
        return ai.reminder_mutex_;
    }
    static std::optional<contracts::DateTime>& reminder_started_at(AiState& ai) QUILLPOST_REQUIRES(ai.reminder_mutex_) {
        return ai.reminder_started_at_;
    }
    static bool& reminder_claimed(AiState& ai) QUILLPOST_REQUIRES(ai.reminder_mutex_) { return ai.reminder_claimed_; }
};

namespace {

// A download entry for a manifest model, with nothing present.
contracts::AiDownload empty_download(const Model& model) {
    return contracts::AiDownload{model.id, model.filename, 0, model.size_bytes, 0, false};
}

// The downloads the status holds for a language model: that model and every embedding model, in manifest order.
std::vector<contracts::AiDownload> downloads_for(const ModelManifest& manifest, std::string_view language_model_id) {
    std::vector<contracts::AiDownload> downloads;
    for (const auto& model : manifest.models) {
        if (model.id == language_model_id || model.role == "embedding") downloads.push_back(empty_download(model));
    }
    return downloads;
}

void set_reminder(AiState& ai, std::optional<contracts::DateTime> started_at) {
    MutexLock lock(StateAccess::reminder(ai));
    StateAccess::reminder_started_at(ai) = started_at;
    StateAccess::reminder_claimed(ai) = false;
}

// Writes "state.json"; the caller holds the persistence lock.
[[nodiscard]] std::expected<void, CoreError> persist_ai_state(AiState& ai) {
    PersistedAiState persisted;
    {
        const AiStatus status = ai.snapshot();
        persisted.choice = status.choice;
        persisted.selected_model_id = status.language_model_id;
        persisted.benchmarks = status.benchmarks;
    }
    for (auto& b : persisted.benchmarks) {
        if (b.tokens_per_second && !std::isfinite(*b.tokens_per_second)) b.tokens_per_second.reset();
    }
    persisted.embedding_terms_accepted = ai.embedding_terms_accepted.load();
    persisted.reminder_started_at = ai.reminder_started_at();
    persisted.reminder_claimed = ai.reminder_claimed();
    std::string text;
    try {
        text = contracts::json::write_json(persisted);
    } catch (...) {
        return std::unexpected(protocol_core_error(texts::kSettingsNotSaved));
    }
    if (contracts::replace_regular_file(ai.models_folder() / "state.json", text))
        return std::unexpected(model_files_error());
    return {};
}

std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// The saved choices are a few hundred bytes; anything far larger is not this program's and is read as no file.
constexpr std::uint64_t kMaxStateFileBytes = 1 << 20;

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    auto text = contracts::read_regular_file(path, kMaxStateFileBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

void start_worker(AiState& ai, const AiState::WorkerLauncher& launcher) {
    if (launcher) launcher(ai.shared_from_this());
}

}  // namespace

AiState::AiState(Loaded loaded, const contracts::Clock& clock)
    : models_folder_(std::move(loaded.models_folder)),
      manifest_(std::move(loaded.manifest)),
      hub_(std::move(loaded.hub)),
      clock_(clock),
      status_(std::move(loaded.status)),
      reminder_started_at_(loaded.reminder_started_at),
      reminder_claimed_(loaded.reminder_claimed) {
    embedding_terms_accepted.store(loaded.embedding_terms_accepted);
}

AiState::~AiState() = default;

AiStatus AiState::snapshot() const {
    MutexLock lock(status_mutex_);
    return status_;
}

std::shared_ptr<AiRuntime> AiState::runtime() const {
    MutexLock lock(runtime_mutex_);
    return runtime_;
}

std::optional<contracts::DateTime> AiState::reminder_started_at() const {
    MutexLock lock(reminder_mutex_);
    return reminder_started_at_;
}

bool AiState::reminder_claimed() const {
    MutexLock lock(reminder_mutex_);
    return reminder_claimed_;
}

void AiState::set_worker_launcher(WorkerLauncher launcher) {
    MutexLock lock(launcher_mutex_);
    launcher_ = std::move(launcher);
}

CoreError model_files_error() {
    return protocol_core_error(texts::kModelFilesInaccessible);
}

std::optional<PersistedAiState> read_persisted_ai_state(std::string_view text) {
    auto read = contracts::json::read_json_text<PersistedAiState>(text);
    if (!read) return std::nullopt;
    return std::move(*read);
}

std::expected<std::shared_ptr<AiState>, CoreError> load_model_catalog(const std::filesystem::path& profile_folder,
                                                                      const CatalogOptions& options) {
    AiState::Loaded loaded;
    loaded.hub = options.hub;
    loaded.models_folder = profile_folder / "models";
    if (contracts::make_private_folders(loaded.models_folder)) return std::unexpected(model_files_error());

    auto manifest = parse_model_manifest(options.manifest_text);
    if (!manifest) return std::unexpected(manifest.error());
    loaded.manifest = std::move(*manifest);
    const auto hardware = probe_ai_hardware(*options.probe, loaded.models_folder);

    PersistedAiState persisted;
    if (auto text = read_whole(loaded.models_folder / "state.json")) {
        if (auto read = read_persisted_ai_state(*text)) persisted = std::move(*read);
    }
    bool write_now = false;
    if (persisted.choice == AiChoice::Later && !persisted.reminder_started_at) {
        persisted.reminder_started_at = contracts::DateTime::from_sys(options.clock->now());
        write_now = true;
    }

    const auto& manifest_ref = loaded.manifest;
    const auto& selection = manifest_ref.selection;
    if (manifest_ref.schema_version != 2 ||
        selection.standard_language_model_id == selection.slow_fallback_language_model_id ||
        !is_selectable_language_model(manifest_ref, loaded.hub, selection.standard_language_model_id) ||
        !is_selectable_language_model(manifest_ref, loaded.hub, selection.low_memory_language_model_id) ||
        !is_selectable_language_model(manifest_ref, loaded.hub, selection.slow_fallback_language_model_id)) {
        return std::unexpected(protocol_core_error(texts::kSelectionInvalid));
    }

    std::string language =
        hardware.tier == "C" ? selection.low_memory_language_model_id : selection.standard_language_model_id;
    if (persisted.selected_model_id &&
        is_selectable_language_model(manifest_ref, loaded.hub, *persisted.selected_model_id)) {
        language = *persisted.selected_model_id;
    }

    std::vector<contracts::AiDownload> downloads;
    for (const auto& model : manifest_ref.models) {
        if (model.id != language && model.role != "embedding") continue;
        if (!is_safe_model_filename(model, loaded.hub))
            return std::unexpected(protocol_core_error(texts::kManifestUnsafe));
        auto entry = empty_download(model);
        const auto final_path = loaded.models_folder / model.filename;
        auto part_path = final_path;
        part_path += ".part";
        if (auto size = file_length(final_path); size && *size == model.size_bytes) {
            entry.bytes = model.size_bytes;
        } else if (auto part = file_length(part_path)) {
            entry.bytes = std::min(*part, model.size_bytes);
        }
        downloads.push_back(std::move(entry));
    }
    if (downloads.size() != 2) return std::unexpected(protocol_core_error(texts::kManifestUnsafe));

    std::vector<contracts::AiBenchmark> benchmarks;
    for (auto& b : persisted.benchmarks) {
        const Model* model = manifest_ref.find(b.model_id);
        if (model != nullptr && model->sha256 == b.model_sha256 && is_valid_benchmark(b)) {
            benchmarks.push_back(std::move(b));
        }
    }

    loaded.status.choice = persisted.choice;
    loaded.status.phase = persisted.choice == AiChoice::Enabled ? AiPhase::Paused : AiPhase::Disabled;
    loaded.status.hardware = hardware;
    loaded.status.language_model_id = language;
    loaded.status.downloads = std::move(downloads);
    loaded.status.benchmarks = std::move(benchmarks);
    loaded.status.models_configured = manifest_models_configured(manifest_ref);
    loaded.reminder_started_at = persisted.reminder_started_at;
    loaded.reminder_claimed = persisted.reminder_claimed;
    loaded.embedding_terms_accepted = persisted.embedding_terms_accepted;

    auto state = std::make_shared<AiState>(std::move(loaded), *options.clock);
    if (write_now) {
        if (auto saved = save_ai_state(*state); !saved) return std::unexpected(saved.error());
    }
    return state;
}

AiStatus ai_status_snapshot(const AiState& ai) {
    return ai.snapshot();
}

std::expected<void, CoreError> save_ai_state(AiState& ai) {
    MutexLock lock(StateAccess::persistence(ai));
    return persist_ai_state(ai);
}

std::expected<AiStatus, CoreError> activate_ai(AiState& ai, bool accept_embedding_terms) {
    if (!accept_embedding_terms && !ai.embedding_terms_accepted.load()) {
        return std::unexpected(protocol_core_error(texts::kAcceptEmbeddingTerms));
    }
    // Nothing could be downloaded: the placeholders name no published file.
    if (!manifest_models_configured(ai.manifest())) {
        return std::unexpected(protocol_core_error(texts::kModelsNotConfigured));
    }
    const AiStatus before = ai.snapshot();
    std::uint64_t required = kFreeSpaceMargin;
    for (const auto& d : before.downloads) {
        if (!d.verified && d.total >= d.bytes) required += d.total - d.bytes;
    }
    if (before.hardware.free_disk_bytes && *before.hardware.free_disk_bytes < required) {
        return std::unexpected(protocol_core_error(texts::kNotEnoughSpace));
    }
    {
        MutexLock persistence(StateAccess::persistence(ai));
        ai.embedding_terms_accepted.exchange(true);
        set_reminder(ai, std::nullopt);
        ai.update_status([&](AiStatus& status) {
            status.choice = AiChoice::Enabled;
            status.error.reset();
            status.error_text.clear();
            status.error_args.clear();
            bool all_verified = true;
            for (const auto& d : status.downloads) all_verified = all_verified && d.verified;
            status.phase =
                all_verified && ai_models_ready(status, ai.manifest()) ? AiPhase::ModelsReady : AiPhase::Downloading;
        });
        if (auto saved = persist_ai_state(ai); !saved) return std::unexpected(saved.error());
    }
    ensure_ai_worker(ai);
    return ai.snapshot();
}

std::expected<AiStatus, CoreError> set_ai_choice(AiState& ai, AiChoice choice) {
    if (choice != AiChoice::Later && choice != AiChoice::Never) {
        return std::unexpected(protocol_core_error(texts::kChooseLaterOrNever));
    }
    MutexLock persistence(StateAccess::persistence(ai));
    ai.stop_request.exchange(StopRequest::Cancel);
    set_reminder(
        ai, choice == AiChoice::Later ? std::optional(contracts::DateTime::from_sys(ai.clock().now())) : std::nullopt);
    ai.update_status([&](AiStatus& status) {
        status.choice = choice;
        status.phase = AiPhase::Disabled;
        status.error.reset();
        status.error_text.clear();
        status.error_args.clear();
    });
    if (auto saved = persist_ai_state(ai); !saved) return std::unexpected(saved.error());
    return ai.snapshot();
}

std::expected<AiStatus, CoreError> deactivate_ai(AiState& ai, bool remove_models) {
    MutexLock persistence(StateAccess::persistence(ai));
    ai.stop_request.exchange(StopRequest::Cancel);
    set_reminder(ai, std::nullopt);
    ai.update_status([](AiStatus& status) {
        status.choice = AiChoice::Never;
        status.phase = AiPhase::Disabled;
        status.error.reset();
        status.error_text.clear();
        status.error_args.clear();
    });
    if (auto saved = persist_ai_state(ai); !saved) return std::unexpected(saved.error());
    if (remove_models) {
        ai.remove_model_files.exchange(true);
        ai.update_status([&](AiStatus& status) {
            status.benchmarks.clear();
            const auto& selection = ai.manifest().selection;
            status.language_model_id = status.hardware.tier == "C" ? selection.low_memory_language_model_id
                                                                   : selection.standard_language_model_id;
            status.downloads = downloads_for(ai.manifest(), status.language_model_id);
        });
        if (auto saved = persist_ai_state(ai); !saved) return std::unexpected(saved.error());
    }
    if (!ai.worker_running.load()) apply_pending_model_removals(ai);
    return ai.snapshot();
}

std::expected<bool, CoreError> claim_ai_reminder(AiState& ai) {
    const auto now = ai.clock().now();
    MutexLock persistence(StateAccess::persistence(ai));
    if (ai.snapshot().choice != AiChoice::Later) return false;
    {
        MutexLock lock(StateAccess::reminder(ai));
        auto& started = StateAccess::reminder_started_at(ai);
        auto& claimed = StateAccess::reminder_claimed(ai);
        if (claimed || !started) return false;
        if (now - started->to_sys() < kReminderPeriod) return false;
        claimed = true;
    }
    if (auto saved = persist_ai_state(ai); !saved) {
        MutexLock lock(StateAccess::reminder(ai));
        StateAccess::reminder_claimed(ai) = false;
        return std::unexpected(saved.error());
    }
    return true;
}

std::expected<AiStatus, CoreError> pause_ai_download(AiState& ai) {
    if (ai.snapshot().choice != AiChoice::Enabled) return std::unexpected(protocol_core_error(texts::kAiNotActive));
    ai.stop_request.exchange(StopRequest::Pause);
    ai.update_status([](AiStatus& status) {
        if (status.phase == AiPhase::Downloading || status.phase == AiPhase::Benchmarking)
            status.phase = AiPhase::Paused;
    });
    return ai.snapshot();
}

std::expected<AiStatus, CoreError> resume_ai_download(AiState& ai) {
    if (ai.snapshot().choice != AiChoice::Enabled) return std::unexpected(protocol_core_error(texts::kAiNotActive));
    ai.update_status([](AiStatus& status) {
        if (status.phase != AiPhase::ModelsReady) {
            status.phase = AiPhase::Downloading;
            status.error.reset();
            status.error_text.clear();
            status.error_args.clear();
        }
    });
    ensure_ai_worker(ai);
    return ai.snapshot();
}

AiStatus cancel_ai_download(AiState& ai) {
    ai.stop_request.exchange(StopRequest::Cancel);
    ai.discard_partial_downloads.exchange(true);
    ai.update_status([](AiStatus& status) {
        if (status.phase != AiPhase::ModelsReady) status.phase = AiPhase::Paused;
    });
    if (!ai.worker_running.load()) apply_pending_model_removals(ai);
    return ai.snapshot();
}

void ensure_ai_worker(AiState& ai) {
    bool expected = false;
    const bool already = !ai.worker_running.compare_exchange_strong(expected, true);
    ai.stop_request.exchange(StopRequest::None);
    if (already) {
        ai.restart_requested.exchange(true);
        return;
    }
    AiState::WorkerLauncher launcher;
    {
        MutexLock lock(ai.launcher_mutex_);
        launcher = ai.launcher_;
    }
    if (!launcher) {
        // Nobody can run the worker (no task runtime yet): nothing runs, so nothing claims to.
        ai.worker_running.exchange(false);
        return;
    }
    start_worker(ai, launcher);
}

void resume_ai_on_start(AiState& ai) {
    const auto status = ai.snapshot();
    if (status.choice == AiChoice::Enabled && status.phase != AiPhase::ModelsReady) ensure_ai_worker(ai);
}

void apply_pending_model_removals(AiState& ai) {
    std::error_code ec;
    auto remove = [&](const std::string& name) { std::filesystem::remove(ai.models_folder() / name, ec); };
    if (ai.remove_model_files.exchange(false)) {
        for (const auto& model : ai.manifest().models) {
            remove(model.filename);
            remove(model.filename + ".part");
        }
        ai.discard_partial_downloads.exchange(false);
        ai.update_status([](AiStatus& status) {
            for (auto& d : status.downloads) {
                d.bytes = 0;
                d.verified_bytes = 0;
                d.verified = false;
            }
        });
    } else if (ai.discard_partial_downloads.exchange(false)) {
        for (const auto& model : ai.manifest().models) remove(model.filename + ".part");
        ai.update_status([](AiStatus& status) {
            for (auto& d : status.downloads) {
                if (d.verified) continue;
                d.bytes = 0;
                d.verified_bytes = 0;
            }
        });
    }
}

void set_ai_runtime(AiState& ai, std::shared_ptr<AiRuntime> runtime) {
    MutexLock lock(ai.runtime_mutex_);
    ai.runtime_ = std::move(runtime);
}

namespace {
template <class Change>
void update_download(AiState& ai, std::string_view id, Change change) {
    ai.update_status([&](AiStatus& status) {
        for (auto& d : status.downloads) {
            if (d.id == id) {
                change(status, d);
                return;
            }
        }
    });
}
}  // namespace

void begin_model_verification(AiState& ai, std::string_view download_id) {
    ai.update_status([](AiStatus& status) { status.phase = AiPhase::Verifying; });
    update_download(ai, download_id, [](AiStatus&, contracts::AiDownload& d) { d.verified_bytes = 0; });
}

void mark_download_verified(AiState& ai, std::string_view download_id) {
    update_download(ai, download_id, [](AiStatus& status, contracts::AiDownload& d) {
        d.bytes = d.total;
        d.verified_bytes = d.total;
        d.verified = true;
        status.phase = AiPhase::Downloading;
    });
}

void reset_download_progress(AiState& ai, std::string_view download_id) {
    update_download(ai, download_id, [](AiStatus&, contracts::AiDownload& d) {
        d.bytes = 0;
        d.verified_bytes = 0;
    });
}

void mark_models_ready(AiState& ai) {
    ai.update_status([](AiStatus& status) { status.phase = AiPhase::ModelsReady; });
}

std::optional<CoreError> discard_too_slow_standard_model(AiState& ai, const AiStatus& snapshot) {
    const auto& selection = ai.manifest().selection;
    if (snapshot.language_model_id != selection.slow_fallback_language_model_id) return std::nullopt;
    if (!ai_models_ready(snapshot, ai.manifest())) return std::nullopt;
    bool slow = false;
    for (const auto& b : snapshot.benchmarks) {
        if (b.model_id == selection.standard_language_model_id && b.tokens_per_second &&
            *b.tokens_per_second < kMinimumStandardSpeed) {
            slow = true;
        }
    }
    if (!slow) return std::nullopt;
    const Model* standard = ai.manifest().find(selection.standard_language_model_id);
    if (standard == nullptr) return std::nullopt;
    std::error_code ec;
    const auto path = ai.models_folder() / standard->filename;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    if (!std::filesystem::remove(path, ec) || ec) return model_files_error();
    return std::nullopt;
}

}  // namespace quillpost::ai
