// The mail slots that change messages (flags, moves, deletions) or read one whole message with its state, and the
// slots Graph mail never offers.

#include "errors.hpp"
#include "graph_provider.hpp"
#include "readers.hpp"
#include "request.hpp"
#include "writes.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderResult;

// The flags Graph has no member for may only be left alone or set to the value Graph always reports.
bool expressible(const contracts::FlagsPatch& patch) {
    // A flag left unset takes the value that passes, so only an explicit request for something
    // else fails. A patch with answered=false passes and one with answered=true does not; draft
    // runs the other way, so draft=true passes and draft=false does not. The seen and flagged
    // members are not looked at here because set_flags can write both.
    return patch.answered.value_or(false) == false && patch.forwarded.value_or(false) == false &&
           patch.deleted.value_or(false) == false && patch.junk.value_or(false) == false &&
           patch.draft.value_or(true) == true;
}

}  // namespace

// Everything that can be refused locally is refused before the first PATCH. The writes then go out
// one message at a time and stop at the first failure, so messages earlier in the span keep their
// new flags although the call returns an error.
ProviderResult<void> GraphProvider::set_flags(std::span<const contracts::RemoteRef> messages,
                                              const contracts::FlagsPatch& patch,
                                              const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    if (!expressible(patch)) return std::unexpected(contracts::unsupported(texts::kFlagChange));
    // A separate loop, so a bad reference at the end of the span is found while no message has
    // been changed yet.
    for (const auto& message : messages) {
        if (auto ok = check_reference(message); !ok) return std::unexpected(std::move(ok.error()));
    }
    JsonValue::Object change;
    // Only members the patch sets enter the body, since a PATCH leaves members it does not name as
    // they are. Writing an unset flag as false would mark messages unread or unflagged without
    // being asked.
    if (patch.seen) change.emplace("isRead", *patch.seen);
    if (patch.flagged) {
        change.emplace("flag", JsonValue(JsonValue::Object{{"flagStatus", *patch.flagged ? "flagged" : "notFlagged"}}));
    }
    // A patch such as answered=false alone passes expressible but yields nothing to write. It
    // succeeds without a request, yet only after the access and reference checks above.
    if (change.empty()) return {};
    const JsonValue body(std::move(change));
    for (const auto& message : messages) {
        auto written =
            graph_send_json(*this, "PATCH", {"me", "messages", message.remote_id}, body, std::nullopt, cancel);
        if (!written) return std::unexpected(std::move(written.error()));
    }
    return {};
}

ProviderResult<void> GraphProvider::move_messages(std::span<const contracts::RemoteRef> messages,
                                                  const contracts::RemoteRef& target,
                                                  const contracts::CancelToken& cancel) {
    // The helper returns a value on success, which this slot has no use for; only its error is
    // passed on.
    auto moved = graph_move_messages(*this, messages, target, cancel);
    if (!moved) return std::unexpected(std::move(moved.error()));
    return {};
}

ProviderResult<void> GraphProvider::delete_messages(std::span<const contracts::RemoteRef> messages, bool permanent,
                                                    const contracts::CancelToken& cancel) {
    return graph_delete_messages(*this, messages, permanent, cancel);
}

ProviderResult<void> GraphProvider::delete_source_messages(std::span<const contracts::RemoteRef> messages,
                                                           const contracts::CancelToken& cancel) {
    return graph_delete_messages(*this, messages, false, cancel);
}

ProviderResult<void> GraphProvider::delete_source_message(const contracts::RemoteRef& message,
                                                          const contracts::CancelToken& cancel) {
    // The span covers the caller's single reference in place, without a copy. That holds because
    // the call finishes before the reference can go away.
    return graph_delete_messages(*this, std::span(&message, 1), false, cancel);
}

// Drafts take the same non-permanent path as delete_source_messages, but each one costs a state
// request first. A single failing message ends the call with nothing deleted.
ProviderResult<void> GraphProvider::delete_drafts(std::span<const contracts::RemoteRef> messages,
                                                  const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    // Every message is checked before any is moved: one that is no longer a draft is never discarded as one.
    for (const auto& message : messages) {
        if (auto ok = check_reference(message); !ok) return std::unexpected(std::move(ok.error()));
        auto state = graph_get_message_state(*this, message.remote_id, cancel);
        if (!state) return std::unexpected(std::move(state.error()));
        // The object test comes first, so find is only called on a JSON object.
        const auto* draft = state->if_object() != nullptr ? state->find("isDraft") : nullptr;
        // A missing or non-boolean isDraft counts the same as false: unless the server plainly
        // says the message is a draft, it is not treated as one.
        if (draft == nullptr || draft->if_bool() == nullptr || !*draft->if_bool()) {
            return std::unexpected(contracts::ProviderError::Conflict{});
        }
    }
    return graph_delete_messages(*this, messages, false, cancel);
}

// The state is read before and after the content, and the result is returned only if both readings
// agree. There is no full_access check, so this also serves read-only mode.
ProviderResult<contracts::MessageState> GraphProvider::fetch_message_states(const contracts::RemoteRef& message,
                                                                            const contracts::CancelToken& cancel) {
    if (auto ok = check_reference(message); !ok) return std::unexpected(std::move(ok.error()));
    auto before = graph_get_message_state(*this, message.remote_id, cancel);
    if (!before) return std::unexpected(std::move(before.error()));
    auto content = fetch_raw_message(message, cancel);
    if (!content) return std::unexpected(std::move(content.error()));
    auto after = graph_get_message_state(*this, message.remote_id, cancel);
    if (!after) return std::unexpected(std::move(after.error()));
    // Both readings must carry a changeKey. Without this test, two states that both lack one could
    // still compare equal and pass as unchanged.
    auto key_before = graph_string_field(*before, "changeKey");
    auto key_after = graph_string_field(*after, "changeKey");
    if (!key_before || !key_after) return std::unexpected(invalid_graph_response());
    // Content read between two different states may belong to neither.
    if (*key_before != *key_after || *before != *after) return std::unexpected(contracts::ProviderError::Conflict{});

    // From here on the fields come from the first reading; the second was found equal to it, so
    // either would give the same result.
    contracts::MessageState state;
    auto received = graph_required_date_time(*before, "receivedDateTime");
    if (!received) return std::unexpected(std::move(received.error()));
    state.received_at = *received;
    // Categories become the keywords. An empty array is valid and gives none, while a missing
    // member or a non-string entry fails the whole call.
    const auto* categories = before->find("categories");
    if (categories == nullptr || categories->if_array() == nullptr) return std::unexpected(invalid_graph_response());
    for (const auto& category : *categories->if_array()) {
        if (category.if_string() == nullptr) return std::unexpected(invalid_graph_response());
        state.keywords.push_back(*category.if_string());
    }
    const auto* read = before->find("isRead");
    const auto* draft = before->find("isDraft");
    if (read == nullptr || read->if_bool() == nullptr || draft == nullptr || draft->if_bool() == nullptr) {
        return std::unexpected(invalid_graph_response());
    }
    state.flags.seen = *read->if_bool();
    state.flags.draft = *draft->if_bool();
    // Unlike isRead and isDraft, the flag member may be absent, which leaves flagged at its
    // initial value. If it is present, only the status "flagged" counts, so "complete" and
    // "notFlagged" both give false.
    if (const auto* flag = before->find("flag"); flag != nullptr && flag->if_object() != nullptr) {
        const auto* status = flag->find("flagStatus");
        state.flags.flagged = status != nullptr && status->if_string() != nullptr && *status->if_string() == "flagged";
    }
    state.mime = std::move(*content);
    return state;
}

// Graph mail is never written by keyword change, copy or import, nor searched on the server, in either mode.
ProviderResult<void> GraphProvider::set_keywords(std::span<const contracts::RemoteRef>, std::span<const std::string>,
                                                 std::span<const std::string>, const contracts::CancelToken&) {
    return std::unexpected(read_only_refusal());
}

ProviderResult<void> GraphProvider::copy_messages(std::span<const contracts::RemoteRef>, const contracts::RemoteRef&,
                                                  const contracts::CancelToken&) {
    return std::unexpected(read_only_refusal());
}

ProviderResult<std::vector<contracts::RemoteRef>> GraphProvider::search_messages(const contracts::SearchRequest&,
                                                                                 const contracts::CancelToken&) {
    // An error rather than an empty list, so a caller cannot take the refusal for a search without
    // matches.
    return std::unexpected(read_only_refusal());
}

ProviderResult<contracts::ImportOutcome> GraphProvider::import_message(const contracts::RemoteRef&,
                                                                       const contracts::ImportRequest&,
                                                                       const contracts::CancelToken&) {
    return std::unexpected(read_only_refusal());
}

}  // namespace quillpost::graph
