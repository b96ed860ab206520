// Synchronising a 10,000-message folder from a Dovecot on loopback over implicit TLS: the first round (header
// summaries), then every message's body, and a round with nothing new. The program starts its own Dovecot and
// stops it when it exits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "peer/dovecot.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"

namespace {

using namespace quillpost;

constexpr int kMessages = 10000;
constexpr const char* kFolder = "Bench";

// The peer and a folder of kMessages messages, made once for the whole program.
class Peer {
  public:
    // The order matters: the script has to have started the server before dovecot_peer() is asked
    // for it, and the folder is created before any mail is delivered to it. A failed step throws,
    // so no benchmark runs against a half-filled folder.
    Peer() {
        run(std::string("bash ") + QUILLPOST_IMAP_PEER_SCRIPT + " start " + QUILLPOST_IMAP_PEER_STATE);
        peer_ = imap::testing::dovecot_peer();
        if (!peer_ || !peer_->doveadm(std::string("mailbox create -u alice@example.test ") + kFolder)) {
            throw std::runtime_error("Dovecot did not start");
        }
        imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
        const std::string body(1500, 'x');
        for (int i = 0; i < kMessages; ++i) {
            std::string text;
            // Each text is 20 lines of 70 characters plus CRLF, 20 * 72 = 1,440 bytes; only the
            // first 70 characters of body are used.
            for (int line = 0; line < 20; ++line) text += body.substr(0, 70) + "\r\n";
            // The part after the plus names the target folder; BM_FirstRoundSummaries fails unless
            // all kMessages deliveries are found there.
            lmtp.deliver(std::string("alice+") + kFolder + "@example.test",
                         imap::testing::test_message("message-" + std::to_string(i), text));
        }
    }
    ~Peer() { run(std::string("bash ") + QUILLPOST_IMAP_PEER_SCRIPT + " stop " + QUILLPOST_IMAP_PEER_STATE); }

    // Gives each benchmark a provider of its own, already signed in. The callers do this ahead of
    // their timed loop, so this sign-in is not measured.
    std::shared_ptr<contracts::AccountProvider> provider() const {
        imap::ImapProviderOptions options;
        options.extra_trust_anchors_pem.push_back(peer_->ca_pem);
        auto provider = imap::make_imap_provider(contracts::LocalId{1}, std::move(options));
        auto check = provider->check_connection(
            imap::testing::alice(),
            imap::testing::imap_account("imaps://localhost:" + std::to_string(peer_->imaps_port)), {});
        if (!check) throw std::runtime_error("sign-in failed");
        return provider;
    }

  private:
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    // Not owned: set once in the constructor and never freed here.
    const imap::testing::DovecotPeer* peer_ = nullptr;
};

const Peer& peer() {
    // Built on the first call, which each benchmark makes before its loop, so filling the folder
    // stays out of the timings. Its destruction at program exit stops the server.
    static const Peer instance;
    return instance;
}

// Carries the same account id, 1, that provider() passes to make_imap_provider.
const contracts::RemoteRef kFolderRef{contracts::LocalId{1}, kFolder, std::nullopt};

void BM_FirstRoundSummaries(benchmark::State& state) {
    auto provider = peer().provider();
    for (auto _ : state) {
        // Without a checkpoint every iteration reads the whole folder again, even though the
        // provider is reused.
        auto delta = provider->mail()->sync_folder(kFolderRef, std::nullopt, contracts::SyncWindowAll{}, {});
        if (!delta || delta->messages.size() != kMessages) state.SkipWithError("round failed");
        benchmark::DoNotOptimize(delta);
    }
    // The rate divides by wall time because of UseRealTime: three iterations count as 30,000
    // messages. CPU time of this process would leave out the server's share.
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(kMessages) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FirstRoundSummaries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Bodies as the engine reads them: one whole-message fetch per message, each on its own session (connect, TLS,
// LOGIN, SELECT). A sample of the folder keeps the run short; the rate is per message.
constexpr std::size_t kBodySample = 500;

void BM_FirstRoundBodies(benchmark::State& state) {
    auto provider = peer().provider();
    // Untimed; it only supplies the remote references that the loop fetches.
    auto delta = provider->mail()->sync_folder(kFolderRef, std::nullopt, contracts::SyncWindowAll{}, {});
    if (!delta) {
        state.SkipWithError("round failed");
        return;
    }
    // The min keeps resize from padding a shorter list with empty summaries. The rate below uses
    // the reduced size, normally 500.
    delta->messages.resize(std::min(delta->messages.size(), kBodySample));
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& summary : delta->messages) {
            auto raw = provider->mail()->fetch_raw_message(summary.remote, {});
            if (!raw) {
                state.SkipWithError("fetch failed");
                return;
            }
            bytes += raw->size();
        }
    }
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(delta->messages.size()) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FirstRoundBodies)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_IdleRound(benchmark::State& state) {
    auto provider = peer().provider();
    // Untimed full read whose checkpoint marks the state the idle rounds compare with.
    auto first = provider->mail()->sync_folder(kFolderRef, std::nullopt, contracts::SyncWindowAll{}, {});
    if (!first) {
        state.SkipWithError("round failed");
        return;
    }
    for (auto _ : state) {
        // Starts from the same first checkpoint each time; nothing changes the folder meanwhile,
        // so all ten iterations do equal work and a single returned message counts as failure.
        auto delta = provider->mail()->sync_folder(kFolderRef, first->checkpoint, contracts::SyncWindowAll{}, {});
        if (!delta || !delta->messages.empty()) state.SkipWithError("round failed");
        benchmark::DoNotOptimize(delta);
    }
}
BENCHMARK(BM_IdleRound)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
