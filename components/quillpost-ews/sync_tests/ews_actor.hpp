#pragma once
// An Exchange account of the fake server in a store of its own, with its actor's environment: the store, the
// account row, the provider signed in as "alice", and the runtime whose clock stands still, so that a round runs
// only when it is woken (a wake-up, a push event).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fakes/fake_ews_server.hpp"
#include "provider_actor.hpp"
#include "quillpost/ews/ews_provider.hpp"
#include "quillpost/store/open_store.hpp"
#include "store_rows.hpp"
#include "support.hpp"

namespace quillpost::ews::testing {

class EwsActorTest : public ::testing::Test {
  protected:
    EwsActorTest() : fake_(FakeAuth::Basic, "alice", "pw") {}

    // Opens the store, adds the account and signs its provider in; call once the fake holds what the test needs.
    void start() {
        auto opened = store::open_store(dir_.path());
        ASSERT_TRUE(opened);
        store_ = std::move(*opened);
        account_ = contracts::LocalId(sync::testing::write_row(
            *store_,
            "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('ews','Alice',"
            "'alice@contoso.example','#123456','{\"kind\":\"ExchangeEws\",\"email\":\"alice@contoso.example\","
            "\"display_name\":\"Alice\",\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
        EwsProviderOptions options;
        options.extra_ca_pem = fake_.ca_pem();
        provider_ = make_ews_provider(account_, std::move(options));
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::ExchangeEws;
        settings.email = "alice@contoso.example";
        settings.endpoints["ews_url"] = fake_.url();
        auto checked = provider_->check_connection(contracts::CredentialsPassword{"alice", "pw"}, settings, {});
        ASSERT_TRUE(checked) << contracts::provider_error_message(checked.error());
    }
    sync::SyncActorHandle spawn() {
        return sync::testing::spawn_provider_actor(store_, runtime_, timers_, provider_, account_);
    }
    void stop(sync::SyncActorHandle& actor) {
        actor.task.abort();
        runtime_.run_until([&] { return actor.task.finished(); });
    }

    FakeEwsServer fake_;
    sync::testing::TempDir dir_;
    std::shared_ptr<store::Store> store_;
    contracts::LocalId account_;
    std::shared_ptr<contracts::AccountProvider> provider_;
    sync::testing::Runtime runtime_;
    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::runtime::ManualTimers timers_{clock_};
};

}  // namespace quillpost::ews::testing
