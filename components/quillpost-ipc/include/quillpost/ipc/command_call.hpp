#pragma once
// The frame every command runs in: its managed states taken by type, its arguments read from the payload by key,
// and its single answer. A command reads what it declares in its own order and stops at the first failure, which
// it answers as it is (reject(error)). Light header (the JSON readers, no Asio).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/ipc/invoke.hpp"
#include "quillpost/ipc/managed_state.hpp"

namespace quillpost::ipc {

// A failure of the frame itself (missing managed state, unreadable argument); the page receives its text as a
// JSON string.
struct FrameError {
    std::string text;
    friend bool operator==(const FrameError&, const FrameError&) = default;
};

class CommandCall {
  public:
    CommandCall(std::string_view name, Payload payload, std::shared_ptr<const ManagedState> states,
                std::string window = {})
        : name_(name), payload_(std::move(payload)), states_(std::move(states)), window_(std::move(window)) {}

    [[nodiscard]] std::string_view name() const noexcept { return name_; }
    [[nodiscard]] std::string label() const;
    [[nodiscard]] const Payload& payload() const noexcept { return payload_; }
    // The label of the calling window, for commands that only one window may call.
    [[nodiscard]] const std::string& window() const noexcept { return window_; }

    // The managed instance of T; `key` names the parameter in the error text ("core", "runtime").
    template <class T>
    [[nodiscard]] std::expected<std::shared_ptr<T>, FrameError> state(std::string_view key) const {
        auto found = states_ ? states_->find<T>() : nullptr;
        if (!found) return std::unexpected(state_missing(key));
        return found;
    }

    // A required argument: the payload's member `key` read as T by the shared JSON readers.
    template <class T>
    [[nodiscard]] std::expected<T, FrameError> arg(std::string_view key) const {
        auto value = member(key);
        if (!value) return std::unexpected(std::move(value.error()));
        if (*value == nullptr) return std::unexpected(invalid_args(key, missing_key_detail(key)));
        auto read = contracts::json::read_json_value<T>(**value);
        if (!read) return std::unexpected(invalid_args(key, read.error().text));
        return std::move(*read);
    }

    // An optional argument: absent or null is none.
    template <class T>
    [[nodiscard]] std::expected<std::optional<T>, FrameError> optional_arg(std::string_view key) const {
        auto value = member(key);
        if (!value) return std::unexpected(std::move(value.error()));
        if (*value == nullptr || (*value)->is_null()) return std::optional<T>();
        auto read = contracts::json::read_json_value<T>(**value);
        if (!read) return std::unexpected(invalid_args(key, read.error().text));
        return std::optional<T>(std::move(*read));
    }

    // "invalid args `key` for command `label`: detail".
    [[nodiscard]] FrameError invalid_args(std::string_view key, std::string_view detail) const;

  private:
    // The member, null when the payload has none under that key (or is not an object); the bytes-payload error.
    [[nodiscard]] std::expected<const contracts::JsonValue*, FrameError> member(std::string_view key) const;
    [[nodiscard]] std::string missing_key_detail(std::string_view key) const;
    [[nodiscard]] FrameError state_missing(std::string_view key) const;

    std::string_view name_;  // the command table's own text
    Payload payload_;
    std::shared_ptr<const ManagedState> states_;
    std::string window_;
};

// Answers.
[[nodiscard]] Answer resolve_json(std::string json);
[[nodiscard]] Answer reject(const contracts::CoreError& error);
[[nodiscard]] Answer reject(const FrameError& error);
// A value holding an integer that the page would read as another number (beyond 2^53 - 1) is refused, not rounded.
template <class T>
[[nodiscard]] Answer resolve(const T& value) {
    auto json = contracts::json::write_page_json(value);
    if (!json) return reject(FrameError{json.error().text});
    return resolve_json(std::move(*json));
}
[[nodiscard]] Answer resolve_null();

// The result of a Core operation: its JSON, "null" for one without a value, or its error object.
template <class T>
[[nodiscard]] Answer answer(const std::expected<T, contracts::CoreError>& result) {
    if (!result) return reject(result.error());
    if constexpr (std::is_void_v<T>) {
        return resolve_null();
    } else {
        return resolve(*result);
    }
}

}  // namespace quillpost::ipc
