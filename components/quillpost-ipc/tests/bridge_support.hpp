#pragma once
// An in-process transport for the bridge's tests: calls go in as a name and JSON text, answers are collected as
// they come back from whichever thread ends the command.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/test_runtime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/ipc/command_registry.hpp"
#include "quillpost/ipc/dispatcher.hpp"

namespace quillpost::ipc::testing {

// A refusal as it reads, its text's id and values left out: the tests compare what a refusal says, and the tests
// of the ids check those on their own.
inline Answer words_only(Answer answer) {
    if (answer.resolved) return answer;
    auto record = contracts::json::parse_json_value(answer.json);
    if (!record || record->if_object() == nullptr || record->find("code") == nullptr) return answer;
    record->if_object()->erase("text");
    record->if_object()->erase("args");
    return Answer{false, contracts::json::write_json(*record)};
}

// One page call's answer slot.
struct PendingCall {
    std::mutex mutex;
    std::vector<Answer> answers;  // more than one would be a fault

    std::optional<Answer> first() {
        std::lock_guard lock(mutex);
        if (answers.empty()) return std::nullopt;
        return answers.front();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return answers.size();
    }
};

// An Invoke whose reply lands in `call`.
inline Invoke make_invoke(std::string name, std::string_view args_json, const std::shared_ptr<PendingCall>& call) {
    return Invoke{std::move(name), payload_from_text(args_json), [call](Answer answer) {
                      std::lock_guard lock(call->mutex);
                      call->answers.push_back(std::move(answer));
                  }};
}

// A dispatcher over a registry, with the runtime whose loop the test turns.
struct Bridge {
    explicit Bridge(CommandRegistry registry, std::shared_ptr<ManagedState> managed = std::make_shared<ManagedState>())
        : states(std::move(managed)),
          dispatcher(make_dispatcher(std::move(registry), states, runtime.io.get_executor())) {}

    // As keyed_call, with a refusal's text id and values left out.
    Answer call(std::string name, std::string_view args_json) { return words_only(keyed_call(std::move(name), args_json)); }

    // Sends the call the way the transport does and waits for its single answer; "not found" when not taken.
    Answer keyed_call(std::string name, std::string_view args_json) {
        auto pending = std::make_shared<PendingCall>();
        dispatch_or_refuse(dispatcher, make_invoke(std::move(name), args_json, pending));
        EXPECT_TRUE(runtime.run_until([&] { return pending->count() > 0; }));
        runtime.settle();
        EXPECT_EQ(pending->count(), 1u) << "every call is answered exactly once";
        return pending->first().value_or(Answer{});
    }

    contracts::fakes::Runtime runtime;
    std::shared_ptr<ManagedState> states;
    Dispatcher dispatcher;
};

inline Answer rejected_text(std::string_view text) {
    std::string json = "\"";
    json += text;
    json += "\"";
    return Answer{false, json};
}

// The refusal of a Core operation.
inline Answer core_error(std::string_view code, std::string_view message, bool retryable = false) {
    return Answer{false, std::string(R"({"code":")") + std::string(code) + R"(","message":")" + std::string(message) +
                             R"(","retryable":)" + (retryable ? "true" : "false") + "}"};
}

}  // namespace quillpost::ipc::testing

namespace quillpost::ipc {
inline void PrintTo(const Answer& answer, std::ostream* out) {
    *out << (answer.resolved ? "resolved " : "rejected ") << answer.json;
}
}  // namespace quillpost::ipc
