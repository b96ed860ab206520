// POP3: parsing an inventory of 100,000 UIDL and LIST lines; one sync call of 100 header reads against a Dovecot on
// loopback over implicit TLS (the program starts its own Dovecot when that benchmark runs, and stops it at exit);
// one 100 MiB message fetched with RETR from the tests' fake server, every line dot-stuffed.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "fakes/fake_pop3_maildrop.hpp"
#include "peer/dovecot.hpp"
#include "pop3/inventory.hpp"
#include "pop3/pop3_provider.hpp"

namespace {

using namespace quillpost;

// Measures the POP3 client at two depths: the inventory parser on strings built in memory, and the
// whole provider talking to a server. Each benchmark builds its input and signs in before the
// timed loop, so only parsing, syncing or fetching is timed. The loops check the size of each
// result, which keeps a short answer from passing as a fast one. The parser and RETR benchmarks
// also compare the process's peak memory before and after their loop.
constexpr contracts::LocalId kAccount{1};

// On Linux ru_maxrss is in KiB and is a high-water mark that never falls. A difference of two
// readings therefore shows only growth past the earlier peak, and can be 0 when an earlier
// benchmark already used more.
long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_Pop3InventoryParse(benchmark::State& state) {
    std::string uidl, list;
    for (int i = 1; i <= 100000; ++i) {
        char id[32];
        // The multiplication is unsigned and wraps modulo 2^32; because the factor is odd,
        // different values of i give different ids. For i = 1 the product is 0x9e3779b1, so the id
        // is "5f3a1c2b9e3779b1": 16 digits and a terminator, well inside the buffer.
        std::snprintf(id, sizeof id, "%08x%08x", 0x5f3a1c2bU, static_cast<unsigned>(i * 2654435761U));
        uidl += std::to_string(i) + " " + id + "\r\n";
        // Sizes run from 1000 to 50999; i = 50000 wraps back to 1000. The message numbers match
        // those of the UIDL text line for line.
        list += std::to_string(i) + " " + std::to_string(1000 + i % 50000) + "\r\n";
    }
    // Read after both texts are built, so their own memory is already in the baseline.
    const long before = peak_kib();
    for (auto _ : state) {
        auto inventory = imap::parse_pop3_inventory(uidl, list);
        if (!inventory || inventory->size() != 100000) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(inventory);
    }
    state.counters["peak_growth_KiB"] = static_cast<double>(peak_kib() - before);
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Pop3InventoryParse)->Unit(benchmark::kMillisecond);

class Peer {
  public:
    // The script must have started Dovecot before its description is read. The 150 deliveries
    // leave more mail than the 100 messages the benchmark expects from one sync call.
    Peer() {
        run(std::string("bash ") + QUILLPOST_IMAP_PEER_SCRIPT + " start " + QUILLPOST_IMAP_PEER_STATE);
        peer_ = imap::testing::dovecot_peer();
        if (!peer_) throw std::runtime_error("Dovecot did not start");
        imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
        for (int i = 0; i < 150; ++i) {
            lmtp.deliver("pop1@example.test", imap::testing::test_message("message-" + std::to_string(i)));
        }
    }
    ~Peer() { run(std::string("bash ") + QUILLPOST_IMAP_PEER_SCRIPT + " stop " + QUILLPOST_IMAP_PEER_STATE); }

    // Each call makes and signs in a new provider, so a caller gets one that has already
    // connected. The peer's own CA is added as a trust anchor for the TLS connection to localhost.
    std::shared_ptr<imap::Pop3Provider> provider() const {
        imap::Pop3ProviderOptions options;
        options.extra_trust_anchors_pem.push_back(peer_->ca_pem);
        auto provider = std::make_shared<imap::Pop3Provider>(kAccount, options);
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::Pop3;
        settings.endpoints["pop3_url"] = "pop3s://localhost:" + std::to_string(peer_->pop3s_port);
        settings.endpoints["smtp_url"] = "smtps://localhost:465";
        if (!provider->check_connection(contracts::CredentialsPassword{"pop1@example.test", "secret"}, settings, {})) {
            throw std::runtime_error("sign-in failed");
        }
        return provider;
    }

  private:
    // Any non-zero result throws, be it the script's exit status or a shell that could not be
    // started.
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    // Not owned here. The constructor throws when it is null, so provider() can dereference it
    // without a test.
    const imap::testing::DovecotPeer* peer_ = nullptr;
};

void BM_Pop3SyncCallOfOneHundredTops(benchmark::State& state) {
    // A function-local static: Dovecot starts only if this benchmark runs, and once even though
    // the framework may call the function several times to settle the iteration count.
    static Peer peer;
    auto provider = peer.provider();
    const contracts::RemoteRef inbox{kAccount, "INBOX", std::nullopt};
    for (auto _ : state) {
        // No checkpoint is passed and the returned one is dropped, so each iteration starts from
        // the beginning of the maildrop again.
        auto delta = provider->sync_folder(inbox, std::nullopt, contracts::SyncWindowAll{}, {});
        if (!delta || delta->messages.size() != 100) state.SkipWithError("sync failed");
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Pop3SyncCallOfOneHundredTops)->Unit(benchmark::kMillisecond);

void BM_Pop3Retr100MiB(benchmark::State& state) {
    auto drop = std::make_shared<imap::testing::FakeMaildrop>();
    std::string text = "Subject: big\r\n\r\n";
    // A line that begins with a dot is sent with a second one, which the client has to remove. A
    // dot left in would make the fetched size differ from the original.
    const std::string line = "." + std::string(76, 'x') + "\r\n";
    while (text.size() + line.size() <= 104857600) text += line;
    // Fills up to exactly 100 MiB, keeping two bytes for the line end. The header takes 16 bytes
    // and 1,327,311 lines of 79 bytes follow, which leaves 15: 13 times 'y', then CRLF.
    text.append(104857600 - text.size() - 2, 'y');
    text += "\r\n";
    drop->add("big", text);
    auto server = imap::testing::maildrop_server(drop, 64);
    imap::Pop3ProviderOptions options;
    auto provider = std::make_shared<imap::Pop3Provider>(kAccount, options);
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Pop3;
    settings.endpoints["pop3_url"] = "pop3://127.0.0.1:" + std::to_string(server->port());
    settings.endpoints["smtp_url"] = "smtp://127.0.0.1:1";
    // This connection is plain text, so unlike the Dovecot benchmark the time holds no TLS work.
    settings.endpoints["allow_unencrypted"] = "true";
    if (!provider->check_connection(contracts::CredentialsPassword{"a", "b"}, settings, {})) {
        state.SkipWithError("check failed");
        return;
    }
    const long before = peak_kib();
    for (auto _ : state) {
        auto bytes = provider->fetch_raw_message({kAccount, "big", std::nullopt}, {});
        if (!bytes || bytes->size() != text.size()) {
            // The error text may be a temporary; it lives until the end of this full expression,
            // which is long enough for the call.
            state.SkipWithError(bytes ? "wrong size" : contracts::provider_error_message(bytes.error()).c_str());
            break;
        }
    }
    state.counters["peak_growth_KiB"] = static_cast<double>(peak_kib() - before);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Pop3Retr100MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
