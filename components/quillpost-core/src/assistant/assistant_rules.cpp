/*
 * Checks, reads and replaces the rules under which the assistant may send mail. A change passes
 * two stages: validate_assistant_rules judges the values alone, then update_assistant_rules
 * compares them with the stored generation and the account records within one storage closure.
 * change_assistant_rules runs the first stage before it waits for the assistant lock and the
 * second while it holds it. Every saved change raises the generation by one, so a caller has to
 * send back the generation it last read.
 */
#include "quillpost/core/assistant_rules.hpp"

#include <algorithm>
#include <limits>

#include "quillpost/ai/assistant_text.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/assistant/action_receipts.hpp"
#include "quillpost/store/assistant/assistant_rules.hpp"

namespace quillpost::core {

using contracts::AssistantRules;
using contracts::CoreError;
namespace atexts = ai::texts;

namespace {

std::unexpected<CoreError> refuse(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

bool has_white_space(std::string_view entry) {
    for (std::size_t pos = 0; pos < entry.size();) {
        const auto cp = contracts::text::decode_utf8(entry, pos);
        // A byte that does not decode counts as no white space, and the scan goes on behind it.
        if (!cp) {
            ++pos;
            continue;
        }
        if (contracts::text::is_white_space(*cp)) return true;
    }
    return false;
}

bool is_allowlist_entry(std::string_view entry) {
    if (entry.empty() || entry.size() > kMaxAllowlistEntryBytes) return false;
    if (has_white_space(entry) || entry.find('*') != std::string_view::npos) return false;
    // A domain entry stands for every mailbox of the domain: it must read as one with a local part.
    if (entry.starts_with('@')) return ai::is_valid_mail_address("rule" + std::string(entry));
    return ai::is_valid_mail_address(entry);
}

}  // namespace

// Needs no store, so whether the accounts exist and can send is left to update_assistant_rules.
std::expected<void, CoreError> validate_assistant_rules(const AssistantRules& rules) {
    if (rules.send_account_ids.size() > kMaxSendAccounts) return refuse(atexts::kCheckAssistantRules);
    // Sorting a copy brings equal ids together while the rules keep the caller's order: 7, 3, 7
    // becomes 3, 7, 7 and is refused.
    auto ids = rules.send_account_ids;
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return refuse(atexts::kCheckAssistantRules);
    if (rules.send_allowlist.size() > kMaxSendAllowlist) return refuse(atexts::kCheckAssistantRules);
    for (const auto& entry : rules.send_allowlist) {
        if (!is_allowlist_entry(entry)) return refuse(atexts::kCheckAssistantRules);
    }
    if (rules.daily_send_limit > kMaxDailySendLimit) return refuse(atexts::kCheckAssistantRules);
    // Automatic sending needs an account, an allowlist entry and a limit of at least 1. While it
    // is off, empty lists and a limit of 0 are accepted.
    if (rules.auto_send_mail &&
        (rules.send_account_ids.empty() || rules.send_allowlist.empty() || rules.daily_send_limit < 1)) {
        return refuse(atexts::kCheckAssistantRules);
    }
    return {};
}

std::expected<AssistantRules, CoreError> stored_assistant_rules(store::Store& store) {
    auto stored = store::fetch_assistant_rules(store);
    if (!stored) return std::unexpected(storage_error_to_core(stored.error()));
    // With nothing stored yet the default rules are answered, so a first change must carry their
    // generation.
    return stored->value_or(AssistantRules{});
}

std::expected<AssistantRules, CoreError> update_assistant_rules(store::Store& store, const AssistantRules& rules) {
    auto current = stored_assistant_rules(store);
    if (!current) return std::unexpected(std::move(current.error()));
    // Of two editors that both read generation 4, the first saves 5; the second still carries 4
    // and is refused instead of overwriting that change.
    if (rules.generation != current->generation) return refuse(atexts::kAssistantRulesChangedHere);
    if (!rules.send_account_ids.empty()) {
        auto accounts = store::list_account_records(store);
        if (!accounts) return std::unexpected(storage_error_to_core(accounts.error()));
        for (const auto id : rules.send_account_ids) {
            const auto found =
                std::find_if(accounts->begin(), accounts->end(), [&](const auto& a) { return a.id == id; });
            // One unknown account, or one without mail or server drafts, refuses the whole change.
            if (found == accounts->end() || !found->capabilities.mail || !found->capabilities.drafts_on_server) {
                return refuse(atexts::kChooseSendingAccounts);
            }
        }
    }
    // Adding one to the largest value would wrap to 0 and let old generation numbers come round
    // again.
    if (current->generation == std::numeric_limits<std::uint64_t>::max())
        return refuse(atexts::kRuleGenerationExhausted);
    AssistantRules next = rules;
    next.generation = current->generation + 1;
    // The stored form writes its members in ascending order of their names, as a JSON value does.
    const auto encoded = contracts::json::to_json_value(next);
    if (encoded.if_object() == nullptr) return refuse(atexts::kCouldNotEncodeRules);
    // The generation read above goes to the store together with the new rules, which names the
    // state they are meant to replace.
    if (auto saved = store::save_assistant_rules(store, current->generation, encoded); !saved) {
        return std::unexpected(storage_error_to_core(saved.error()));
    }
    return next;
}

contracts::runtime::Awaitable<std::expected<AssistantRules, CoreError>> load_assistant_rules(Core core) {
    auto work = [](store::Store& store) { return stored_assistant_rules(store); };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

contracts::runtime::Awaitable<std::expected<AssistantRules, CoreError>> change_assistant_rules(Core core,
                                                                                               AssistantRules rules) {
    // Done first, so that malformed rules are refused without waiting for the lock.
    if (auto valid = validate_assistant_rules(rules); !valid) co_return std::unexpected(std::move(valid.error()));
    // Held while the rules change so that no execution runs its actions under rules being replaced.
    auto acquire = core.assistant_lock().acquire();
    // The permit lives in the coroutine frame, so it is still held while the storage task below is
    // awaited.
    const auto permit = co_await std::move(acquire);
    auto work = [rules = std::move(rules)](store::Store& store) { return update_assistant_rules(store, rules); };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

}  // namespace quillpost::core
