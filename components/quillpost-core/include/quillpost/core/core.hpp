#pragma once
// The Core: the one object behind every bridge command. It holds shared handles only, so a copy refers to the same
// store, registry, locks and state; background tasks take a copy. Start-up opens the store, sets up Local Folders,
// resumes background jobs and account removals and wakes every account's synchronisation. All database work runs
// through run_storage on the blocking pool. Brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/runtime/notify.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/core/services.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/storage_worker.hpp"

namespace quillpost::ai {
class AiState;
class AiRuntime;
}  // namespace quillpost::ai

namespace quillpost::core {

struct LocalAiSetup;
class SourceRemovalBoard;
class MoveCallAhead;
class AttachmentPreviewCache;
class FileOpener;
class RemoteImageLoader;
class ChosenFiles;
class MicrosoftSignIn;
class UrlLauncher;
struct AccountDiscovery;
class GoogleGrantRemoval;
class GoogleAccounts;
class DriveLink;

// Where the Core runs: the blocking pool for database and provider work, the runtime for its background tasks,
// and the timers of its waits.
struct CoreRuntime {
    contracts::runtime::Executor pool;
    contracts::runtime::Executor executor;
    contracts::runtime::Timers* timers = nullptr;  // system_timers() when null
    contracts::RandomSource* random = nullptr;     // system_random() when null
};

// What the build offers, fixed when the Core is built; start-up brings the stored state in line with it. The
// desktop program keeps the defaults.
struct CoreOptions {
    // The mail-cache budget of a mobile device (and, with configuration sharing, sharing switched on at the first
    // start).
    bool mobile_device_policy = false;
    // Configuration sharing between the user's devices; when off, sharing found switched on in the store is
    // switched off at start-up and its workers never run.
    bool configuration_sync_available = false;
    // The desktop's mail-cache budget, unless the store already has a mobile one.
    bool desktop_content_policy = true;
    // How long an action the user made waits for its servers before it answers that its change is stored and goes
    // out later (kFlagChangeSendLimit of mail_actions.hpp); only tests make it shorter.
    std::chrono::milliseconds server_change_wait{std::chrono::seconds(120)};
};

// The implementations start-up installs. Empty handles take the stand-ins of services.hpp (an in-memory vault that
// forgets every password at exit: the desktop program installs the Secret Service, credential_vault.hpp).
// Where every provider of this build's factory connects: certificate authorities (PEM) trusted beside the system's
// roots, name servers ("host:port,host:port") asked instead of the system's resolver, and overrides
// "HOST:PORT:CONNECT-HOST:CONNECT-PORT" that send a named server's connections elsewhere, its certificate still
// checked for the name. Only code sets them (tests, the program under automation); no setting does.
struct ProviderNetwork {
    std::vector<std::string> trust_anchors_pem;
    std::optional<std::string> dns_servers;
    std::vector<std::string> connect_to;
};

struct CoreServices {
    CoreOptions options;
    std::shared_ptr<contracts::CredentialStore> vault;
    // The accounts' credential locks and the providers of password accounts; fresh ones when null.
    std::shared_ptr<sync::CredentialLockRegistry> credential_locks;
    std::shared_ptr<sync::ProviderFactory> provider_factory;
    // Builds the accounts' sync registry once the store is open.
    std::function<std::shared_ptr<AccountSync>(const store::StorageWorker&, const SignInContext&)> make_sync;
    std::shared_ptr<LocalFolders> local_folders;
    std::shared_ptr<JobRunner> jobs;
    std::shared_ptr<AccountCleanup> cleanup;
    // The Google sign-in (google_sign_in.hpp); this build's registration when null. It also answers the deletion
    // check and removes the grants of removed accounts, unless the two handles below are given.
    std::shared_ptr<GoogleAccounts> google;
    std::shared_ptr<GoogleDeletionAccess> google_deletion;
    // The Google sign-in's removal of its grants (account_removal.hpp); without one a removed account's grant entry
    // is deleted by its name.
    std::shared_ptr<GoogleGrantRemoval> google_grants;
    // The attachment preview folder and the desktop's file opener.
    std::shared_ptr<AttachmentPreviewCache> preview_cache;
    std::shared_ptr<FileOpener> file_opener;
    // The remote-image downloads of message display.
    std::shared_ptr<RemoteImageLoader> image_loader;
    // The files the user chose in the shell's file dialogs; empty (nothing may be read) when null.
    std::shared_ptr<ChosenFiles> chosen_files;
    // Local AI (local_ai_setup.hpp); the defaults when null.
    std::shared_ptr<LocalAiSetup> local_ai;
    // The Microsoft sign-in (microsoft_sign_in.hpp); this build's registrations when null.
    std::shared_ptr<MicrosoftSignIn> microsoft;
    // Where interactive sign-ins open their pages (sign_in_browser.hpp); xdg-open when null.
    std::shared_ptr<UrlLauncher> url_launcher;
    // A text in the user's language, for what the Core shows outside the page (the sign-in's answer in the
    // browser); its English when null.
    std::function<std::string(contracts::Text)> translate;
    // Where account discovery and the Exchange check look (account_discovery.hpp); the system's DNS and trust roots
    // when null.
    std::shared_ptr<const AccountDiscovery> discovery;
    // Where the providers of this build's factory connect, when no `provider_factory` is given.
    ProviderNetwork provider_network;
    // The drive link (drive.hpp): this build's servers when null.
    std::shared_ptr<DriveLink> drive;
};

namespace detail {
struct CoreState;
}
namespace calendar {
class EventContentCache;
}

class DriveRetryAfter;
class SetupAttemptRegistry;
struct ImportReadAhead;

class Core {
  public:
    explicit Core(std::shared_ptr<detail::CoreState> state) : state_(std::move(state)) {}

    [[nodiscard]] const std::shared_ptr<store::Store>& store() const noexcept;
    [[nodiscard]] const store::StorageWorker& worker() const noexcept;
    [[nodiscard]] const CoreRuntime& runtime() const noexcept;
    [[nodiscard]] contracts::runtime::Timers& timers() const noexcept;
    [[nodiscard]] contracts::RandomSource& random() const noexcept;
    [[nodiscard]] const ChosenFiles& chosen_files() const noexcept;
    // The Local Folders account, made at start-up.
    [[nodiscard]] contracts::LocalId local_account_id() const noexcept;
    // Every Send operation with a lower id had finished when the Core started.
    [[nodiscard]] std::int64_t first_pending_send() const noexcept;
    [[nodiscard]] AccountSync& account_sync() const noexcept;
    [[nodiscard]] LocalFolders& local_folders() const noexcept;
    [[nodiscard]] GoogleDeletionAccess& google_deletion() const noexcept;
    [[nodiscard]] const SignInContext& sign_in() const noexcept;
    [[nodiscard]] const CoreOptions& options() const noexcept;
    // Whether this build offers configuration sharing between devices.
    [[nodiscard]] bool configuration_sync_available() const noexcept;
    // Serialises account removal, lifecycle refresh and sync requests: one permit.
    [[nodiscard]] contracts::runtime::FairSemaphore& account_sync_gate() const noexcept;
    // Wakes the account-cleanup task; a wake-up made while it is busy is kept.
    [[nodiscard]] contracts::runtime::Notify& account_removal_wake() const noexcept;
    // The account set-ups of this process run, by the page's attempt identifiers.
    [[nodiscard]] SetupAttemptRegistry& setup_attempts() const noexcept;
    // Where account discovery looks: this build's network, or the loopback servers a test placed.
    [[nodiscard]] const AccountDiscovery& discovery() const noexcept;
    // The wake signals of the two configuration-sharing workers (one stored permit each).
    [[nodiscard]] contracts::runtime::Notify& configuration_wake() const noexcept;
    [[nodiscard]] contracts::runtime::Notify& shared_accounts_wake() const noexcept;
    // Keeps configuration exchange passes from overlapping: a pass only tries to take it. Always taken before the
    // account configuration lock.
    [[nodiscard]] contracts::runtime::FairSemaphore& exchange_lock() const noexcept;
    // Held while shared records are applied and accounts removed on another device are marked; the shared-accounts
    // worker takes it too.
    [[nodiscard]] contracts::runtime::FairSemaphore& account_configuration_lock() const noexcept;
    // Single-permit locks that later operations take: attachment extraction, the assistant, account removal.
    [[nodiscard]] contracts::runtime::FairSemaphore& attachment_lock() const noexcept;
    [[nodiscard]] contracts::runtime::FairSemaphore& assistant_lock() const noexcept;
    [[nodiscard]] std::pair<contracts::runtime::FairSemaphore*, contracts::runtime::FairSemaphore*> removal_locks()
        const noexcept;

    // While false, sync requests wake no account. True from start-up.
    [[nodiscard]] bool sync_enabled() const;
    void set_sync_enabled(bool enabled) const;
    // Runs `wake` with the flag's lock held while synchronisation is enabled; succeeds without running it otherwise.
    // `wake` must not wait.
    [[nodiscard]] std::expected<void, contracts::CoreError> while_sync_enabled(
        const std::function<std::expected<void, contracts::CoreError>()>& wake) const;

    // The waiting times the Drive service asked for, per account.
    [[nodiscard]] DriveRetryAfter& drive_retry_after() const noexcept;
    // The drive link's servers and its in-memory state.
    [[nodiscard]] DriveLink& drive() const noexcept;
    // Parsed event contents kept between calendar reads, keyed by their content address.
    [[nodiscard]] std::shared_ptr<calendar::EventContentCache> event_contents() const;

    // Starts the job's worker unless one runs for that id already.
    void ensure_job_worker(contracts::LocalId job_id) const;
    // Called by a job's task when it ends, so that the job can be started again later.
    void job_worker_ended(contracts::LocalId job_id) const;
    [[nodiscard]] std::set<contracts::LocalId> running_jobs() const;
    // A finishing worker takes its job again (the job was put back to queued): false when another worker holds it.
    [[nodiscard]] bool reclaim_job_worker(contracts::LocalId job_id) const;
    // One permit, first come first served: the file jobs (export, import, and the kinds without a runner).
    [[nodiscard]] contracts::runtime::FairSemaphore& file_job_queue() const noexcept;
    // One permit for each account, first come first served: the run of a mail transfer and each cycle of a calendar
    // transfer hold the permits of their accounts (transfer_permit_accounts), so that a slow or silent server holds
    // up the transfers of its own account alone.
    [[nodiscard]] contracts::runtime::FairSemaphore& transfer_queue(contracts::LocalId account) const;
    // One permit for each account, first come first served: a move into Local Folders removes its jobs' sources from
    // their server holding this permit, the sources of every job waiting by then together, while the next jobs of
    // the account download and place their batches; no more than one removal at a time.
    [[nodiscard]] contracts::runtime::FairSemaphore& source_removal_queue(contracts::LocalId account) const;
    // The sources of each account's moves into Local Folders waiting for that permit, which its holder removes
    // together.
    [[nodiscard]] std::shared_ptr<SourceRemovalBoard> source_removal_board(contracts::LocalId account) const;
    // The jobs of each move action stored begun and not yet sent (store::create_begun_server_moves), kept for the
    // first of the action's runs to take its accounts' locks; known to this process alone.
    // `ahead`: the action's call, where its write sent it to the server before the jobs' commit.
    void keep_begun_moves(std::vector<contracts::LocalId> jobs, std::shared_ptr<MoveCallAhead> ahead = nullptr) const;
    // The call sent ahead for the kept action that has `job`, none where none has it or it was not sent so.
    [[nodiscard]] std::shared_ptr<MoveCallAhead> begun_moves_ahead(contracts::LocalId job) const;
    // The jobs of the kept action that has `job`, none where none has it; `take` takes the action out, so that no
    // other run sends it again.
    [[nodiscard]] std::optional<std::vector<contracts::LocalId>> begun_moves_of(contracts::LocalId job,
                                                                                bool take) const;
    // The accounts whose transfer permits a transfer between `source` and `target` takes, ascending: each but Local
    // Folders, which has no server to wait for; Local Folders' own for a transfer inside it.
    [[nodiscard]] std::vector<contracts::LocalId> transfer_permit_accounts(contracts::LocalId source,
                                                                           contracts::LocalId target) const;
    // Waits for the permits of transfer_permit_accounts, never holding one while waiting for another (so that a
    // transfer whose other account is busy keeps no transfer of this account waiting): it takes them all at once
    // when all are free, else holds none and waits for the busy one to come free, then tries again. One account's
    // permit alone is waited for in its queue, first come first served. The first wait says whose turn it waits for
    // through `waiting` (called once, before the wait).
    [[nodiscard]] contracts::runtime::Awaitable<std::vector<contracts::runtime::SemaphorePermit>>
    acquire_transfer_permits(contracts::LocalId source, contracts::LocalId target,
                             std::function<contracts::runtime::Awaitable<void>()> waiting = {}) const;
    // The files of the next import job, read while the running one stores its last batch (jobs/import.cpp).
    [[nodiscard]] ImportReadAhead& import_read_ahead() const noexcept;
    // A new provider of the Local Folders account; making one touches nothing.
    [[nodiscard]] std::shared_ptr<contracts::AccountProvider> local_provider() const;

    // Runs work(Store&) -> std::expected<T, CoreError> on the blocking pool. Closures convert their own store and
    // provider errors; a closure that throws, or that the pool drops, answers "Storage worker stopped" and leaves
    // the Core usable. The thread keeps the foreground class of writes.
    template <class F>
    contracts::runtime::Awaitable<std::invoke_result_t<F&, store::Store&>> run_storage(F work) const {
        auto result = co_await worker().run(std::move(work));
        if (!result) co_return std::unexpected(contracts::protocol_core_error(store::texts::kStorageWorkerStopped));
        co_return std::move(*result);
    }

    // Local AI: its state and the local inference server, built at start-up; both null, and the error kept, when
    // the model catalog could not be read.
    [[nodiscard]] std::shared_ptr<ai::AiState> ai_state() const;
    [[nodiscard]] std::shared_ptr<ai::AiRuntime> ai_runtime() const;
    [[nodiscard]] std::expected<void, contracts::CoreError> local_ai_ready() const;

    [[nodiscard]] std::shared_ptr<AttachmentPreviewCache> preview_cache_handle() const;
    [[nodiscard]] std::shared_ptr<FileOpener> file_opener_handle() const;
    [[nodiscard]] std::shared_ptr<RemoteImageLoader> image_loader_handle() const;
    [[nodiscard]] MicrosoftSignIn& microsoft_sign_in() const noexcept;
    [[nodiscard]] std::shared_ptr<UrlLauncher> url_launcher_handle() const;
    // The text in the user's language (CoreServices::translate).
    [[nodiscard]] std::string in_user_language(contracts::Text text) const;
    // Null when the build has no Google sign-in.
    [[nodiscard]] std::shared_ptr<GoogleGrantRemoval> google_grant_removal() const;
    [[nodiscard]] GoogleAccounts& google_accounts() const noexcept;
    [[nodiscard]] const std::shared_ptr<GoogleAccounts>& google_accounts_handle() const noexcept;

  private:
    std::shared_ptr<detail::CoreState> state_;
};

// Opens the Core on the data folder with the implementations of this build.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<Core, contracts::CoreError>> start_core(
    std::filesystem::path data_dir, CoreRuntime runtime);
// The start-up itself, with the given implementations.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<Core, contracts::CoreError>> start_core_services(
    std::filesystem::path data_dir, CoreRuntime runtime, CoreServices services);

// The end of the Core's life: every account's sync task and actor stopped (later sync requests wake nothing), then
// the AI worker asked to stop, the AI request queue closed and the local inference server stopped, so the program
// leaves no work on its runtime and no child process behind. Call once, before the last copy goes and before the
// runtime stops.
[[nodiscard]] contracts::runtime::Awaitable<void> stop_core(Core core);

// The account's live provider, or the retryable "Network" error that asks the user to connect the account.
[[nodiscard]] contracts::runtime::Awaitable<
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError>>
require_connected_provider(const Core& core, contracts::LocalId account);

// The user's preference map.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue::Object, contracts::CoreError>>
read_preferences(const Core& core);

}  // namespace quillpost::core
