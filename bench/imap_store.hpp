#pragma once
// What the benchmarks that run the engine's rounds of an IMAP account share: a new store in a folder of its own
// under the temporary directory, holding one IMAP account with every message kept (sync window All), a provider of
// that account signed in to the Dovecot peer, and a round's coroutine run to its end on the benchmark's own loop.
// Throws on failure.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "peer/dovecot.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::bench {

struct ImapStore {
    std::filesystem::path dir;
    std::shared_ptr<store::Store> store;
    contracts::LocalId account;
};

// `prefix` names the folder ("quillpost-sync-bench"), `email` the account.
inline ImapStore open_imap_store(const std::string& prefix, const std::string& email) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    ImapStore made{.dir = pattern, .store = nullptr, .account = {}};
    auto opened = store::open_store(made.dir);
    if (!opened) throw std::runtime_error("store");
    made.store = *opened;
    auto id = store::write_transaction(*made.store, [&](sqlite3& db, std::vector<store::StoreChange>&)
                                                        -> std::expected<std::int64_t, store::StoreError> {
        const std::string settings = "{\"kind\":\"Imap\",\"email\":\"" + email +
                                     "\",\"display_name\":\"A\",\"colour\":\"#123456\",\"sync_window\":\"All\","
                                     "\"endpoints\":{}}";
        auto inserted = store::run_statement(
            db,
            "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
            "VALUES('imap','A',?1,'#123456',?2,0)",
            {email, settings});
        if (!inserted) return std::unexpected(store::StoreError(inserted.error()));
        auto last = store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
        if (!last) return std::unexpected(store::StoreError(last.error()));
        return *last;
    });
    if (!id) throw std::runtime_error("account");
    made.account = contracts::LocalId(*id);
    return made;
}

// The stored messages that `where` (an SQL condition on `messages`) takes; -1 when the store could not be read.
inline std::int64_t count_messages(store::Store& store, const std::string& where = "1") {
    auto n = store::read_with(store, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto v = store::query_value<std::int64_t>(db, "SELECT count(*) FROM messages WHERE " + where, {});
        if (!v) return std::unexpected(store::StoreError(v.error()));
        return *v;
    });
    return n.value_or(-1);
}

// An IMAP provider of `account`, signed in to the Dovecot peer over implicit TLS as `email` with the peers' password.
inline std::shared_ptr<contracts::AccountProvider> signed_in_provider(const imap::testing::DovecotPeer& peer,
                                                                      contracts::LocalId account,
                                                                      const std::string& email) {
    imap::ImapProviderOptions options;
    options.extra_trust_anchors_pem.push_back(peer.ca_pem);
    auto provider = imap::make_imap_provider(account, std::move(options));
    auto settings = imap::testing::imap_account("imaps://localhost:" + std::to_string(peer.imaps_port));
    settings.email = email;
    auto check = provider->check_connection(contracts::CredentialsPassword{settings.email, "secret"}, settings, {});
    if (!check) throw std::runtime_error("sign-in failed");
    return provider;
}

// What the coroutine `start()` answers, `io` turned until it ends.
template <class Start>
auto run_to_end(boost::asio::io_context& io, Start start) {
    std::optional<typename std::invoke_result_t<Start&>::value_type> out;
    auto task = contracts::runtime::spawn_task(io.get_executor(), [&]() -> contracts::runtime::Awaitable<void> {
        auto answer = co_await start();
        out.emplace(std::move(answer));
    });
    while (!out) {
        io.restart();
        io.run_for(std::chrono::milliseconds(5));
    }
    return std::move(*out);
}

}  // namespace quillpost::bench
