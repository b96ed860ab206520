// The Core's automatic replies: its refusals before any server is asked, and the account's outbound lock held
// around the server write.

#include <gtest/gtest.h>

#include <atomic>

#include "fakes/fake_provider.hpp"
#include "quillpost/core/automatic_replies.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace automatic_replies_test {

using contracts::AccountKind;
using contracts::fakes::FakeProvider;
using contracts::fakes::FakeProviderOptions;

const CoreError kNotSupported{"Unsupported", "Not supported: Automatic replies", false};

// Notes, while it writes, whether anyone else could take the account's outbound lock.
class LockProbingProvider final : public FakeProvider {
  public:
    LockProbingProvider(FakeProviderOptions options, std::shared_ptr<store::Store> store)
        : FakeProvider(options), store_(std::move(store)), account_(options.account) {}
    contracts::ProviderResult<void> set_out_of_office(const contracts::OofSettings& settings,
                                                      const contracts::CancelToken& cancel) override {
        auto probe = store::lock_account_outbound(store_, account_);
        locked_while_writing = !probe && probe.error().kind() == store::StoreErrorKind::Busy;
        return FakeProvider::set_out_of_office(settings, cancel);
    }
    std::atomic<bool> locked_while_writing{false};

  private:
    std::shared_ptr<store::Store> store_;
    LocalId account_;
};

FakeProviderOptions exchange_options(LocalId account, bool vacation_response, bool mailbox_services) {
    FakeProviderOptions options;
    options.account = account;
    options.kind = AccountKind::ExchangeEws;
    options.capabilities.vacation_response = vacation_response;
    options.mailbox_services = mailbox_services;
    return options;
}

TEST(AutomaticReplies, AccountsWithoutThemAreRefusedByKindAndConnection) {
    CoreFixture f;
    Core& core = f.started();
    const LocalId imap = add_account(f.store(), AccountKind::Imap, "bob@example.net");
    struct Case {
        const char* name;
        LocalId account;
        CoreError expected;
    };
    const Case cases[] = {
        // Local Folders has no server at all: connecting it first would never help.
        {"local folders", core.local_account_id(), CoreError{"Unsupported", "Not supported: Automatic replies", false}},
        // A server account that is not connected yet may have them once it is.
        {"unconnected", imap,
         CoreError{"Network", "Connect this account before using this server feature.", true}},
        {"absent", LocalId(9999), CoreError{"NotFound", "Item not found", false}},
    };
    for (const auto& c : cases) {
        auto read = f.await(read_automatic_replies(core, c.account));
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), c.expected) << c.name << ": " << read.error().message;
        auto written = f.await(write_automatic_replies(core, c.account, contracts::OofSettings{}));
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error(), c.expected) << c.name << ": " << written.error().message;
    }
    auto refused = f.await(read_automatic_replies(core, core.local_account_id()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "contracts.NotSupported");
}

// A connected account is asked for them only when its provider declares them and offers its mailbox services.
TEST(AutomaticReplies, ConnectedAccountsWithoutTheCapabilityOrTheFacetAreRefusedWithoutAServerCall) {
    CoreFixture f;
    Core& core = f.started();
    struct Case {
        const char* name;
        bool vacation_response;
        bool mailbox_services;
    };
    const Case cases[] = {
        {"capability not declared", false, true},
        {"no mailbox services", true, false},
    };
    for (const auto& c : cases) {
        const LocalId account = add_account(f.store(), AccountKind::ExchangeEws, "ana@contoso.example");
        auto provider =
            std::make_shared<FakeProvider>(exchange_options(account, c.vacation_response, c.mailbox_services));
        {
            std::lock_guard lock(f.sync->mutex);
            f.sync->providers[account] = provider;
        }
        auto read = f.await(read_automatic_replies(core, account));
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), kNotSupported) << c.name;
        auto written = f.await(write_automatic_replies(core, account, contracts::OofSettings{}));
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error(), kNotSupported) << c.name;
        EXPECT_EQ(provider->call_count("get_out_of_office") + provider->call_count("set_out_of_office"), 0u) << c.name;
    }
}

// The write waits while another unit of work holds the account's outbound lock, holds the lock itself while the
// server writes, and gives it back after; the read takes no lock.
TEST(AutomaticReplies, TheWriteHoldsTheOutboundLockAroundTheServerCall) {
    CoreFixture f;
    Core& core = f.started();
    const LocalId account = add_account(f.store(), AccountKind::ExchangeEws, "ana@contoso.example");
    auto provider = std::make_shared<LockProbingProvider>(exchange_options(account, true, true), core.store());
    {
        std::lock_guard lock(f.sync->mutex);
        f.sync->providers[account] = provider;
    }
    contracts::OofSettings settings;
    settings.enabled = true;
    settings.text = "Away until Monday";

    auto held = store::lock_account_outbound(core.store(), account);
    ASSERT_TRUE(held);
    std::optional<store::OutboundGuard> guard(std::move(*held));
    std::optional<std::expected<void, CoreError>> written;
    f.runtime.spawn(
        [&]() -> rt::Awaitable<void> { written.emplace(co_await write_automatic_replies(core, account, settings)); });
    // Two of the lock's retry pauses pass with the lock taken elsewhere: the server is not asked.
    const auto pausing = [&] {
        const auto next = f.timers.next_deadline();
        return next && *next - f.clock.steady_now() <= kOutboundLockRetryPause;
    };
    for (int pause = 0; pause < 2; ++pause) {
        ASSERT_TRUE(f.runtime.run_until([&] { return pausing() || written.has_value(); }));
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(provider->call_count("set_out_of_office"), 0u);
        f.timers.advance(kOutboundLockRetryPause);
    }
    guard.reset();
    ASSERT_TRUE(f.runtime.run_until([&] { return pausing() || written.has_value(); }));
    if (!written) f.timers.advance(kOutboundLockRetryPause);
    ASSERT_TRUE(f.runtime.run_until([&] { return written.has_value(); }));
    ASSERT_TRUE(*written) << written->error().message;
    EXPECT_TRUE(provider->locked_while_writing);
    EXPECT_TRUE(store::lock_account_outbound(core.store(), account)) << "the lock is given back";

    auto read = f.await(read_automatic_replies(core, account));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, settings);
}

}  // namespace automatic_replies_test
}  // namespace quillpost::core::testing
