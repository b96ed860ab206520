/*
 * Checks how the policy chosen by the build is applied to a store when it starts. Each case
 * prepares the policy tables, calls apply_device_content_policy() and compares the rows and the
 * budget that read_content_budget() then reports. An existing mobile policy outranks a desktop
 * choice, and a budget already stored survives a later start.
 */
#include "content_cache/device_policy.hpp"

#include "cache_support.hpp"
#include "quillpost/store/content_cache/content_budget.hpp"
#include "quillpost/store/content_cache/device_mail_cache.hpp"

namespace quillpost::store::testing {
namespace device_policy_test {

class DevicePolicyTest : public ContentCacheFixture {
  protected:
    std::int64_t desktop_rows() { return value("SELECT count(*) FROM desktop_content_policy"); }
    std::int64_t mobile_rows() { return value("SELECT count(*) FROM mobile_device_policy"); }
    std::uint64_t budget_in_force() {
        auto status = read_content_budget(store());
        EXPECT_TRUE(status && *status);
        // The EXPECT above does not stop the test, so a missing status yields 0 here instead of
        // being dereferenced.
        return status && *status ? (*status)->cache_limit : 0;
    }
};

TEST_F(DevicePolicyTest, TheBuildsChoiceDecidesWhichBudgetIsInForce) {
    struct Case {
        const char* name;
        // With this set the store starts with a limit of 1000, a value that shows whether the
        // stored row was kept or replaced by a default.
        bool mobile_store;  // the store already has a mobile device policy
        DeviceContentPolicy policy;
        std::int64_t desktop_rows;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {"desktop on a new store", false, DeviceContentPolicy::Desktop, 1, kDesktopContentBudget},
        {"desktop on a mobile store", true, DeviceContentPolicy::Desktop, 0, 1000},
        {"mobile on a new store", false, DeviceContentPolicy::Mobile, 0, kMobileContentBudget},
        {"mobile on a mobile store", true, DeviceContentPolicy::Mobile, 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so both tables are emptied first; otherwise a row from one
        // case would decide the next.
        run("DELETE FROM desktop_content_policy");
        run("DELETE FROM mobile_device_policy");
        if (c.mobile_store) run("INSERT INTO mobile_device_policy VALUES(1,1000)");
        ASSERT_TRUE(apply_device_content_policy(store(), c.policy));
        EXPECT_EQ(desktop_rows(), c.desktop_rows);
        // A mobile row is expected if the build asks for it or the store had it before, so a
        // desktop start neither adds nor deletes one.
        EXPECT_EQ(mobile_rows(), c.policy == DeviceContentPolicy::Mobile || c.mobile_store ? 1 : 0);
        EXPECT_EQ(budget_in_force(), c.budget);
    }
}

TEST_F(DevicePolicyTest, ALaterStartKeepsTheBudgetTheUserSet) {
    ASSERT_TRUE(apply_device_content_policy(store(), DeviceContentPolicy::Desktop));
    ASSERT_TRUE(set_content_budget(store(), 5'000'000));
    ASSERT_TRUE(apply_device_content_policy(store(), DeviceContentPolicy::Desktop));
    EXPECT_EQ(budget_in_force(), 5'000'000u);
}

}  // namespace device_policy_test
}  // namespace quillpost::store::testing
