#pragma once
// How a change of many stored messages moves the folders' and the accounts' totals (folder_message_totals,
// account_message_totals): gathered by group from the rows the change has read already, and written in one
// statement a table around the change, where the triggers would move them a message at a time.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {

class TotalsMover {
  public:
    // `messages` messages of a folder's group (its folder, account, read and flagged states, attachments and whether
    // deleted, junk or a draft), `cached` of them with their bodies cached, join it (negative: leave it).
    void move_folder(std::int64_t folder, std::int64_t account, std::int64_t seen, std::int64_t flagged,
                     std::int64_t attachments, std::int64_t set_aside, std::int64_t messages, std::int64_t cached) {
        auto& amounts = folders_[FolderGroup{folder, account, seen, flagged, attachments, set_aside}];
        amounts.first += messages;
        amounts.second += cached;
    }

    // `messages` messages of `bytes` in all join an account's group (hidden, bodies cached, read), or leave it.
    void move_account(std::int64_t account, std::int64_t hidden, std::int64_t cached, std::int64_t seen,
                      std::int64_t messages, std::int64_t bytes) {
        auto& amounts = accounts_[AccountGroup{account, hidden, cached, seen}];
        amounts.first += messages;
        amounts.second += bytes;
    }

    // Runs `change`, the statements that change the messages, while the triggers that would move the totals stand
    // aside (as long as `message_totals_in_bulk` holds its row, inside this transaction only), and moves them as
    // gathered; groups whose moves cancel out are left as they are.
    template <class Change>
    [[nodiscard]] std::expected<void, StoreError> move_around(sqlite3& db, const Change& change) const {
        const auto done = [](std::expected<std::int64_t, SqlError> ran) -> std::expected<void, StoreError> {
            if (!ran) return sql_failure(std::move(ran.error()));
            return {};
        };
        if (auto held = done(run_statement(db, "INSERT INTO message_totals_in_bulk(held) VALUES(1)")); !held)
            return held;
        if (auto changed = change(); !changed) return changed;
        if (auto moved = write_groups(db, folders_,
                                      "INSERT INTO folder_message_totals(folder_id,account_id,seen,flagged,"
                                      "has_attachments,set_aside,messages,cached) SELECT value->>0,value->>1,"
                                      "value->>2,value->>3,value->>4,value->>5,value->>6,value->>7 FROM json_each(?1) "
                                      "WHERE true ON CONFLICT DO UPDATE SET messages=messages+excluded.messages,"
                                      "cached=cached+excluded.cached");
            !moved)
            return moved;
        if (auto moved = write_groups(db, accounts_,
                                      "INSERT INTO account_message_totals(account_id,hidden,body_cached,seen,"
                                      "messages,bytes) SELECT value->>0,value->>1,value->>2,value->>3,value->>4,"
                                      "value->>5 FROM json_each(?1) WHERE true ON CONFLICT DO UPDATE SET "
                                      "messages=messages+excluded.messages,bytes=bytes+excluded.bytes");
            !moved)
            return moved;
        return done(run_statement(db, "DELETE FROM message_totals_in_bulk"));
    }

  private:
    using FolderGroup = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
    using AccountGroup = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
    using Amounts = std::pair<std::int64_t, std::int64_t>;

    // Each group as a JSON array of its key and its two amounts, the whole as one array the statement reads.
    template <class Groups>
    [[nodiscard]] static std::expected<void, StoreError> write_groups(sqlite3& db, const Groups& groups,
                                                                      std::string_view sql) {
        std::vector<std::vector<std::int64_t>> rows;
        for (const auto& [key, amounts] : groups) {
            if (amounts.first == 0 && amounts.second == 0) continue;
            std::vector<std::int64_t>& row = rows.emplace_back();
            std::apply([&row](auto... part) { (row.push_back(part), ...); }, key);
            row.push_back(amounts.first);
            row.push_back(amounts.second);
        }
        if (rows.empty()) return {};
        auto ran = run_statement(db, sql, {contracts::json::write_json(rows)});
        if (!ran) return sql_failure(std::move(ran.error()));
        return {};
    }

    std::map<FolderGroup, Amounts> folders_;   // messages, cached
    std::map<AccountGroup, Amounts> accounts_;  // messages, bytes
};

}  // namespace quillpost::store
