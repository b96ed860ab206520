/*
 * Adds to the store fixture a change receiver that is subscribed during set-up, so a test can ask
 * what was announced since it last asked. Both draining methods read that one receiver, so an
 * event taken by one is gone for the other. The static and SQL helpers build settings, read a
 * column of ids and write a removal marker.
 */
#pragma once
// A real store with helpers to arrange accounts and read what was announced.

#include <vector>

#include "../mail/mail_support.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/store/change_broadcast.hpp"

namespace quillpost::store::testing {

class AccountFixture : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // Subscribing needs the open store, so the base set-up must run first.
        receiver_.emplace(subscribe_store_changes(store()));
    }

    static contracts::AccountSettings settings(std::string email, contracts::AccountKind kind = contracts::AccountKind::Imap) {
        contracts::AccountSettings s;
        s.kind = kind;
        s.email = email;
        s.display_name = "Mail of " + email;
        s.colour = "#AABBCC";
        s.sync_window = contracts::SyncWindowDays{30};
        s.endpoints = {{"imap_url", "imaps://mail.example.org"}};
        return s;
    }

    // Every change announced since the last call.
    std::vector<StoreChange> announced() {
        std::vector<StoreChange> changes;
        while (auto event = receiver_->try_next()) {
            // Events of another kind, such as a miss, are taken from the receiver and dropped
            // here.
            if (auto* change = std::get_if<StoreChange>(&*event)) changes.push_back(*change);
        }
        return changes;
    }

    // Every event since the last call, a miss of the receiver's among them.
    std::vector<ChangeEvent> announced_events() {
        std::vector<ChangeEvent> events;
        while (auto event = receiver_->try_next()) events.push_back(std::move(*event));
        return events;
    }

    std::vector<std::int64_t> ids(std::string_view sql) {
        auto rows = query_rows(db(), sql, {}, [](const Row& row) { return row.get<std::int64_t>(0); });
        EXPECT_TRUE(rows) << sql;
        return rows.value_or(std::vector<std::int64_t>{});
    }

    void mark_for_removal(std::int64_t account) {
        // The id is joined to the key as text: account 5 gives 'internal.account_removal.5'. The
        // row is written directly, so none of the checks of mark_account_for_removal run.
        run("INSERT INTO settings(key,value_json) VALUES('internal.account_removal.'||?1,'true')", {account});
    }

  private:
    std::optional<ChangeReceiver> receiver_;
};

}  // namespace quillpost::store::testing
