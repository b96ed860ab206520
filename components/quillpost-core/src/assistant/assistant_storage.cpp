/*
 * Wraps the assistant's store calls as coroutines that pass one closure to the storage worker and
 * turn its errors into CoreError. Arguments are moved or copied into the closure, so it does not
 * depend on the caller's variables. The receipt functions belong together by request key: an
 * action is claimed first and resolved under the same key once its outcome is known.
 */
#include "assistant/assistant_storage.hpp"

#include "quillpost/core/calendar.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/assistant/action_receipts.hpp"
#include "quillpost/store/contacts/contact_records.hpp"
#include "quillpost/store/mail/composer_drafts.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::core {

using contracts::CoreError;

namespace {

constexpr std::uint32_t kContactCandidates = 100;
constexpr std::uint32_t kRecentSenderCandidates = 50;
// The receipt kind for appointments is fixed here; mail claims get theirs from the caller.
constexpr std::string_view kCreateEventKind = "create_event";

}  // namespace

contracts::runtime::Awaitable<std::expected<RecipientCandidates, CoreError>> lookup_recipient_candidates(
    Core core, std::string term) {
    auto work = [term = std::move(term)](store::Store& store) -> std::expected<RecipientCandidates, CoreError> {
        RecipientCandidates out;
        // Both searches get the term exactly as it was passed in; nothing is trimmed here. If this
        // one fails, the sender search does not run.
        auto contacts = store::contacts::list_contact_records(store, std::nullopt, term, 0, kContactCandidates);
        if (!contacts) return std::unexpected(storage_error_to_core(contacts.error()));
        out.contacts = std::move(*contacts);
        auto senders = store::search_assistant_recipients(store, term, kRecentSenderCandidates);
        if (!senders) return std::unexpected(storage_error_to_core(senders.error()));
        out.recent_senders = std::move(*senders);
        return out;
    };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

contracts::runtime::Awaitable<std::expected<AssistantSource, CoreError>> read_assistant_source(
    Core core, contracts::LocalId message_id) {
    // Row and token are read in the same closure, so a caller gets them as one answer and needs no
    // second trip to the worker.
    auto work = [message_id](store::Store& store) -> std::expected<AssistantSource, CoreError> {
        auto row = store::get_message_row(store, message_id);
        if (!row) return std::unexpected(storage_error_to_core(row.error()));
        AssistantSource out{std::move(*row), std::nullopt};
        // The draft flag is tested before the cached body, so a draft is always identified by its
        // revision, even when its body is cached as well. Revision 3 gives "draft:3".
        if (out.row.flags.draft) {
            auto draft = store::get_editable_draft(store, message_id);
            if (!draft) return std::unexpected(storage_error_to_core(draft.error()));
            out.token = "draft:" + std::to_string(draft->revision);
        } else if (out.row.body_cached) {
            // The fingerprint is taken from the full message record, which is why a downloaded
            // message needs this second read. If it fails, the whole call fails rather than
            // answering a row without its token.
            auto record = store::get_message_record(store, message_id);
            if (!record) return std::unexpected(storage_error_to_core(record.error()));
            out.token = "mime:" + contracts::fingerprint_to_hex(record->fingerprint);
        }
        return out;
    };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

contracts::runtime::Awaitable<std::expected<bool, CoreError>> claim_create_event_action(
    Core core, std::string request_key, std::string plan_id, std::uint8_t action_index, std::uint64_t rule_generation) {
    // Both bounds are inclusive. The refusal comes before the closure is built, so a key of the
    // wrong length never reaches the receipt table.
    if (request_key.size() < kMinCreationTokenBytes || request_key.size() > kMaxCreationTokenBytes) {
        co_return std::unexpected(contracts::protocol_core_error(store::texts::kInvalidAssistantActionKey));
    }
    auto work = [request_key = std::move(request_key), plan_id = std::move(plan_id), action_index,
                 rule_generation](store::Store& store) -> std::expected<bool, CoreError> {
        // An appointment is claimed without a daily limit, hence the empty optional in that place.
        auto claimed = store::claim_assistant_action(store, request_key, plan_id, action_index, kCreateEventKind,
                                                     std::nullopt, rule_generation);
        // A key that was claimed before arrives as the value false, not as an error. Callers must
        // therefore check the expected first and then the bool in it, and carry out the action
        // only on true.
        if (!claimed) return std::unexpected(storage_error_to_core(claimed.error()));
        return *claimed;
    };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

// Passes `kind` and `daily_limit` on as given; an empty limit means that no daily count is asked
// for. As with appointments, false tells the caller that the key was claimed earlier and the
// action must not be run again.
contracts::runtime::Awaitable<std::expected<bool, CoreError>> claim_mail_action(
    Core core, std::string request_key, std::string plan_id, std::uint8_t action_index, std::string kind,
    std::optional<std::uint16_t> daily_limit, std::uint64_t rule_generation) {
    auto work = [request_key = std::move(request_key), plan_id = std::move(plan_id), action_index,
                 kind = std::move(kind), daily_limit, rule_generation](store::Store& store)
        -> std::expected<bool, CoreError> {
        auto claimed = store::claim_assistant_action(store, request_key, plan_id, action_index, kind, daily_limit,
                                                     rule_generation);
        if (!claimed) return std::unexpected(storage_error_to_core(claimed.error()));
        return *claimed;
    };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

// The state text goes to the store unchanged, so the caller answers for its spelling. On success
// only the fact that the receipt was resolved is reported.
contracts::runtime::Awaitable<std::expected<void, CoreError>> resolve_action_receipt(Core core,
                                                                                     std::string request_key,
                                                                                     std::string state,
                                                                                     contracts::JsonValue result) {
    auto work = [request_key = std::move(request_key), state = std::move(state),
                 result = std::move(result)](store::Store& store) -> std::expected<void, CoreError> {
        auto resolved = store::resolve_assistant_action(store, request_key, state, result);
        if (!resolved) return std::unexpected(storage_error_to_core(resolved.error()));
        return {};
    };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

// Does what resolve_action_receipt does with the state fixed, so callers on a failure path cannot
// record another one.
contracts::runtime::Awaitable<std::expected<void, CoreError>> mark_action_uncertain(Core core, std::string request_key,
                                                                                    contracts::JsonValue result) {
    auto work = [request_key = std::move(request_key),
                 result = std::move(result)](store::Store& store) -> std::expected<void, CoreError> {
        auto resolved = store::resolve_assistant_action(store, request_key, "uncertain", result);
        if (!resolved) return std::unexpected(storage_error_to_core(resolved.error()));
        return {};
    };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

}  // namespace quillpost::core
