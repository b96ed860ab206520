// Mail synchronisation: the first sync of 10,000 messages from a loopback Cyrus (every summary, then every body) in
// messages per second, a delta step with nothing new, and a full listing of 50,000 messages from the fake server
// (wall time, peak memory, the largest request). The Cyrus is the one jmap_bench.cpp starts for the program.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fakes/fake_jmap_server.hpp"
#include "identifiers.hpp"
#include "mail_sync.hpp"
#include "peer/cyrus.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "quillpost/jmap/discovery.hpp"

// Times folder synchronisation at three scales: a complete download from a real server, a step
// that finds nothing new, and a listing too large to prepare on a real server quickly. The two
// Cyrus benchmarks share a server and one filled Inbox, and either can run alone because
// erin_inbox() fills it on demand. The third runs against handlers that compute their answers from
// the request, so no mailbox has to be stored. What separates a full sync from a delta is the
// checkpoint passed to sync_folder: none for the first, the previous one for the second.
void quillpost_bench_start_cyrus();  // jmap_bench.cpp

namespace {

using namespace quillpost;
using contracts::JsonValue;

constexpr int kCyrusMessages = 10000;
constexpr std::uint64_t kTotal = 50000;  // the fake mailbox
// Has no stop source behind it, so the calls that take it are never cancelled.
const std::stop_token kNoCancel;

// Makes a new provider on each call and returns it only after a successful sign-in; otherwise it
// throws, so callers need no check of their own.
std::shared_ptr<jmap::JmapProvider> erin(const jmap::testing::CyrusPeer& cyrus) {
    jmap::JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {cyrus.ca_pem};
    auto provider = jmap::make_jmap_provider(contracts::LocalId(1), options);
    auto settings = jmap::jmap_account_settings("erin@localhost", {{"jmap_session_url", cyrus.url("/jmap/")}});
    if (!provider->check_connection(contracts::CredentialsPassword{"erin", "secret"}, settings, kNoCancel)) {
        throw std::runtime_error("erin cannot sign in");
    }
    return provider;
}

// erin's Inbox, filled with kCyrusMessages messages once.
contracts::RemoteRef erin_inbox(jmap::JmapProvider& provider, const jmap::testing::CyrusPeer& cyrus) {
    // Lasts for the whole process, so the second Cyrus benchmark, or a repeated call of the first,
    // does not add another 10,000 messages.
    static bool filled = false;
    if (!filled) {
        const std::string command = "python3 " + std::string(QUILLPOST_CYRUS_MAIL) + " " +
                                    std::to_string(cyrus.imap_port) + " erin bulk INBOX " +
                                    std::to_string(kCyrusMessages) + " bench";
        // The flag is set only after the command succeeds, so a failed fill is tried again on the
        // next call.
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot fill erin's Inbox");
        filled = true;
    }
    auto folders = provider.list_folders(kNoCancel);
    if (!folders) throw std::runtime_error("no folder list");
    // Finds the folder by its role and not by its name. The role is optional, hence the wrapped
    // search value.
    auto inbox = std::ranges::find(*folders, std::optional(contracts::FolderRole::Inbox), &contracts::RemoteFolder::role);
    if (inbox == folders->end()) throw std::runtime_error("no Inbox");
    // Returned by value, since the folder list it comes from ends with this function.
    return inbox->remote;
}

void BM_FirstSyncFromCyrus(benchmark::State& state) {
    quillpost_bench_start_cyrus();
    const auto cyrus = jmap::testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    auto provider = erin(cyrus);
    const auto inbox = erin_inbox(*provider, cyrus);
    std::size_t messages = 0;
    for (auto _ : state) {
        // The missing checkpoint makes this a sync from nothing; the answer brings the summaries,
        // and the bodies are fetched below.
        auto delta = provider->sync_folder(inbox, std::nullopt, contracts::SyncWindowAll{}, kNoCancel);
        if (!delta) {
            state.SkipWithError("sync failed");
            return;
        }
        // One download after another, inside the timed part, so the rate covers a message's
        // summary and its body.
        for (const auto& summary : delta->messages) {
            auto body = provider->fetch_raw_message(summary.remote, kNoCancel);
            if (!body) {
                state.SkipWithError("download failed");
                return;
            }
        }
        // Added only after the last body has arrived; a failed download returns before anything is
        // counted.
        messages += delta->messages.size();
    }
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
// One iteration is enough: it already covers the whole mailbox, and the rate is taken over its
// messages.
BENCHMARK(BM_FirstSyncFromCyrus)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_QuietDeltaFromCyrus(benchmark::State& state) {
    quillpost_bench_start_cyrus();
    const auto cyrus = jmap::testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    auto provider = erin(cyrus);
    const auto inbox = erin_inbox(*provider, cyrus);
    // An untimed full sync that supplies the checkpoint for the loop.
    auto first = provider->sync_folder(inbox, std::nullopt, contracts::SyncWindowAll{}, kNoCancel);
    if (!first) {
        state.SkipWithError("sync failed");
        return;
    }
    for (auto _ : state) {
        // The same checkpoint goes in each time, so the iterations ask the same question and stay
        // comparable.
        auto delta = provider->sync_folder(inbox, first->checkpoint, contracts::SyncWindowAll{}, kNoCancel);
        // A message in the answer would mean that the Inbox had changed or the step had listed old
        // mail again; either way the time would not be that of a quiet step.
        if (!delta || !delta->messages.empty()) {
            state.SkipWithError("the delta was not empty");
            return;
        }
    }
}
BENCHMARK(BM_QuietDeltaFromCyrus)->Unit(benchmark::kMillisecond)->UseRealTime();

// A mailbox of 50,000 emails on the fake server, answered as RFC 8621 pages and records.
void serve_large_mailbox(jmap::testing::FakeJmapServer& server) {
    server.on_method("Email/query", [](const JsonValue& a) {
        // Assumes the client sends position as an unsigned number: find and if_number are
        // dereferenced without a test, and std::get throws for another number type.
        const auto position = std::get<std::uint64_t>(a.find("position")->if_number()->storage());
        JsonValue::Array ids;
        // A page holds up to 200 ids and is cut at the end of the mailbox: position 49,900 gives
        // min(50,000, 50,100), so 100 ids. From position 50,000 on the loop does not run and the
        // page is empty.
        const std::uint64_t end = std::min<std::uint64_t>(kTotal, position + 200);
        for (std::uint64_t i = position; i < end; ++i) ids.emplace_back("E" + std::to_string(i));
        // queryState never changes, so the pages of a listing appear to come from one unchanged
        // mailbox.
        return JsonValue(JsonValue::Object{
            {"queryState", JsonValue("q1")}, {"ids", JsonValue(std::move(ids))}, {"total", JsonValue(kTotal)}});
    });
    server.on_method("Email/get", [](const JsonValue& a) {
        JsonValue::Array list;
        for (const auto& id : *a.find("ids")->if_array()) {
            const std::string& e = *id.if_string();
            list.push_back(JsonValue(JsonValue::Object{
                {"id", JsonValue(e)},
                {"blobId", JsonValue("B" + e)},
                {"threadId", JsonValue("T" + e)},
                {"mailboxIds", JsonValue(JsonValue::Object{{"MB1665fee7d2cfd0b5", JsonValue(true)}})},
                {"keywords", JsonValue(JsonValue::Object{{"$seen", JsonValue(true)}})},
                {"size", JsonValue(4096)},
                {"receivedAt", JsonValue("2026-01-01T10:00:00Z")},
                {"messageId", JsonValue(JsonValue::Array{JsonValue(e + "@example.com")})},
                {"from", JsonValue(JsonValue::Array{JsonValue(JsonValue::Object{
                             {"name", JsonValue("Joe Bloggs")}, {"email", JsonValue("joe@example.com")}})})},
                {"subject", JsonValue("Message " + e)},
                {"hasAttachment", JsonValue(false)},
                {"preview", JsonValue(std::string(120, 'p'))}}));
        }
        return JsonValue(JsonValue::Object{{"state", JsonValue("s1")}, {"list", JsonValue(std::move(list))}});
    });
}

void BM_FullListingOf50000FromFake(benchmark::State& state) {
    jmap::testing::FakeJmapServer server;
    // The handlers are in place before the provider makes its first request.
    serve_large_mailbox(server);
    jmap::JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {server.ca_pem()};
    auto provider = jmap::make_jmap_provider(contracts::LocalId(1), options);
    auto settings = jmap::jmap_account_settings("john@example.com", {{"jmap_session_url", server.session_url()}});
    if (!provider->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, kNoCancel)) {
        state.SkipWithError("sign-in failed");
        return;
    }
    // Built by hand without listing folders. The mailbox id must be the one in the mailboxIds of
    // the served records.
    const contracts::RemoteRef inbox{contracts::LocalId(1), jmap::qualified_jmap_id("A13824", "MB1665fee7d2cfd0b5"),
                                     std::nullopt};
    std::size_t listed = 0;
    for (auto _ : state) {
        auto delta = provider->sync_folder(inbox, std::nullopt, contracts::SyncWindowAll{}, kNoCancel);
        if (!delta) {
            state.SkipWithError("listing failed");
            return;
        }
        // Overwritten and not added up, so the counter shows the size of one listing.
        listed = delta->messages.size();
    }
    // Looks through the requests the fake server recorded, sign-in included, for the longest body
    // the client sent.
    std::size_t largest = 0;
    for (const auto& request : server.requests()) largest = std::max(largest, request.body.size());
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["messages"] = static_cast<double>(listed);
    state.counters["largest request bytes"] = static_cast<double>(largest);
    // KiB to MiB. The peak is that of the process, so what the fake server object keeps, such as
    // the recorded requests, counts too.
    state.counters["peak RSS MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FullListingOf50000FromFake)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
