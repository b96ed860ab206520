// How long the owner's `agents_status` waits behind an agent's `mail_download` of a message of 100 MiB. The agent's
// call holds the journal for its whole run (its receipt and audit record go with what it did), and the status reads
// the journal, so the status answers only once the download has ended. The download goes through the real request
// handler, tools and Core to an in-memory provider; the argument adds a link time before the provider answers
// (0: the local part alone, hashing, parsing and storing the 100 MiB; 840 ms: about what 100 MiB take over a
// gigabit link). Reported time: the status's wait, from the moment it is asked while the download runs; the
// counter `download_ms` is the download's own duration.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "access/handler.hpp"
#include "fakes/fake_provider.hpp"
#include "quillpost/agents/bridge_state.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/management.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/services.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

using namespace quillpost;
using contracts::JsonValue;
using contracts::LocalId;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageBytes = 100 * 1024 * 1024 - 4096;  // within the agents' admission limit of 100 MiB
const std::string kToken(64, 'b');

std::string large_message() {
    std::string out =
        "From: Archive <archive@example.org>\r\nTo: reader@example.org\r\nSubject: Scans of the year\r\n"
        "Date: 1 Mar 2026 10:00:00 +0000\r\nMessage-ID: <scans@example.org>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nThe scans.\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"scans.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(11);
    while (out.size() < kMessageBytes - 16) {
        for (int i = 0; i < 76; ++i) out += kDigits[random() % 64];
        out += "\r\n";
    }
    out += "--b--\r\n";
    return out;
}

// The provider as the download finds it, with a link time before it answers; it tells when the fetch began.
class SlowLink final : public contracts::fakes::FakeProvider {
  public:
    SlowLink(LocalId account, std::chrono::milliseconds link)
        : FakeProvider(contracts::fakes::FakeProviderOptions{.account = account, .kind = contracts::AccountKind::Imap}),
          link_(link) {}
    contracts::ProviderResult<contracts::MessageBytes> fetch_raw_message(const contracts::RemoteRef& message,
                                                                        const contracts::CancelToken& cancel) override {
        fetching = true;
        std::this_thread::sleep_for(link_);
        return FakeProvider::fetch_raw_message(message, cancel);
    }
    std::atomic<bool> fetching = false;

  private:
    std::chrono::milliseconds link_;
};

class LiveProvider final : public core::AccountSync {
  public:
    explicit LiveProvider(std::shared_ptr<contracts::AccountProvider> provider) : provider_(std::move(provider)) {}
    std::expected<void, contracts::CoreError> wake_account_sync(LocalId, bool) override { return {}; }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        LocalId) override {
        return provider_;
    }
    std::expected<void, contracts::CoreError> unschedule_account(LocalId) override { return {}; }

  private:
    std::shared_ptr<contracts::AccountProvider> provider_;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "status wait benchmark: %s\n", what);
    std::abort();
}

struct Setup {
    std::filesystem::path dir;
    LocalId message;
    std::shared_ptr<SlowLink> provider;
    ~Setup() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// A store with an IMAP account whose Inbox knows the message by its headers only, as after a sync round.
std::unique_ptr<Setup> prepare(std::chrono::milliseconds link) {
    auto setup = std::make_unique<Setup>();
    setup->dir = std::filesystem::temp_directory_path() /
                 ("quillpost-bench-agent-status-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(setup->dir);
    auto opened = store::open_store(setup->dir);
    if (!opened) fail("store");
    store::Store& db = **opened;
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.email = "reader@example.org";
    settings.display_name = "Reader";
    settings.colour = "#123456";
    auto account = store::create_account(db, settings, std::nullopt);
    if (!account) fail("account");
    setup->provider = std::make_shared<SlowLink>(account->id, link);
    const auto inbox_ref = setup->provider->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
    const std::string raw = large_message();
    const auto remote = setup->provider->add_message("INBOX", raw);
    contracts::RemoteFolder inbox;
    inbox.remote = inbox_ref;
    inbox.name = inbox.full_path = "INBOX";
    inbox.role = contracts::FolderRole::Inbox;
    auto folders = store::apply_remote_folder_tree(db, account->id, std::vector{inbox});
    if (!folders || folders->empty()) fail("folders");
    auto parsed = mime::parse_mime_message(mime::as_raw(raw), inbox_ref, contracts::MessageState{});
    if (!parsed) fail("parse");
    parsed->summary.remote = remote;
    parsed->summary.folder = inbox_ref;
    store::FolderSyncItem item;
    item.folder_id = folders->front().id;
    item.delta.checkpoint = "c1";
    item.delta.messages.push_back(std::move(parsed->summary));
    auto applied =
        store::apply_remote_mail_delta(db, contracts::system_clock(), account->id, std::span(&item, 1),
                                       store::MailDeltaMode::Commit);
    if (!applied) fail("delta");
    auto id = store::read_with(db, [&](sqlite3& connection) -> std::expected<std::int64_t, store::StoreError> {
        auto value = store::query_value<std::int64_t>(connection, "SELECT id FROM messages WHERE account_id=?1",
                                                      {account->id});
        if (!value) return std::unexpected(store::StoreError(value.error()));
        return *value;
    });
    if (!id) fail("message");
    setup->message = LocalId(*id);
    return setup;
}

void AgentsStatusBehindADownload(benchmark::State& state) {
    const std::chrono::milliseconds link(state.range(0));
    auto setup = prepare(link);
    boost::asio::io_context io;
    boost::asio::thread_pool pool{4};
    std::optional<core::Core> core;
    // The Core keeps timers of its own on the context, so it is run until the awaited work is done, never until
    // it runs dry.
    const auto run_until = [&io](const auto& done) {
        io.restart();
        while (!done() && io.run_one() > 0) {
        }
    };
    bool start_ended = false;
    boost::asio::co_spawn(io, [&]() -> contracts::runtime::Awaitable<void> {
        core::CoreServices services;
        auto sync = std::make_shared<LiveProvider>(setup->provider);
        services.make_sync = [sync](const store::StorageWorker&, const core::SignInContext&) { return sync; };
        auto started = core::start_core_services(setup->dir, core::CoreRuntime{pool.get_executor(), io.get_executor(),
                                                                               nullptr},
                                                 std::move(services));
        auto opened = co_await std::move(started);
        if (opened) core.emplace(std::move(*opened));
        start_ended = true;
    }, boost::asio::detached);
    run_until([&] { return start_ended; });
    if (!core) fail("core");
    auto journal_db = agents::open_agent_journal(setup->dir / "agent-access");
    if (!journal_db) fail("journal");
    auto journal = agents::AgentJournal::create(std::move(*journal_db));
    agents::Grant grant;
    grant.id = std::string(64, 'a');
    grant.name = "Bench agent";
    grant.account_scope = contracts::GrantAccountScope::All;
    grant.created_at = "2026-01-01T00:00:00+00:00";
    if (!agents::save_grant_row(journal->connection(), grant, agents::sha256_hex(kToken))) fail("grant");
    agents::AgentRequestHandler handler(journal, agents::core_agent_tools(*core), contracts::system_clock());
    agents::AgentBridgeState bridge;
    bridge.running = agents::AgentRunning{std::string(64, 'c'), journal, nullptr};

    for (auto _ : state) {
        std::optional<Clock::time_point> downloaded;
        std::optional<Clock::time_point> asked;
        std::optional<Clock::time_point> answered;
        const auto began = Clock::now();
        boost::asio::co_spawn(
            io,
            [&]() -> contracts::runtime::Awaitable<void> {
                JsonValue arguments(JsonValue::Object{{"id", JsonValue(setup->message.to_string())},
                                                      {"request_id", JsonValue("bench-download-1")}});
                auto calling = handler.handle_agent_tool_call(kToken, "mail_download", std::move(arguments));
                auto result = co_await std::move(calling);
                if (!result) fail(result.error().message.c_str());
                downloaded = Clock::now();
            },
            boost::asio::detached);
        // The status is asked once the download is under way, as the window's refresh would be.
        boost::asio::co_spawn(
            io,
            [&]() -> contracts::runtime::Awaitable<void> {
                while (!setup->provider->fetching) {
                    if (downloaded) fail("the download never reached the provider");
                    boost::asio::steady_timer pause(io, std::chrono::milliseconds(1));
                    co_await pause.async_wait(boost::asio::use_awaitable);
                }
                asked = Clock::now();
                auto reading = agents::agent_access_status(*core, bridge);
                auto status = co_await std::move(reading);
                if (!status) fail(status.error().message.c_str());
                answered = Clock::now();
            },
            boost::asio::detached);
        run_until([&] { return downloaded && answered; });
        if (!downloaded || !answered) fail("unfinished");
        state.SetIterationTime(std::chrono::duration<double>(*answered - *asked).count());
        state.counters["download_ms"] = std::chrono::duration<double, std::milli>(*downloaded - began).count();
        state.counters["status_after_download_ms"] =
            std::chrono::duration<double, std::milli>(*answered - *downloaded).count();
    }
    core.reset();
    pool.join();
}

// One run each: a second would find the body cached and download nothing.
BENCHMARK(AgentsStatusBehindADownload)
    ->Arg(0)
    ->Arg(840)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
