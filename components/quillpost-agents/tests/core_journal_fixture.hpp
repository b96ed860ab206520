#pragma once
// The fixture of the tests that run agent access against a real Core: a new profile's Core on manual timers, whose
// loop the test turns, and the agent journal beside the profile, run as the program runs them.

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fakes/test_runtime.hpp"
#include "quillpost/agents/bridge_state.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/core/core.hpp"
#include "support.hpp"

namespace quillpost::agents::testing {

class CoreJournalTest : public ::testing::Test {
  protected:
    // The Core of a new profile in `profile`.
    void start_core(const std::filesystem::path& profile) {
        std::optional<std::expected<core::Core, contracts::CoreError>> started;
        runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
            auto start = core::start_core_services(
                profile, core::CoreRuntime{runtime_.pool.get_executor(), runtime_.io.get_executor(), &timers_, nullptr},
                core::CoreServices{});
            started.emplace(co_await std::move(start));
        });
        ASSERT_TRUE(runtime_.run_until([&] { return started.has_value(); }));
        ASSERT_TRUE(*started) << started->error().message;
        core_.emplace(std::move(**started));
    }

    // The Core of a new profile in "profile" and the journal in "agent-access" beside it, with `vault` for the
    // grants' tokens, under the profile's own key unless `profile_key` names one.
    void start_agent_access(std::shared_ptr<contracts::CredentialStore> vault,
                            std::optional<std::string> profile_key = std::nullopt) {
        ASSERT_NO_FATAL_FAILURE(start_core(folder_.path() / "profile"));
        auto opened = open_agent_journal(folder_.path() / "agent-access");
        ASSERT_TRUE(opened);
        access_ = AgentRunning{profile_key ? std::move(*profile_key) : agent_profile_key(*core_),
                               AgentJournal::create(std::move(*opened)), std::move(vault)};
    }

    // Runs the operation on the loop until it answers.
    template <class T>
    T run(contracts::runtime::Awaitable<T> operation) {
        std::optional<T> answer;
        runtime_.spawn([&, op = std::move(operation)]() mutable -> contracts::runtime::Awaitable<void> {
            answer.emplace(co_await std::move(op));
        });
        EXPECT_TRUE(runtime_.run_until([&] { return answer.has_value(); }));
        return std::move(*answer);
    }

    sqlite3& db() { return access_.journal->connection(); }

    TempFolder folder_;
    contracts::ManualClock clock_;
    contracts::runtime::ManualTimers timers_{clock_};
    contracts::fakes::Runtime runtime_;
    std::optional<core::Core> core_;
    AgentRunning access_;
};

}  // namespace quillpost::agents::testing
