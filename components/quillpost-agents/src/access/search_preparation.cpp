/*
 * Fetches the bodies of one batch of uncached messages and tells the agent where to go on.
 * prepare_mail_search settles the folder scope first, because the digest made from it decides
 * whether a cursor may be used; it then walks the candidates under a message, a byte and a time
 * budget. One position, the id of the last message dealt with, drives both the next cursor and the
 * completeness flag. Between calls the place in the walk lives only in that cursor, which the
 * agent hands back.
 */
#include "access/search_preparation.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "access/handler.hpp"
#include "quillpost/agents/journal.hpp"
#include "access/sending.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/agent_mail.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "tools/arguments.hpp"
#include "tools/mail_search.hpp"
#include "tools/store_snapshot.hpp"

namespace quillpost::agents {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::JsonValue;
using contracts::LocalId;

namespace {

std::unexpected<CoreError> protocol(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

// SHA-256 (64 lower-case digits) of [grant, account, folder or null, folder list]; the bounds are not part of it.
std::string preparation_scope_digest(const Grant& grant, LocalId account, std::optional<LocalId> folder,
                                     const std::vector<LocalId>& folders) {
    // The list comes sorted from read_search_scope, so the same folders give the same digest; a
    // folder that joins or leaves the scope changes it, and cursors made before are then refused.
    JsonValue::Array listed;
    listed.reserve(folders.size());
    for (const LocalId id : folders) listed.emplace_back(id.to_string());
    const JsonValue scope(JsonValue::Array{grant_to_json_value(grant), JsonValue(account.to_string()),
                                           folder ? JsonValue(folder->to_string()) : JsonValue(nullptr),
                                           JsonValue(std::move(listed))});
    return sha256_hex(contracts::json::write_json(scope));
}

// The cursor's position when it belongs to the scope.
[[nodiscard]] std::expected<std::int64_t, CoreError> read_preparation_cursor(const std::string& text,
                                                                             const std::string& digest) {
    auto parsed = contracts::json::parse_json_value(text);
    if (!parsed) return protocol(texts::kInvalidPreparationCursor);
    const JsonValue* scope = parsed->find("scope");
    // Text that is not JSON was refused above as an invalid cursor; JSON without a matching scope,
    // a bare array included, is refused as belonging to another scope.
    if (parsed->if_object() == nullptr || scope == nullptr || scope->if_string() == nullptr ||
        *scope->if_string() != digest) {
        return protocol(texts::kCursorOfAnotherScope);
    }
    const JsonValue* after = parsed->find("after");
    const auto* number = after != nullptr ? after->if_number() : nullptr;
    const auto* whole = number != nullptr ? std::get_if<std::uint64_t>(&number->storage()) : nullptr;
    // Positions are signed later on, so 9223372036854775807 is the largest one taken; the next
    // number would turn negative in the cast and put the walk before the first id.
    if (whole == nullptr || *whole > static_cast<std::uint64_t>(INT64_MAX)) {
        return protocol(texts::kInvalidPreparationCursor);
    }
    return static_cast<std::int64_t>(*whole);
}

std::string preparation_cursor(std::int64_t after, const std::string& digest) {
    return contracts::json::write_json(JsonValue(
        JsonValue::Object{{"after", JsonValue(static_cast<std::uint64_t>(after))}, {"scope", JsonValue(digest)}}));
}

JsonValue outcome(LocalId id, std::string_view status) {
    return JsonValue(JsonValue::Object{{"id", JsonValue(id.to_string())}, {"status", JsonValue(status)}});
}

JsonValue failed_outcome(LocalId id, const CoreError& error) {
    JsonValue out = outcome(id, "failed");
    out.if_object()->emplace("code", JsonValue(error.code));
    out.if_object()->emplace("retryable", JsonValue(error.retryable));
    return out;
}

// The limits of one call. They share a type and read_bounds fills them by position, so reordering
// the fields would still compile but swap the budgets.
struct Bounds {
    std::uint64_t messages = kPreparationMessages;
    std::uint64_t bytes = kPreparationBytes;
    std::uint64_t seconds = kPreparationSeconds;
};

[[nodiscard]] std::expected<Bounds, CoreError> read_bounds(const JsonValue& arguments) {
    auto messages = read_preparation_bound(arguments, "max_messages", kPreparationMessages, kMaxPreparationMessages);
    if (!messages) return std::unexpected(std::move(messages.error()));
    auto bytes = read_preparation_bound(arguments, "max_bytes", kPreparationBytes, kMaxPreparationBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto seconds = read_preparation_bound(arguments, "timeout_seconds", kPreparationSeconds, kMaxPreparationSeconds);
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    return Bounds{*messages, *bytes, *seconds};
}

// One body brought in within `limit` bytes, unless the deadline passes first: none then.
rt::Awaitable<std::optional<std::expected<void, CoreError>>> download_before(
    const core::Core& core, LocalId id, std::uint64_t limit, std::chrono::steady_clock::time_point deadline) {
    // Two layers: the outer optional stays empty when time runs out, the inner expected holds the
    // success or the error of a download that ended.
    std::optional<std::expected<void, CoreError>> result;
    auto download = [&]() -> rt::Awaitable<void> {
        auto downloading = core::download_message_within(core, id, limit);
        result.emplace(co_await std::move(downloading));
    };
    // The download is the first operand, so index 0 means that it finished and filled the result.
    // The core comes in by reference, so the caller has to keep it alive until this call has been
    // awaited.
    auto race = rt::first_of(download(), core.timers().sleep_until(deadline));
    const std::size_t won = co_await std::move(race);
    if (won != 0) co_return std::nullopt;
    co_return result;
}

}  // namespace

// Checks the account, then the named folder, then filters the account's list. The named folder is
// looked up by itself because the filter alone would answer a foreign or ungranted id with an
// empty scope instead of a refusal.
std::expected<std::vector<LocalId>, CoreError> read_search_scope(sqlite3& db, std::optional<LocalId> folder,
                                                                 const Grant& grant, LocalId account) {
    if (!grant_covers_account(grant, account)) return std::unexpected(agent_forbidden_error());
    if (folder) {
        auto named = store::get_folder_record_on(db, *folder);
        if (!named) return std::unexpected(core::storage_error_to_core(named.error()));
        if (!grant_covers_account(grant, named->account_id) || !grant_covers_folder(grant, *folder) ||
            named->account_id != account) {
            return std::unexpected(agent_forbidden_error());
        }
    }
    auto folders = store::list_folder_records_on(db, account);
    if (!folders) return std::unexpected(core::storage_error_to_core(folders.error()));
    std::vector<LocalId> scope;
    for (const auto& listed : *folders) {
        if (listed.is_virtual) continue;
        if (!grant_covers_folder(grant, listed.id)) continue;
        if (folder && listed.id != *folder) continue;
        scope.push_back(listed.id);
    }
    std::sort(scope.begin(), scope.end());
    // Counted after the filters: 500 folders pass and 501 are refused, while virtual folders and
    // those outside the grant do not count. An empty scope is a success.
    if (scope.size() > kMaxSearchScopeFolders) {
        return std::unexpected(contracts::protocol_core_error(texts::kChooseOneFolder));
    }
    return scope;
}

rt::Awaitable<std::expected<std::vector<LocalId>, CoreError>> check_search_scope_size(std::optional<LocalId> folder,
                                                                                      core::Core core, Grant grant,
                                                                                      LocalId account) {
    if (!grant_covers_account(grant, account)) {
        co_return std::unexpected(agent_forbidden_error());
    }
    auto reading = core.run_storage([folder, grant = std::move(grant), account](store::Store& store) {
        return read_in_one_snapshot(store, [&](sqlite3& db) { return read_search_scope(db, folder, grant, account); });
    });
    co_return co_await std::move(reading);
}

// The scope is read before the cursor because the digest needs the folder list. Until the loop
// starts, an error ends the call with no body fetched; within it, a refused, oversized, failed or
// late message becomes an outcome instead.
rt::Awaitable<std::expected<JsonValue, CoreError>> prepare_mail_search(core::Core core, Grant grant,
                                                                       JsonValue arguments) {
    if (auto known = reject_unknown_arguments(
            arguments, {"account_id", "folder_id", "cursor", "max_messages", "max_bytes", "timeout_seconds"});
        !known) {
        co_return std::unexpected(std::move(known.error()));
    }
    auto account = read_local_id_argument(arguments, "account_id");
    if (!account) co_return std::unexpected(std::move(account.error()));
    std::optional<LocalId> folder;
    if (arguments.find("folder_id") != nullptr) {
        auto named = read_local_id_argument(arguments, "folder_id");
        if (!named) co_return std::unexpected(std::move(named.error()));
        folder = *named;
    }
    auto sizing = check_search_scope_size(folder, core, grant, *account);
    auto folders = co_await std::move(sizing);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    auto bounds = read_bounds(arguments);
    if (!bounds) co_return std::unexpected(std::move(bounds.error()));
    const std::string digest = preparation_scope_digest(grant, *account, folder, *folders);
    auto cursor = read_string_argument(arguments, "cursor", kSearchCursorLimit);
    if (!cursor) co_return std::unexpected(std::move(cursor.error()));
    std::int64_t after = 0;
    if (*cursor) {
        auto position = read_preparation_cursor(**cursor, digest);
        if (!position) co_return std::unexpected(std::move(position.error()));
        after = *position;
    }

    // Asks for one candidate more than may be handled, so that its presence shows whether messages
    // are left: with a limit of 10, an eleventh row is not downloaded but leads to a next cursor.
    auto reading = core::uncached_search_candidates(core, *account, *folders, after,
                                                    static_cast<std::uint32_t>(bounds->messages + 1));
    auto batch = co_await std::move(reading);
    if (!batch) co_return std::unexpected(std::move(batch.error()));
    // The time starts once the candidates are listed, so timeout_seconds covers neither the scope
    // check before the loop nor the coverage read after it. On a steady clock, a change of the
    // system time does not move the deadline.
    const auto deadline = core.timers().clock().steady_now() + std::chrono::seconds(bounds->seconds);
    std::uint64_t budget = bounds->messages;
    std::uint64_t admitted = 0;
    std::uint64_t downloaded = 0;
    JsonValue::Array outcomes;
    std::string_view stop = "traversal_complete";
    for (const auto& [id, size] : *batch) {
        if (budget == 0) break;
        --budget;
        if (admitted >= bounds->bytes) {
            stop = "byte_budget";
            break;
        }
        if (core.timers().clock().steady_now() >= deadline) {
            stop = "time_budget";
            break;
        }
        // Judged by the folder it is shown in, a message of a granted folder may still lie outside the grant; it is
        // passed over like a failed download, so that the traversal moves on.
        auto loading = load_agent_message(core, grant, id);
        auto row = co_await std::move(loading);
        if (!row && row.error() == agent_forbidden_error()) {
            outcomes.push_back(failed_outcome(id, row.error()));
            after = id.value();
            continue;
        }
        // Another error, such as a failing storage read, ends the whole call without outcomes or a
        // new cursor; the agent still has its old cursor to repeat the call with.
        if (!row) co_return std::unexpected(std::move(row.error()));
        const std::uint64_t remaining = bounds->bytes - admitted;
        // A message that does not fit is passed over and the walk goes on to later ones. With
        // max_bytes 100 and sizes 60, 50 and 40, the first leaves 40, the second is skipped, the
        // third brings the total to 100, and a fourth would stop the batch as byte_budget. A
        // negative size is passed over as well.
        if (size < 0 || static_cast<std::uint64_t>(size) > remaining) {
            outcomes.push_back(outcome(id, "size_exceeds_remaining_budget"));
            after = id.value();
            continue;
        }
        // Has to be read before the download, which would hide whether the body was there already.
        // The row is newer than the candidate list, so the body may have arrived in between; it is
        // then charged at zero bytes.
        const bool was_cached = row->body_cached;
        auto racing = download_before(core, id, remaining, deadline);
        auto finished = co_await std::move(racing);
        // The position is left where it was, so the next batch tries this message again; a
        // download that ended with an error is passed over below.
        if (!finished) {
            outcomes.push_back(outcome(id, "timeout"));
            stop = "time_budget";
            break;
        }
        after = id.value();
        if (!*finished) {
            outcomes.push_back(failed_outcome(id, finished->error()));
            continue;
        }
        const std::uint64_t bytes = was_cached ? 0 : static_cast<std::uint64_t>(size);
        admitted += bytes;
        if (bytes > 0) ++downloaded;
        JsonValue cached = outcome(id, "cached");
        cached.if_object()->emplace("admitted_bytes", JsonValue(bytes));
        outcomes.push_back(std::move(cached));
    }
    const bool more = std::any_of(batch->begin(), batch->end(),
                                  [after](const auto& candidate) { return candidate.first.value() > after; });
    // The loop does not touch the stop reason when the message budget ends it, so it is settled
    // here: ten handled out of eleven gives message_budget.
    if (more && stop == "traversal_complete") stop = "message_budget";

    auto covering = search_coverage(core, *folders, *account);
    auto coverage = co_await std::move(covering);
    if (!coverage) co_return std::unexpected(std::move(coverage.error()));
    // next_cursor is null exactly when traversal_complete is true, as both come from the same
    // flag; an empty candidate list gives that result with no outcomes.
    co_return JsonValue(
        JsonValue::Object{{"admitted_bytes", JsonValue(admitted)},
                          {"content_coverage", std::move(*coverage)},
                          {"continuation", JsonValue(texts::kPreparationContinuation)},
                          {"downloaded", JsonValue(downloaded)},
                          {"next_cursor", more ? JsonValue(preparation_cursor(after, digest)) : JsonValue(nullptr)},
                          {"outcomes", JsonValue(std::move(outcomes))},
                          {"restart_search_pagination", JsonValue(true)},
                          {"stop_reason", JsonValue(stop)},
                          {"traversal_complete", JsonValue(!more)}});
}

}  // namespace quillpost::agents
