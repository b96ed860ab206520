/*
 * Keeps a receipt for each assistant action, so that a request key that has been claimed is not
 * claimed again while its receipt exists. A caller claims the key before acting and resolves it
 * afterwards; claims left open too long are settled as uncertain. Receipts move only from
 * 'claimed' to 'completed' or 'uncertain', never back. The assistant's rules sit as JSON in a
 * settings row, and their generation number is compared inside the transactions that claim or
 * save, so work based on outdated rules ends in a conflict. The recipient search at the end is
 * independent of this and only reads messages.
 */
#include "quillpost/store/assistant/action_receipts.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "json_columns.hpp"
#include "lookups/configuration.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::JsonValue;
using Changes = std::vector<StoreChange>;

constexpr std::size_t kMaxRequestKeyBytes = 300;
constexpr std::size_t kMaxPlanIdBytes = 256;
constexpr std::size_t kMaxActionKindBytes = 40;

// Takes the caller's connection so that the comparison happens in the same transaction as the
// write it protects; on a connection of its own the rules could change in between.
[[nodiscard]] std::expected<bool, StoreError> generation_is(sqlite3& db, std::uint64_t expected) {
    auto generation = read_assistant_rules(db);
    if (!generation) return std::unexpected(std::move(generation.error()));
    return *generation == expected;
}

// The columns as stored, before any check. The index stays 64 bits wide so that a value outside 0
// to 255 can still be noticed before it is narrowed.
struct ReceiptRow {
    std::string request_key;
    std::string plan_id;
    std::int64_t action_index = 0;
    std::string action_kind;
    std::string state;
    std::optional<std::string> result_json;
};

}  // namespace

// Gives the generation number of the stored rules, not the rules themselves. A missing row, a
// missing field, or a value that is not held as an unsigned whole number all read as 0; only SQL
// failures and text that is not JSON are errors.
std::expected<std::uint64_t, StoreError> read_assistant_rules(sqlite3& db) {
    auto text = query_optional_row(query_value<std::string>(db, "SELECT value_json FROM settings WHERE key=?1",
                                                            {kAssistantRulesKey}));
    if (!text) return sql_failure(std::move(text.error()));
    // With nothing stored yet the generation is 0, so a first save has to expect 0.
    if (!*text) return 0;
    auto value = contracts::json::parse_json_value(**text);
    if (!value) return std::unexpected(StoreError::json(value.error().message()));
    const JsonValue* generation = value->find("generation");
    const auto* number = generation != nullptr ? generation->if_number() : nullptr;
    if (number == nullptr) return 0;
    // The number keeps the type it was parsed as. A fraction such as 1.5 is not held as an
    // unsigned integer and falls through to 0.
    if (const auto* whole = std::get_if<std::uint64_t>(&number->storage())) return *whole;
    return 0;
}

// True means that this call took the key and the caller may act. False means that a receipt exists
// already, in whatever state, and the action must not be run again on the strength of this call.
std::expected<bool, StoreError> claim_assistant_action(Store& store, std::string_view request_key,
                                                       std::string_view plan_id, std::uint8_t action_index,
                                                       std::string_view action_kind,
                                                       std::optional<std::uint16_t> send_limit,
                                                       std::uint64_t expected_generation) {
    // Only the request key has to be filled; an empty plan id or action kind passes. All three
    // limits are in bytes.
    if (request_key.empty() || request_key.size() > kMaxRequestKeyBytes || plan_id.size() > kMaxPlanIdBytes ||
        action_kind.size() > kMaxActionKindBytes) {
        return std::unexpected(StoreError::invalid(texts::kInvalidAssistantActionKey));
    }
    return write_transaction(store, [&](sqlite3& db, Changes&) -> std::expected<bool, StoreError> {
        auto known = query_value<bool>(
            db, "SELECT EXISTS(SELECT 1 FROM assistant_action_receipts WHERE request_key=?1)", {request_key});
        if (!known) return sql_failure(std::move(known.error()));
        // Answered before the generation and the send limit are looked at, so repeating a known
        // request gives false even after the rules have changed or the limit is used up.
        if (*known) return false;
        auto current = generation_is(db, expected_generation);
        if (!current) return std::unexpected(std::move(current.error()));
        if (!*current) return std::unexpected(StoreError::conflict(texts::kAssistantRulesChangedReviewPlan));
        // Without a limit the count is skipped. The count is taken before this claim is inserted:
        // with a limit of 5, four sends so far let it through and five refuse it, and a limit of 0
        // refuses at once.
        if (send_limit) {
            auto sent = count_assistant_sends_today(db);
            if (!sent) return sql_failure(std::move(sent.error()));
            if (*sent >= *send_limit) return std::unexpected(StoreError::conflict(texts::kAssistantSendLimitReached));
        }
        // Both times are UTC text in the form that settle_abandoned_assistant_claims compares
        // against, so the two must keep the same format.
        auto claimed = run_statement(db,
                                     "INSERT INTO assistant_action_receipts(request_key,plan_id,action_index,"
                                     "action_kind,state,claimed_at,updated_at) VALUES(?1,?2,?3,?4,'claimed',"
                                     "datetime('now'),datetime('now'))",
                                     {request_key, plan_id, static_cast<std::int64_t>(action_index), action_kind});
        if (!claimed) return sql_failure(std::move(claimed.error()));
        return true;
    });
}

// Closes a claim with its outcome. It works once per claim: a second call, or one that comes after
// the claim was settled as abandoned, gets a conflict and leaves the stored result alone.
std::expected<void, StoreError> resolve_assistant_action(Store& store, std::string_view request_key,
                                                         std::string_view state, const JsonValue& result) {
    if (state != "completed" && state != "uncertain") {
        return std::unexpected(StoreError::invalid(texts::kInvalidAssistantReceiptState));
    }
    // Written out before the transaction starts, so the database is not held while the JSON is
    // built.
    const std::string result_json = contracts::json::write_json(result);
    return write_transaction(store, [&](sqlite3& db, Changes&) -> std::expected<void, StoreError> {
        auto resolved = run_statement(db,
                                      "UPDATE assistant_action_receipts SET state=?2,result_json=?3,"
                                      "updated_at=datetime('now') WHERE request_key=?1 AND state='claimed'",
                                      {request_key, state, result_json});
        if (!resolved) return sql_failure(std::move(resolved.error()));
        // No row changed means either an unknown key or a receipt that is no longer 'claimed'; the
        // caller gets the same conflict for both.
        if (*resolved != 1) return std::unexpected(StoreError::conflict(texts::kAssistantActionAlreadyResolved));
        return {};
    });
}

// An unknown key gives an empty optional. Stored values that cannot be turned into a receipt, such
// as an index out of range or broken JSON, are errors.
std::expected<std::optional<AssistantActionReceipt>, StoreError> get_assistant_action_receipt(
    Store& store, std::string_view request_key) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::optional<AssistantActionReceipt>, StoreError> {
        auto row = query_optional_row(query_first_row(
            db,
            "SELECT request_key,plan_id,action_index,action_kind,state,result_json FROM assistant_action_receipts "
            "WHERE request_key=?1",
            {request_key}, [](const Row& columns) -> std::expected<ReceiptRow, SqlError> {
                ReceiptRow out;
                auto key = columns.get<std::string>(0);
                if (!key) return std::unexpected(std::move(key.error()));
                auto plan = columns.get<std::string>(1);
                if (!plan) return std::unexpected(std::move(plan.error()));
                auto index = columns.get<std::int64_t>(2);
                if (!index) return std::unexpected(std::move(index.error()));
                auto kind = columns.get<std::string>(3);
                if (!kind) return std::unexpected(std::move(kind.error()));
                auto state = columns.get<std::string>(4);
                if (!state) return std::unexpected(std::move(state.error()));
                auto result = columns.get<std::optional<std::string>>(5);
                if (!result) return std::unexpected(std::move(result.error()));
                return ReceiptRow{std::move(*key), std::move(*plan), *index, std::move(*kind), std::move(*state),
                                  std::move(*result)};
            }));
        if (!row) return sql_failure(std::move(row.error()));
        if (!*row) return std::nullopt;
        ReceiptRow& found = **row;
        // Without this check the cast below would wrap: a stored 256 would come back as action 0.
        if (found.action_index < 0 || found.action_index > 255) {
            return std::unexpected(StoreError::invalid(texts::kInvalidAssistantReceipt));
        }
        AssistantActionReceipt receipt{std::move(found.request_key), std::move(found.plan_id),
                                       static_cast<std::uint8_t>(found.action_index), std::move(found.action_kind),
                                       std::move(found.state), std::nullopt};
        // SQL NULL leaves the result empty, whereas the stored text 'null' gives a result that is
        // present and holds a JSON null. That is what a claim settled as abandoned looks like.
        if (found.result_json) {
            auto value = contracts::json::parse_json_value(*found.result_json);
            if (!value) return std::unexpected(StoreError::json(value.error().message()));
            receipt.result = std::move(*value);
        }
        return receipt;
    });
}

// Closes claims that nobody resolved within the given age. Whether their actions took effect is
// unknown, hence 'uncertain'. Returns how many were changed.
std::expected<std::uint64_t, StoreError> settle_abandoned_assistant_claims(Store& store, std::chrono::seconds age) {
    return write_transaction(store, [&](sqlite3& db, Changes&) -> std::expected<std::uint64_t, StoreError> {
        // The age is joined into a time modifier: 600 becomes '-600 seconds', so at 12:10:00 every
        // claim made at 12:00:00 or earlier is settled. Comparing the times as text works because
        // the format has a fixed width with the largest unit first.
        auto settled = run_statement(db,
                                     "UPDATE assistant_action_receipts SET state='uncertain',result_json='null',"
                                     "updated_at=datetime('now') WHERE state='claimed' AND "
                                     "claimed_at<=datetime('now','-'||?1||' seconds')",
                                     {static_cast<std::int64_t>(age.count())});
        if (!settled) return sql_failure(std::move(settled.error()));
        return static_cast<std::uint64_t>(*settled);
    });
}

// Saves only if the stored generation is still the one the caller read. The number is not raised
// here: the next generation is whatever the given rules carry, so a save that keeps the old number
// goes unnoticed by others.
std::expected<void, StoreError> save_assistant_rules(Store& store, std::uint64_t expected_generation,
                                                     const JsonValue& rules) {
    const std::string rules_json = contracts::json::write_json(rules);
    return write_transaction(store, [&](sqlite3& db, Changes&) -> std::expected<void, StoreError> {
        auto current = generation_is(db, expected_generation);
        if (!current) return std::unexpected(std::move(current.error()));
        if (!*current) return std::unexpected(StoreError::conflict(texts::kAssistantRulesChangedReload));
        auto saved = run_statement(db,
                                   "INSERT INTO settings(key,value_json) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE "
                                   "SET value_json=excluded.value_json",
                                   {kAssistantRulesKey, rules_json});
        if (!saved) return sql_failure(std::move(saved.error()));
        return {};
    });
}

namespace {

// The term is measured in bytes after trimming, so one two-byte letter is long enough. The last
// limit counts messages searched, not addresses returned.
constexpr std::size_t kMinRecipientTermBytes = 2;
constexpr std::size_t kMaxRecipientTermBytes = 128;
constexpr std::uint32_t kMaxRecipientMessages = 50;

std::string unicode_lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Text that is not valid UTF-8 counts as having a control character, so it is refused too. The
// loop has no step of its own because decode_utf8 moves pos forward.
bool has_control_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp || contracts::text::is_control(*cp)) return true;
    }
    return false;
}

}  // namespace

// Works in two passes: the full-text index picks the newest messages whose sender matches, then
// each sender address in them is tested against the term by itself.
std::expected<std::vector<contracts::Address>, StoreError> search_assistant_recipients(Store& store,
                                                                                       std::string_view term,
                                                                                       std::uint32_t limit) {
    while (const std::size_t n = contracts::text::leading_white_space_length(term)) term.remove_prefix(n);
    while (const std::size_t n = contracts::text::trailing_white_space_length(term)) term.remove_suffix(n);
    if (term.size() < kMinRecipientTermBytes || term.size() > kMaxRecipientTermBytes || has_control_character(term) ||
        limit < 1 || limit > kMaxRecipientMessages) {
        return std::unexpected(StoreError::invalid(texts::kInvalidAssistantRecipientSearch));
    }
    // One phrase in the sender column; a quote inside the term is doubled, so the term is never query syntax.
    std::string match = "from_text:\"";
    // The term a"b becomes from_text:"a""b", which the index reads as one phrase with a quote in
    // it.
    for (const char c : term) {
        match += c;
        if (c == '"') match += '"';
    }
    match += '"';
    const std::string needle = unicode_lower(term);
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<contracts::Address>, StoreError> {
        // Newest first, and the limit applies before addresses are compared, so the result can be
        // shorter than the limit, or longer when a message has several senders.
        auto ids = query_rows(db,
                              "SELECT m.id FROM messages_fts JOIN messages_fts_map f ON f.fts_rowid=messages_fts.rowid "
                              "JOIN messages m ON m.id=f.message_id WHERE messages_fts MATCH ?1 AND m.pending_purge IS "
                              "NULL AND m.deleted=0 AND m.junk=0 ORDER BY m.received_at DESC, m.id DESC LIMIT ?2",
                              {match, limit}, [](const Row& row) { return row.get<std::int64_t>(0); });
        if (!ids) return sql_failure(std::move(ids.error()));
        std::vector<contracts::Address> found;
        std::unordered_set<std::string> seen;
        for (const std::int64_t id : *ids) {
            auto from = query_optional_row(
                query_value<std::optional<std::string>>(db, "SELECT from_json FROM messages WHERE id=?1", {id}));
            if (!from) return sql_failure(std::move(from.error()));
            // Two layers of optional: the outer one is empty when the row is missing, the inner
            // one when the column is NULL.
            if (!*from || !**from) continue;
            auto addresses = decode_json_column<std::vector<contracts::Address>>(***from);
            if (!addresses) return std::unexpected(std::move(addresses.error()));
            for (auto& address : *addresses) {
                std::string email = unicode_lower(address.email);
                const bool matches = email.find(needle) != std::string::npos ||
                                     (address.name && unicode_lower(*address.name).find(needle) != std::string::npos);
                // An address is noted as seen only once it matches. Repeats are dropped by
                // lowercased email, so the name and spelling from the newest message are the ones
                // kept.
                if (!matches || !seen.insert(std::move(email)).second) continue;
                found.push_back(std::move(address));
            }
        }
        return found;
    });
}

}  // namespace quillpost::store
