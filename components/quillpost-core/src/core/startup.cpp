// Start-up of the Core: the store, Local Folders, the sign-in context, the first pending send, resumed jobs, the
// account cleanup and the first synchronisation, in that order; any failure drops everything built so far.

#include <boost/asio/use_awaitable.hpp>

#include "accounts/store_preparation.hpp"
#include "core/configuration_sharing.hpp"
#include "core/core_state.hpp"
#include "core/job_resume.hpp"
#include "local_ai/local_ai_start.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/core/account_discovery.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/account_removal.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/google_sign_in.hpp"
#include "quillpost/core/images.hpp"
#include "quillpost/core/microsoft_sign_in.hpp"
#include "quillpost/core/scheduler_sync.hpp"
#include "quillpost/core/sign_in_browser.hpp"
#include "quillpost/imap/discovery.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/preferences.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;

namespace {

using OpenResult = std::expected<std::shared_ptr<store::Store>, CoreError>;

// Runs inside a blocking task, so it returns storage failures already turned into CoreError; the
// caller then has one error type to pass on.
[[nodiscard]] OpenResult open_and_prepare_store(const std::filesystem::path& data_dir, const CoreOptions& options) {
    auto opened = prepare_store_at_startup(data_dir, options);
    if (!opened) return std::unexpected(storage_error_to_core(opened.error()));
    return std::move(*opened);
}

// Fills the services that are null and leaves a supplied one untouched. start_core_services later
// dereferences google, microsoft, local_folders and cleanup without a null check, so this has to
// run before its first step. provider_factory and make_sync are not filled here, because their
// defaults are chosen once the store is open.
CoreServices with_stand_ins(CoreServices services, contracts::RandomSource& random) {
    if (!services.vault) services.vault = std::make_shared<contracts::InMemoryCredentialStore>();
    if (!services.credential_locks) services.credential_locks = std::make_shared<sync::CredentialLockRegistry>();
    if (!services.local_folders) services.local_folders = provider_local_folders();
    if (!services.jobs) services.jobs = task_job_runner();
    if (!services.cleanup) services.cleanup = account_removal_worker();
    if (!services.google) services.google = std::make_shared<GoogleAccounts>(built_google_sign_in_options());
    // Deletion and grants fall back to the object in services.google, whether it was supplied or
    // built on the line before. The order matters: moved above that line, these two could copy a
    // null pointer.
    if (!services.google_deletion) services.google_deletion = services.google;
    if (!services.google_grants) services.google_grants = services.google;
    if (!services.preview_cache) services.preview_cache = system_preview_cache(random);
    if (!services.file_opener) services.file_opener = desktop_file_opener();
    if (!services.discovery) services.discovery = std::make_shared<const AccountDiscovery>();
    if (!services.image_loader) services.image_loader = new_image_loader();
    if (!services.chosen_files) services.chosen_files = std::make_shared<ChosenFileSet>();
    if (!services.microsoft) services.microsoft = std::make_shared<MicrosoftSignIn>(built_microsoft_sign_in_options());
    if (!services.url_launcher) services.url_launcher = xdg_url_launcher();
    if (!services.drive) services.drive = std::make_shared<DriveLink>();
    return services;
}

// Walks the stored jobs page by page and starts a worker for each one that resumes_at_start
// accepts. With a page limit of 100 and 250 jobs, the reads start at 0, 100 and 200 and the last
// returns 50.
rt::Awaitable<std::expected<void, CoreError>> resume_jobs(const Core& core) {
    std::uint32_t offset = 0;
    for (;;) {
        // The offset is captured by value, so each read keeps the position of its own round while
        // the loop variable moves on.
        auto work = [offset](store::Store& store) -> std::expected<std::vector<contracts::Job>, CoreError> {
            auto jobs = store::page_jobs(store, offset, store::kMaxJobPage);
            if (!jobs) return std::unexpected(storage_error_to_core(jobs.error()));
            return std::move(*jobs);
        };
        auto page = co_await core.run_storage(std::move(work));
        if (!page) co_return std::unexpected(std::move(page.error()));
        for (const auto& job : *page)
            if (resumes_at_start(job)) core.ensure_job_worker(job.id);
        // A page below the limit is the last one. When the number of jobs is an exact multiple of
        // the limit, one more read returns an empty page and ends the loop here.
        if (page->size() < store::kMaxJobPage) co_return std::expected<void, CoreError>{};
        offset += static_cast<std::uint32_t>(page->size());
    }
}

// The providers' network, every kind alike: the HTTP clients take one PEM bundle, the mail clients the texts.
void apply_provider_network(const ProviderNetwork& network, sync::ProviderFactoryOptions& options) {
    // Joins the anchors into one PEM text. The added newline keeps the END line of one certificate
    // from running into the BEGIN line of the next when a text has no final line break.
    std::string bundle;
    for (const std::string& pem : network.trust_anchors_pem) {
        bundle += pem;
        if (!pem.ends_with('\n')) bundle += '\n';
    }
    contracts::HostLookup lookup;
    // Without configured servers the lookup stays default-constructed and is still assigned to the
    // options below. With them, the lambda owns a copy of the DNS options, so it does not depend
    // on the network argument after this call.
    if (network.dns_servers) {
        imap::DnsDiscoveryOptions dns;
        dns.servers = network.dns_servers;
        lookup = [dns](std::string_view host) { return imap::lookup_host_addresses(host, dns); };
    }
    for (auto* mail : {&options.imap.extra_trust_anchors_pem, &options.pop3.extra_trust_anchors_pem,
                       &options.jmap.http.extra_trust_anchors_pem, &options.graph.extra_trust_anchors_pem}) {
        // Appends rather than assigns, so anchors already in the options stay; the Graph options,
        // for example, arrive filled from the Microsoft sign-in.
        mail->insert(mail->end(), network.trust_anchors_pem.begin(), network.trust_anchors_pem.end());
    }
    for (std::string* pem : {&options.caldav.extra_ca_pem, &options.ews.extra_ca_pem, &options.gmail.extra_ca_pem}) {
        // An empty bundle leaves the three texts exactly as they were, without a stray newline.
        if (bundle.empty()) break;
        // The Gmail text may already hold a certificate from the Google sign-in options, so the
        // same line-break rule applies where the two texts meet.
        if (!pem->empty() && !pem->ends_with('\n')) *pem += '\n';
        *pem += bundle;
    }
    // Connection targets and resolvers are replaced, not merged. Graph and Gmail are absent from
    // these four lines: this function changes their trust anchors only.
    options.imap.connect_to = options.pop3.connect_to = options.jmap.http.connect_to = network.connect_to;
    options.caldav.connect_to = options.ews.connect_to = network.connect_to;
    options.imap.lookup = options.pop3.lookup = options.jmap.http.resolve = lookup;
    options.caldav.resolve = options.ews.resolve = lookup;
}

}  // namespace

// The arguments are taken by value because the coroutine uses them after it has been suspended.
// Each blocking step yields two nested results: the outer one tells whether the task delivered an
// answer, the inner one whether the work succeeded. Both must be checked before the value is
// taken, which is why the values are read with a double dereference.
rt::Awaitable<std::expected<Core, CoreError>> start_core_services(std::filesystem::path data_dir, CoreRuntime runtime,
                                                                  CoreServices services) {
    services =
        with_stand_ins(std::move(services), runtime.random != nullptr ? *runtime.random : contracts::system_random());

    // 1. The store, on its own blocking task.
    auto open_work = [dir = data_dir, options = services.options] { return open_and_prepare_store(dir, options); };
    // The work holds a copy of data_dir, not the moved path, because start_local_ai needs the path
    // again near the end.
    auto open_task = rt::run_blocking(runtime.pool, std::move(open_work));
    auto opened = co_await std::move(open_task);
    if (!opened) co_return std::unexpected(contracts::protocol_core_error(store::texts::kStorageWorkerStopped));
    if (!*opened) co_return std::unexpected(std::move(opened->error()));
    std::shared_ptr<store::Store> store = std::move(**opened);

    // 2. Local Folders.
    auto local_folders = services.local_folders;
    // The lambda holds shared pointers to both the service and the store, so neither can be
    // destroyed while the pool is still running it.
    auto local_work = [local_folders, store] { return local_folders->open(*store); };
    auto local_task = rt::run_blocking(runtime.pool, std::move(local_work));
    auto local = co_await std::move(local_task);
    if (!local) co_return std::unexpected(contracts::protocol_core_error(store::texts::kStorageWorkerStopped));
    if (!*local) co_return std::unexpected(std::move(local->error()));

    // 3. The sign-in context, and 4. the coordination state (created empty with the state record).
    auto state = std::make_shared<detail::CoreState>(store, runtime);
    // Must come after the store is open, since the profile key is read from it, and before the
    // Gmail sign-ins are built on the same object. Without timers the clock is passed as null.
    services.google->open(sync::store_profile_key(*store), services.vault,
                          runtime.timers ? &runtime.timers->clock() : nullptr);
    // A supplied factory is used as it is, so the provider_network settings have no effect on it.
    if (!services.provider_factory) {
        // Graph accounts sign in through the Core's Microsoft sign-in, which needs the open store.
        sync::ProviderFactoryOptions factory_options;
        factory_options.graph_sign_in = microsoft_graph_sign_ins(store, services.vault, services.microsoft);
        factory_options.graph = services.microsoft->options().graph;
        // Gmail accounts get their tokens and provider state from the Google sign-in opened above.
        factory_options.gmail_sign_in = google_gmail_sign_ins(services.google, store);
        const auto& google = services.google->options();
        factory_options.gmail.endpoints = {google.gmail_origin, google.calendar_origin, google.people_origin,
                                           google.tasks_origin};
        factory_options.gmail.extra_ca_pem = google.extra_ca_pem;
        factory_options.gmail.clock = google.pacing_clock;
        // Has to follow the Graph and Gmail assignments above: it appends to their trust anchors,
        // and a later assignment would overwrite what it added.
        apply_provider_network(services.provider_network, factory_options);
        services.provider_factory = sync::make_provider_factory(std::move(factory_options));
    }
    // Copies the shared pointers out of services, so the sign-in context and the service record
    // moved into the state below refer to the same vault and locks.
    state->sign_in = SignInContext{services.vault, services.credential_locks,
                                   std::make_shared<sync::CredentialRetryState>(), services.provider_factory};

    // 5. The first pending send.
    auto pending_work = [store] { return store::first_pending_send(*store); };
    // Read before the Core exists, so the state already carries the first pending send when job
    // workers and synchronisation start.
    auto pending_task = rt::run_blocking(runtime.pool, std::move(pending_work));
    auto pending = co_await std::move(pending_task);
    if (!pending) co_return std::unexpected(contracts::protocol_core_error(store::texts::kStorageWorkerStopped));
    if (!*pending) co_return std::unexpected(storage_error_to_core(pending->error()));

    // 6. The registry of the accounts' synchronisation, and the Core.
    state->local_account = **local;
    state->first_pending_send = **pending;
    // The factory receives state->sign_in, so that member must be set first. A missing factory and
    // one that returns null end the same way: the next line installs the idle synchronisation, and
    // state->sync is not left null by either.
    state->sync = services.make_sync ? services.make_sync(state->worker, state->sign_in) : nullptr;
    if (!state->sync) state->sync = idle_account_sync();
    // From here on the local services is moved from; later steps must go through state->services,
    // as the cleanup call does.
    state->services = std::move(services);
    // The Core is built from the shared state only after its fields are filled, because the calls
    // that follow receive this Core and may use them.
    Core core(state);
    start_local_ai(core, *state, data_dir);

    // 7. Background jobs.
    if (auto resumed = co_await resume_jobs(core); !resumed) co_return std::unexpected(std::move(resumed.error()));
    // 8. Unfinished account removals.
    state->services.cleanup->resume(core);
    // 9. Every account that may synchronise.
    if (auto woken = co_await request_account_sync(core, std::nullopt); !woken)
        co_return std::unexpected(std::move(woken.error()));
    co_return core;
}

rt::Awaitable<std::expected<Core, CoreError>> start_core(std::filesystem::path data_dir, CoreRuntime runtime) {
    CoreServices services;
    services.make_sync = scheduler_sync_factory(runtime);
    auto started = start_core_services(std::move(data_dir), std::move(runtime), std::move(services));
    co_return co_await std::move(started);
}

rt::Awaitable<std::expected<std::shared_ptr<contracts::AccountProvider>, CoreError>> require_connected_provider(
    const Core& core, contracts::LocalId account) {
    // There are three outcomes: an error is passed on, a successful but null provider becomes the
    // "Network" error asking to connect first, and a real provider is returned. Callers therefore
    // get a non-null pointer on success.
    auto provider = core.account_sync().scheduled_provider(account);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    if (!*provider) co_return std::unexpected(new_core_error("Network", texts::kConnectAccountFirst, true));
    co_return std::move(*provider);
}

rt::Awaitable<std::expected<contracts::JsonValue::Object, CoreError>> read_preferences(const Core& core) {
    co_return co_await core.run_storage(
        [](store::Store& store) -> std::expected<contracts::JsonValue::Object, CoreError> {
            // The load runs through read_with inside the storage work, and its store error is
            // translated before it leaves the lambda.
            auto preferences = store::read_with(store, [](sqlite3& db) { return store::load_preferences(db); });
            if (!preferences) return std::unexpected(storage_error_to_core(preferences.error()));
            return std::move(*preferences);
        });
}

}  // namespace quillpost::core
