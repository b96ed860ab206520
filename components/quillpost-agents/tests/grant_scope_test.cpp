// Whether a stored grant still stands against the live accounts and profiles of a real Core and store.

#include <gtest/gtest.h>

#include <optional>

#include "fakes/test_runtime.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "support.hpp"

namespace quillpost::agents {
namespace {

using contracts::CoreError;
using contracts::LocalId;

class GrantScopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::optional<std::expected<core::Core, CoreError>> started;
        runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
            auto start = core::start_core_services(
                folder_.path(),
                core::CoreRuntime{runtime_.pool.get_executor(), runtime_.io.get_executor(), &timers_, nullptr},
                core::CoreServices{});
            started.emplace(co_await std::move(start));
        });
        ASSERT_TRUE(runtime_.run_until([&] { return started.has_value(); }));
        ASSERT_TRUE(*started) << started->error().message;
        core_.emplace(std::move(**started));
        local_ = core_->local_account_id();
    }

    std::expected<void, CoreError> resolve(const Grant& grant) {
        std::optional<std::expected<void, CoreError>> answer;
        runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
            answer.emplace(co_await resolve_grant_scope(*core_, grant));
        });
        EXPECT_TRUE(runtime_.run_until([&] { return answer.has_value(); }));
        return answer ? *answer : std::unexpected(CoreError{"Test", "no answer", false});
    }

    // A profile holding the given accounts, and its identity in the shared configuration.
    std::pair<LocalId, std::optional<std::string>> make_profile(std::vector<LocalId> accounts) {
        contracts::AccountProfileInput input{std::nullopt, "Work", std::string(contracts::kProfileIconNames[0]),
                                             std::string(contracts::kPaletteColours[0]), std::move(accounts)};
        auto state = store::save_account_profile(*core_->store(), input);
        EXPECT_TRUE(state);
        const LocalId id = state->profiles.back().id;
        auto uuid = store::read_configuration_profile_uuid(*core_->store(), id);
        EXPECT_TRUE(uuid);
        return {id, uuid ? *uuid : std::nullopt};
    }

    void execute(std::string_view sql, std::initializer_list<store::SqlParam> params) {
        auto done = store::write_transaction(
            *core_->store(), [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                auto ran = store::run_statement(db, sql, params);
                if (!ran) return std::unexpected(store::StoreError(std::move(ran.error())));
                return {};
            });
        ASSERT_TRUE(done) << sql;
    }

    static Grant grant_for(std::vector<LocalId> accounts) {
        Grant grant;
        grant.id = "g";
        grant.account_ids = std::move(accounts);
        return grant;
    }

    static bool forbidden(const std::expected<void, CoreError>& answer) {
        return !answer && answer.error().code == texts::kForbiddenCode && answer.error().message == texts::kForbidden;
    }

    testing::TempFolder folder_;
    contracts::ManualClock clock_;
    contracts::runtime::ManualTimers timers_{clock_};
    contracts::fakes::Runtime runtime_;
    std::optional<core::Core> core_;
    LocalId local_;
};

TEST_F(GrantScopeTest, AccountsMustStillBeListed) {
    EXPECT_TRUE(resolve(grant_for({local_})));
    Grant all = grant_for({});
    all.account_scope = contracts::GrantAccountScope::All;
    EXPECT_TRUE(resolve(all));
    EXPECT_TRUE(forbidden(resolve(grant_for({local_, LocalId(9999)}))));

    Grant revoked = grant_for({local_});
    revoked.revoked = true;
    EXPECT_TRUE(forbidden(resolve(revoked)));
}

TEST_F(GrantScopeTest, TheProfileMustStillHoldTheAccountsUnderTheSameIdentity) {
    const auto [profile, uuid] = make_profile({local_});
    ASSERT_TRUE(uuid);
    Grant grant = grant_for({local_});
    grant.profile_id = profile;
    grant.profile_uuid = uuid;
    EXPECT_TRUE(resolve(grant));

    Grant other_identity = grant;
    other_identity.profile_uuid = *uuid + "x";
    EXPECT_TRUE(forbidden(resolve(other_identity)));
    Grant upper_case = grant;
    for (auto& c : *upper_case.profile_uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper_case.profile_uuid != uuid) EXPECT_TRUE(forbidden(resolve(upper_case)));
    Grant no_identity = grant;
    no_identity.profile_uuid.reset();
    EXPECT_TRUE(forbidden(resolve(no_identity)));
    Grant gone = grant;
    gone.profile_id = LocalId(profile.value() + 100);
    EXPECT_TRUE(forbidden(resolve(gone)));

    const auto [empty_profile, empty_uuid] = make_profile({});
    Grant not_member = grant;
    not_member.profile_id = empty_profile;
    not_member.profile_uuid = empty_uuid;
    EXPECT_TRUE(forbidden(resolve(not_member)));

    // A profile that lost its record of the shared configuration is a storage failure, not a refusal.
    execute("DELETE FROM configuration_profiles WHERE profile_id=?1", {profile});
    const auto lost = resolve(grant);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().code, "Protocol");
    EXPECT_EQ(lost.error().message, "Local storage operation failed");
}

}  // namespace
}  // namespace quillpost::agents
