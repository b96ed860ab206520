#pragma once
// A new store in a folder of its own under the temporary directory, holding one IMAP account with every message
// kept (sync window All), for the benchmarks that run the engine's rounds of such an account. Throws on failure.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace quillpost::bench
