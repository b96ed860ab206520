#pragma once
// The calendar, contact and task commands' tests: a Core on a fresh data folder whose accounts' synchronisation is
// a recording stand-in (with providers the test hands it), every command of this build behind a dispatcher, and
// small readers for the JSON that comes back.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge_support.hpp"
#include "core_fixture.hpp"
#include "fakes/test_runtime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/core/services.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::ipc::testing {

using contracts::CoreError;
using contracts::JsonValue;
using contracts::LocalId;

// Records wake-ups; answers the providers the test installed as the accounts' live ones.
class RecordingSync final : public core::AccountSync {
  public:
    std::expected<void, CoreError> wake_account_sync(LocalId account, bool) override {
        std::lock_guard lock(mutex);
        wakes.push_back(account);
        if (auto found = refuse.find(account); found != refuse.end()) return std::unexpected(found->second);
        return {};
    }
    std::expected<std::shared_ptr<contracts::AccountProvider>, CoreError> scheduled_provider(LocalId account) override {
        std::lock_guard lock(mutex);
        if (auto found = providers.find(account); found != providers.end()) return found->second;
        return nullptr;
    }
    std::expected<void, CoreError> unschedule_account(LocalId) override { return {}; }

    std::vector<LocalId> taken_wakes() {
        std::lock_guard lock(mutex);
        return std::exchange(wakes, {});
    }

    std::mutex mutex;
    std::vector<LocalId> wakes;
    std::map<LocalId, CoreError> refuse;
    std::map<LocalId, std::shared_ptr<contracts::AccountProvider>> providers;
};

struct PimServices {
    contracts::SeededRandom random{11};
    std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();

    // With `run_jobs` false, queued jobs stay queued (the job runner starts nothing).
    core::CoreServices services(bool run_jobs) {
        core::CoreServices out;
        out.make_sync = [sync = sync](const store::StorageWorker&, const core::SignInContext&) { return sync; };
        if (!run_jobs) out.jobs = core::idle_job_runner();
        return out;
    }
};

// 2026-01-05T12:00:00Z
inline constexpr std::chrono::system_clock::time_point kPimStart{std::chrono::seconds(1'767'614'400)};

// A Core with every command registered, its wake-ups recorded, on a clock at kPimStart.
struct PimFixture : PimServices, CoreFixture {
    std::shared_ptr<ManagedState> states = std::make_shared<ManagedState>();
    std::optional<Dispatcher> dispatcher;

    explicit PimFixture(bool run_jobs = true) : CoreFixture(services(run_jobs), kPimStart, &random) {
        states->manage(std::make_shared<core::Core>(*core));
        CommandRegistry registry;
        EXPECT_TRUE(register_all_commands(registry));
        dispatcher.emplace(make_dispatcher(std::move(registry), states, runtime.io.get_executor()));
        (void)sync->taken_wakes();
    }

    Answer call(std::string name, std::string_view args) {
        auto pending = std::make_shared<PendingCall>();
        dispatch_or_refuse(*dispatcher, make_invoke(std::move(name), args, pending));
        EXPECT_TRUE(runtime.run_until([&] { return pending->count() > 0; }));
        runtime.settle();
        EXPECT_EQ(pending->count(), 1u);
        return testing::words_only(pending->first().value_or(Answer{}));
    }

    // The answer's JSON, which must be a resolved one.
    JsonValue value(std::string name, std::string_view args) {
        const Answer answer = call(name, args);
        EXPECT_TRUE(answer.resolved) << name << " " << args << " -> " << answer.json;
        auto parsed = contracts::json::parse_json_value(answer.json);
        EXPECT_TRUE(parsed) << answer.json;
        return parsed ? std::move(*parsed) : JsonValue();
    }

    std::int64_t number(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        auto read = store::read_with(store(), [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto value = store::query_value<std::int64_t>(db, sql, params);
            if (!value) return std::unexpected(store::StoreError(value.error()));
            return *value;
        });
        EXPECT_TRUE(read) << sql;
        return read.value_or(-1);
    }

    // A server account as the account-adding flow stores it, connected with these capabilities.
    LocalId add_account(contracts::AccountKind kind, std::string_view email,
                        std::optional<contracts::CapabilitySet> capabilities = std::nullopt,
                        std::vector<contracts::Identity> identities = {}) {
        contracts::AccountSettings settings;
        settings.kind = kind;
        settings.email = std::string(email);
        settings.display_name = std::string(email);
        settings.colour = "#0078d4";
        auto account = store::create_account(store(), settings, std::nullopt);
        EXPECT_TRUE(account);
        if (!account) return LocalId();
        if (capabilities) {
            EXPECT_TRUE(store::record_account_capabilities(store(), account->id, *capabilities, identities));
        }
        return account->id;
    }

    LocalId add_calendar(LocalId account, std::string_view name, bool is_default = false, bool visible = true) {
        execute(
            "INSERT INTO calendars(account_id,name,colour,remote_id,is_default,is_visible) "
            "VALUES(?1,?2,'#000000',?2,?3,?4)",
            {account, name, is_default ? 1 : 0, visible ? 1 : 0});
        return LocalId(number("SELECT max(id) FROM calendars"));
    }

    LocalId local_calendar() {
        return LocalId(number("SELECT min(id) FROM calendars WHERE account_id=?1", {core->local_account_id()}));
    }
};

// The member at the path of object keys and array indexes; a null value when it is not there.
inline const JsonValue& at(const JsonValue& value,
                           std::initializer_list<std::variant<std::string_view, std::size_t>> path) {
    static const JsonValue missing;
    const JsonValue* current = &value;
    for (const auto& step : path) {
        if (const auto* key = std::get_if<std::string_view>(&step)) {
            const JsonValue* next = current->find(*key);
            if (next == nullptr) return missing;
            current = next;
        } else {
            const auto* array = current->if_array();
            const std::size_t index = std::get<std::size_t>(step);
            if (array == nullptr || index >= array->size()) return missing;
            current = &(*array)[index];
        }
    }
    return *current;
}

inline std::string text_at(const JsonValue& value,
                           std::initializer_list<std::variant<std::string_view, std::size_t>> path) {
    const auto* text = at(value, path).if_string();
    return text ? *text : std::string("<not a text>");
}

inline std::size_t size_of(const JsonValue& value) {
    const auto* array = value.if_array();
    return array ? array->size() : 0;
}

// The JSON text of a member, to quote it back in a later call.
inline std::string json_of(const JsonValue& value) {
    return contracts::json::write_json(value);
}

// What a command without a result answers.
inline const Answer kNull{true, "null"};

inline std::string id_text(LocalId id) {
    return std::to_string(id.value());
}

// A revision that no stored item has.
inline std::string zero_revision() {
    std::string out = "[0";
    for (int i = 1; i < 32; ++i) out += ",0";
    return out + "]";
}

inline Answer unsupported_error(std::string_view text) {
    return core_error("Unsupported", std::string("Not supported: ") + std::string(text));
}

}  // namespace quillpost::ipc::testing

namespace quillpost::ipc::testing {

// The bridge's own refusal of an argument: it names the argument and the command, and no Core operation ran.
inline ::testing::AssertionResult refuses_argument(const Answer& answer, std::string_view key,
                                                   std::string_view command) {
    const std::string expected =
        "\"invalid args `" + std::string(key) + "` for command `\\\"" + std::string(command) + "\\\"`";
    if (!answer.resolved && answer.json.starts_with(expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected the refusal of `" << key << "`, got "
                                         << (answer.resolved ? "resolved " : "rejected ") << answer.json;
}

}  // namespace quillpost::ipc::testing
