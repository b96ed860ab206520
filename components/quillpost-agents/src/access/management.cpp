/*
 * Carries out the settings window's commands on agent grants and answers them as JSON. A grant's
 * row and its token's hash live in the journal, the token itself in the vault, and the order of
 * steps keeps the two in agreement: a token is stored before the journal names its hash and
 * removed after the journal has let go of it. Commands that change an existing grant first hold
 * off its calls, then take the journal's semaphore; creation and the reads take the semaphore
 * alone. Vault work runs on the blocking pool, so the runtime thread stays free.
 */
#include "quillpost/agents/management.hpp"

#include <algorithm>
#include <limits>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quillpost/agents/files.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/server.hpp"
#include "access/grant_calls.hpp"
#include "access/journal_upkeep.hpp"
#include "access/status_records.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::JsonValue;
using contracts::LocalId;
namespace rt = contracts::runtime;

// The bare `std::unexpected` converts to an expected of whatever value type the caller returns, so
// the coroutines below share this despite their different results.
std::unexpected<CoreError> fail(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

bool contains(const std::vector<LocalId>& ids, LocalId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Records a finished action with the outcome "ok" at the core clock's time. Callers return its
// error, so a command is not answered as done when its entry could not be written.
[[nodiscard]] std::expected<void, CoreError> audit(const core::Core& core, sqlite3& db, const Grant& grant,
                                                   std::string_view action) {
    return append_agent_audit(db, grant, AuditEntry{std::string(action), "ok", std::nullopt, {}},
                              core.timers().clock().now());
}

// Two failures are folded into one message: the pool job not completing and the vault refusing. A
// missing vault is neither; it gives an empty optional, which `agent_connection_details` reports
// as a token that cannot be retrieved.
rt::Awaitable<std::expected<std::optional<std::string>, CoreError>> load_agent_token(const core::Core& core,
                                                                                     const AgentRunning& access,
                                                                                     std::string name) {
    auto loading = rt::run_blocking(core.runtime().pool, [vault = access.vault, name = std::move(name)] {
        return vault ? vault->load(name) : std::expected<std::optional<std::string>, CoreError>(std::nullopt);
    });
    auto loaded = co_await std::move(loading);
    if (!loaded || !*loaded) co_return fail(texts::kVaultUnavailable);
    co_return std::move(**loaded);
}

// Counts a change of the grant, so that no call of it starts from here, and waits for its calls begun earlier: the
// change's journal work then sees no call of the grant running, and a call that was waiting proves its token
// against what the change leaves.
rt::Awaitable<GrantHold> begin_grant_change(const AgentJournal& journal, const std::string& grant_id) {
    // A copy, since the id is borrowed from the caller, which still needs it for its journal
    // queries after this wait.
    std::string changed = grant_id;
    co_return co_await journal.calls().start_change(std::move(changed));
}

}  // namespace

// The label must match exactly; an empty one or one in another case is refused with the forbidden
// code.
std::expected<void, CoreError> require_settings_window(std::string_view window_label) {
    if (window_label != "settings") {
        return std::unexpected(CoreError{std::string(texts::kForbiddenCode), texts::kSettingsWindowOnly, false});
    }
    return {};
}

// A stopped server is reported before a missing journal, so the message names the first cause.
// Success also means `journal` is set, which the commands taking an `AgentRunning` rely on when
// they dereference it unchecked. The pointer refers into `state` and lasts only as long as its
// `running` value does.
std::expected<const AgentRunning*, CoreError> require_agent_access(const AgentBridgeState& state) {
    if (!state.server_running()) return fail(texts::kAccessNotRunning);
    if (!state.running || !state.running->journal) return fail(texts::kAccessUnavailable);
    return &*state.running;
}

// Supplies both grant ids and tokens. When no random bytes can be had the command ends with an
// error, before a predictable value could take their place.
std::expected<std::string, CoreError> random_hex_token() {
    auto key = random_hex_key();
    if (!key) return fail(texts::kRandomUnavailable);
    return std::move(*key);
}

// Profile key "p", grant "g" and hash "h" give "quillpost/profile-p/agent-g/token-h". With the
// hash in the name, a new token gets its own entry beside the old one, so a rotation can store the
// new before it removes the old. Changing this format would leave the entries already stored out
// of reach.
std::string agent_token_entry_name(std::string_view profile_key, std::string_view grant_id,
                                   std::string_view token_hash) {
    std::string name = "quillpost/profile-";
    name.append(profile_key).append("/agent-").append(grant_id).append("/token-").append(token_hash);
    return name;
}

// Writes nothing: it checks the input against the accounts, profile and folders that exist now and
// builds the `Grant` for the caller to save. The result is that of a new grant, with generation 0,
// not revoked and created now, so an update has to put back what it wants kept. Both callers hold
// the journal's semaphore across the waits in here.
rt::Awaitable<std::expected<Grant, CoreError>> save_agent_grant(const core::Core& core, std::string id,
                                                                GrantInput input) {
    if (auto valid = validate_grant(input); !valid) co_return std::unexpected(std::move(valid.error()));
    auto listing = core::list_accounts(core);
    auto accounts = co_await std::move(listing);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    // An id that is not in the current listing stops the grant: with accounts 1 and 2 present, the
    // input 2, 5 passes at 2 and is refused at 5. An empty list passes, and the scope then says
    // what it means.
    for (const LocalId account : input.account_ids) {
        const bool listed = std::any_of(accounts->begin(), accounts->end(),
                                        [account](const contracts::Account& a) { return a.id == account; });
        if (!listed) co_return std::unexpected(agent_forbidden_error());
    }
    auto reading = core.run_storage([](store::Store& store) -> std::expected<contracts::AccountProfileState, CoreError> {
        auto state = store::list_account_profiles(store);
        if (!state) return std::unexpected(core::storage_error_to_core(state.error()));
        return std::move(*state);
    });
    auto profiles = co_await std::move(reading);
    if (!profiles) co_return std::unexpected(std::move(profiles.error()));
    std::optional<std::string> profile_uuid;
    // A profile narrows the choice of accounts to its own. Without one this block is skipped and
    // the grant carries neither a profile id nor a uuid.
    if (input.profile_id) {
        const LocalId profile_id = *input.profile_id;
        const auto profile = std::find_if(profiles->profiles.begin(), profiles->profiles.end(),
                                          [profile_id](const contracts::AccountProfile& p) { return p.id == profile_id; });
        if (profile == profiles->profiles.end()) co_return std::unexpected(agent_forbidden_error());
        for (const LocalId account : input.account_ids) {
            // With a profile of accounts 1 and 3, the input 1, 2 fails at 2 even though account 2
            // exists.
            if (!contains(profile->account_ids, account)) co_return fail(texts::kAccountsOutsideProfile);
        }
        auto uuid_read = core.run_storage([profile_id](store::Store& store) -> std::expected<std::string, CoreError> {
            auto stored = store::read_configuration_profile_uuid(store, profile_id);
            if (!stored) return std::unexpected(core::storage_error_to_core(stored.error()));
            // The read has two layers: a storage error, handled above, and an empty value for a
            // profile without a uuid. The second is a failure too, so a grant naming a profile is
            // not built without the profile's uuid.
            if (!*stored) return std::unexpected(contracts::protocol_core_error(contracts::kLocalStorageFailed));
            return std::move(**stored);
        });
        auto uuid = co_await std::move(uuid_read);
        if (!uuid) co_return std::unexpected(std::move(uuid.error()));
        profile_uuid = std::move(*uuid);
    }
    auto folder_listing = core::list_folders(core, std::nullopt);
    auto folders = co_await std::move(folder_listing);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    // An absent scope compares unequal to `Selected`, so it is treated here as it is when the
    // grant is filled in below, where it becomes `All`.
    const bool selected = input.account_scope == contracts::GrantAccountScope::Selected;
    for (const LocalId folder_id : input.folder_ids) {
        const auto folder = std::find_if(folders->begin(), folders->end(),
                                         [folder_id](const contracts::Folder& f) { return f.id == folder_id; });
        // This test has to come before the next one, which reads the folder's account through the
        // iterator.
        if (folder == folders->end()) co_return std::unexpected(agent_forbidden_error());
        // Under a selected scope a folder has to belong to one of the chosen accounts: with
        // account 1 chosen, a folder of account 2 is refused. Under the other scope it is enough
        // that the folder exists.
        if (selected && !contains(input.account_ids, folder->account_id)) {
            co_return std::unexpected(agent_forbidden_error());
        }
    }
    Grant grant;
    grant.id = std::move(id);
    grant.name = std::move(input.name);
    grant.account_scope = input.account_scope.value_or(contracts::GrantAccountScope::All);
    grant.token_generation = 0;
    grant.account_ids = std::move(input.account_ids);
    // The ids are put in ascending order, so 7, 2, 5 and 5, 7, 2 both become 2, 5, 7 and the grant
    // does not depend on the order of the input. Sorting removes no duplicates.
    std::sort(grant.account_ids.begin(), grant.account_ids.end());
    grant.folder_ids = std::move(input.folder_ids);
    std::sort(grant.folder_ids.begin(), grant.folder_ids.end());
    grant.profile_id = input.profile_id;
    grant.profile_uuid = std::move(profile_uuid);
    grant.permissions = input.permissions;
    grant.send_policy = std::move(input.send_policy);
    grant.revoked = false;
    grant.created_at = format_agent_time(core.timers().clock().now());
    co_return grant;
}

// Here a missing vault is an error, unlike in `load_agent_token`: going on would put a hash in the
// journal whose token was kept nowhere. The vault's own error is replaced by the common message.
rt::Awaitable<std::expected<void, CoreError>> store_agent_token(const core::Core& core, const AgentRunning& access,
                                                                std::string grant_id, std::string token_hash,
                                                                std::string token) {
    // The entry's name is built before the job goes to the pool, and the job owns its name and
    // token, so the worker thread does not reach into `access` or this coroutine's parameters.
    auto storing = rt::run_blocking(
        core.runtime().pool, [vault = access.vault, name = agent_token_entry_name(access.profile_key, grant_id, token_hash),
                              token = std::move(token)] {
            return vault ? vault->store(name, token) : std::expected<void, CoreError>(fail(texts::kVaultUnavailable));
        });
    auto stored = co_await std::move(storing);
    if (!stored || !*stored) co_return fail(texts::kVaultUnavailable);
    co_return std::expected<void, CoreError>();
}

// Reports failure and leaves its weight to the caller: undoing a failed write ignores it, while
// rotation and revocation pass it on as a pending cleanup.
rt::Awaitable<std::expected<void, CoreError>> delete_agent_token(const core::Core& core, const AgentRunning& access,
                                                                 std::string grant_id, std::string token_hash) {
    auto removing = rt::run_blocking(
        core.runtime().pool,
        [vault = access.vault, name = agent_token_entry_name(access.profile_key, grant_id, token_hash)] {
            return vault ? vault->remove(name) : std::expected<void, CoreError>(fail(texts::kVaultUnavailable));
        });
    auto removed = co_await std::move(removing);
    if (!removed || !*removed) co_return fail(texts::kVaultUnavailable);
    co_return std::expected<void, CoreError>();
}

// Needs no hold on the grant's calls, since the id is made here and no agent knows it yet.
// `access` is a reference used after several suspensions, so it has to outlive the command.
rt::Awaitable<std::expected<JsonValue, CoreError>> create_agent_grant(core::Core core, const AgentRunning& access,
                                                                      JsonValue input_value) {
    // Kept until the command returns, waits included. The count below and the insert after it
    // therefore belong together, and another creation cannot slip in between them and pass the
    // limit.
    auto held = co_await access.journal->semaphore().acquire();
    sqlite3& db = access.journal->connection();
    auto input = grant_input_from_json(input_value);
    if (!input) co_return std::unexpected(std::move(input.error()));
    auto id = random_hex_token();
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto saving = save_agent_grant(core, *id, std::move(*input));
    auto grant = co_await std::move(saving);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    auto grants = count_grants(db);
    if (!grants) co_return std::unexpected(std::move(grants.error()));
    // Counted before the insert, so equality already refuses: with a limit of 3, two rows allow a
    // third, and three rows allow no more.
    if (*grants >= static_cast<std::int64_t>(kMaxGrantCount)) co_return fail(texts::kGrantLimit);
    auto token = random_hex_token();
    if (!token) co_return std::unexpected(std::move(token.error()));
    // From here the token goes two ways: the plain text to the vault and the answer, the hash to
    // the journal.
    const std::string hash = sha256_hex(*token);
    auto storing = store_agent_token(core, access, grant->id, hash, *token);
    // The vault comes first. If it fails, no row has been written and nothing needs undoing.
    if (auto stored = co_await std::move(storing); !stored) co_return std::unexpected(std::move(stored.error()));
    if (auto inserted = save_grant_row(db, *grant, hash); !inserted) {
        // The row was refused, so the entry just stored belongs to no grant and is taken out
        // again. The result of that removal is dropped, because the insert's error is the one the
        // caller has to see.
        auto cleanup = delete_agent_token(core, access, grant->id, hash);
        (void)co_await std::move(cleanup);
        co_return std::unexpected(std::move(inserted.error()));
    }
    if (auto audited = audit(core, db, *grant, "grant.create"); !audited) {
        co_return std::unexpected(std::move(audited.error()));
    }
    JsonValue value = grant_to_json_value(*grant);
    co_return JsonValue(JsonValue::Object{{"grant", std::move(value)}, {"token", JsonValue(*token)}});
}

// The fresh body replaces the old one while the token stays valid, so the vault is not touched.
// The input is checked just as at creation, against the accounts and folders of this moment.
rt::Awaitable<std::expected<JsonValue, CoreError>> update_agent_grant(core::Core core, const AgentRunning& access,
                                                                      std::string id, JsonValue input_value) {
    // This comes before the semaphore in each change of an existing grant. It waits for running
    // calls to finish, and those may need the semaphore themselves; holding it already would leave
    // both sides waiting.
    auto change = co_await begin_grant_change(*access.journal, id);
    auto held = co_await access.journal->semaphore().acquire();
    sqlite3& db = access.journal->connection();
    auto stored = find_grant(db, id);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    // A needed stop: the grant rebuilt below has `revoked` false, and writing it over a revoked
    // row would bring the grant back to life.
    if (stored->revoked) co_return std::unexpected(agent_forbidden_error());
    auto input = grant_input_from_json(input_value);
    if (!input) co_return std::unexpected(std::move(input.error()));
    auto saving = save_agent_grant(core, id, std::move(*input));
    auto grant = co_await std::move(saving);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    // The rebuilt grant says it was created now at generation 0. Without these two lines, editing
    // a grant rotated four times would take its generation from 4 back to 0 and lose its creation
    // time.
    grant->created_at = stored->created_at;
    grant->token_generation = stored->token_generation;
    // The body and the invalidation of approvals asked for under the old terms go together or not at all.
    if (auto written = update_grant_row(db, *grant); !written) co_return std::unexpected(std::move(written.error()));
    if (auto audited = audit(core, db, *grant, "grant.update"); !audited) {
        co_return std::unexpected(std::move(audited.error()));
    }
    JsonValue value = grant_to_json_value(*grant);
    co_return std::move(value);
}

// Replaces the token in three steps: the new one into the vault, its hash into the journal, the
// old one out of the vault. Stopping between two steps can leave a spare vault entry, but not a
// journal hash whose token has been removed.
rt::Awaitable<std::expected<JsonValue, CoreError>> rotate_agent_token(core::Core core, const AgentRunning& access,
                                                                      std::string id) {
    auto change = co_await begin_grant_change(*access.journal, id);
    auto held = co_await access.journal->semaphore().acquire();
    sqlite3& db = access.journal->connection();
    auto grant = find_grant(db, id);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    if (grant->revoked) co_return std::unexpected(agent_forbidden_error());
    // Read before the rotation, because afterwards the row holds the new hash and the old entry's
    // name could no longer be built.
    auto old_hash = load_grant_token_hash(db, id);
    if (!old_hash) co_return std::unexpected(std::move(old_hash.error()));
    // Checked before the increment, since an unsigned counter at its maximum would wrap to 0 and
    // repeat generations already used.
    if (grant->token_generation == std::numeric_limits<std::uint64_t>::max()) co_return fail(texts::kGenerationLimit);
    ++grant->token_generation;
    auto token = random_hex_token();
    if (!token) co_return std::unexpected(std::move(token.error()));
    const std::string hash = sha256_hex(*token);
    auto storing = store_agent_token(core, access, id, hash, *token);
    if (auto stored = co_await std::move(storing); !stored) co_return std::unexpected(std::move(stored.error()));
    if (auto rotated = rotate_grant_token(db, *grant, hash); !rotated) {
        // The journal still holds the old hash, so the old token goes on working; the new entry is
        // the one to remove.
        auto cleanup = delete_agent_token(core, access, id, hash);
        (void)co_await std::move(cleanup);
        co_return std::unexpected(std::move(rotated.error()));
    }
    auto removing = delete_agent_token(core, access, id, *old_hash);
    // The new token is in force by now, so a failed removal must not turn into an error that
    // withholds it. It becomes a flag instead: when the vault refuses, the answer carries the
    // token and `credential_cleanup_pending` true.
    const bool cleanup_pending = !(co_await std::move(removing));
    if (auto audited = audit(core, db, *grant, "grant.rotate"); !audited) {
        co_return std::unexpected(std::move(audited.error()));
    }
    JsonValue value = grant_to_json_value(*grant);
    co_return JsonValue(JsonValue::Object{{"credential_cleanup_pending", JsonValue(cleanup_pending)},
                                          {"grant", std::move(value)},
                                          {"token", JsonValue(*token)}});
}

// A grant already revoked is not refused, so the command can be repeated, which tries again to
// remove a token the vault kept the first time.
rt::Awaitable<std::expected<JsonValue, CoreError>> revoke_agent_grant(core::Core core, const AgentRunning& access,
                                                                      std::string id) {
    auto change = co_await begin_grant_change(*access.journal, id);
    auto held = co_await access.journal->semaphore().acquire();
    sqlite3& db = access.journal->connection();
    auto grant = find_grant(db, id);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    grant->revoked = true;
    // One transaction: a revoked grant never keeps approvals that could still be decided under it.
    if (auto written = update_grant_row(db, *grant); !written) co_return std::unexpected(std::move(written.error()));
    if (auto audited = audit(core, db, *grant, "grant.revoke"); !audited) {
        co_return std::unexpected(std::move(audited.error()));
    }
    // The vault's turn comes after the revocation is written. The grant is thus cut off in the
    // journal whether or not the vault can be reached.
    auto hash = load_grant_token_hash(db, id);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    auto removing = delete_agent_token(core, access, id, *hash);
    // True when the removal failed. The revocation stands all the same, so the answer still says
    // `revoked`.
    const bool cleanup_pending = !(co_await std::move(removing));
    co_return JsonValue(
        JsonValue::Object{{"credential_cleanup_pending", JsonValue(cleanup_pending)}, {"revoked", JsonValue(true)}});
}

// Works in three stages: the receipts in turns, then the grant's row with its audit entry, then
// the freed pages. The inner block ends before the last stage, which gives up both the hold on the
// grant and the semaphore; compaction takes the semaphore itself and would otherwise wait on this
// very coroutine.
rt::Awaitable<std::expected<JsonValue, CoreError>> delete_agent_grant(core::Core core, const AgentRunning& access,
                                                                      std::string id) {
    {
        // Held over the turns below as well, so that no call of the grant starts in the gaps where
        // the semaphore is free.
        auto change = co_await begin_grant_change(*access.journal, id);
        // Its stored answers first, a few dozen a turn with the lock and the runtime thread given back between turns:
        // thousands of them in one statement held both for seconds.
        for (bool more = true; more;) {
            {
                auto held = co_await access.journal->semaphore().acquire();
                // A quitting program ends here: the grant stays revoked, what is left of its receipts deleted next time.
                if (access.journal->stopping()) co_return std::unexpected(journal_unavailable_error());
                // True means more receipts are left. Results of true, true, false make three turns
                // with two pauses, and a grant without receipts takes one turn.
                auto deleted = delete_revoked_grant_receipts(access.journal->connection(), id);
                if (!deleted) co_return std::unexpected(std::move(deleted.error()));
                more = *deleted;
            }
            // The semaphore's scope has closed by now, so others waiting for it can run during
            // this pause. After the last turn the pause is skipped.
            if (more) co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        }
        auto held = co_await access.journal->semaphore().acquire();
        sqlite3& db = access.journal->connection();
        // Loaded before the row is deleted, because the audit entry needs the grant and it can no
        // longer be found afterwards.
        auto grant = find_grant(db, id);
        if (!grant) co_return std::unexpected(std::move(grant.error()));
        if (auto deleted = delete_revoked_grant(db, id); !deleted) {
            co_return std::unexpected(std::move(deleted.error()));
        }
        // The audit keeps who was removed; its own limit prunes it like every other entry.
        if (auto audited = audit(core, db, *grant, "grant.delete"); !audited) {
            co_return std::unexpected(std::move(audited.error()));
        }
    }
    // The pages the grant's rows held leave the file before the answer, a MiB a turn with the lock given back between
    // turns, so that the agents' calls and the window's commands go on meanwhile.
    co_await compact_agent_journal_in_turns(access.journal);
    // Compaction returns no result, so stopping early or failing there does not change the answer:
    // the rows are gone already.
    co_return JsonValue(JsonValue::Object{{"deleted", JsonValue(true)}});
}

// Has three outcomes: a token that matches is returned, a missing one gives a null token with
// `rotation_required` true, and one that does not fit the journal's hash is an error. It changes
// nothing in the grant, so it does not hold off the grant's calls.
rt::Awaitable<std::expected<JsonValue, CoreError>> agent_connection_details(core::Core core,
                                                                            const AgentRunning& access,
                                                                            std::string id) {
    auto held = co_await access.journal->semaphore().acquire();
    sqlite3& db = access.journal->connection();
    auto grant = find_grant(db, id);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    if (grant->revoked) co_return std::unexpected(agent_forbidden_error());
    auto hash = load_grant_token_hash(db, id);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    auto loading = load_agent_token(core, access, agent_token_entry_name(access.profile_key, id, *hash));
    auto token = co_await std::move(loading);
    if (!token) co_return std::unexpected(std::move(token.error()));
    // The vault's content is tested against the journal before it is handed out, as agents' tokens
    // are judged by that hash. The comparison takes the same time wherever the two strings differ.
    // An absent token has nothing to compare and goes on.
    if (*token && !equal_in_constant_time(sha256_hex(**token), *hash)) co_return fail(texts::kTokenMismatch);
    // Comes before the answer is built, so the token is not shown unless the showing has been
    // recorded.
    if (auto audited = audit(core, db, *grant, "grant.connection"); !audited) {
        co_return std::unexpected(std::move(audited.error()));
    }
    JsonValue value = grant_to_json_value(*grant);
    const bool retrievable = token->has_value();
    co_return JsonValue(JsonValue::Object{{"grant", std::move(value)},
                                          {"retrievable", JsonValue(retrievable)},
                                          {"rotation_required", JsonValue(!retrievable)},
                                          {"token", retrievable ? JsonValue(**token) : JsonValue(nullptr)}});
}

// Parses the whole query before it touches the journal, so a malformed one is refused even when
// there is no journal. Without a journal a valid query gets an empty page, not an error.
rt::Awaitable<std::expected<JsonValue, CoreError>> agent_audit_page(const AgentBridgeState& state, JsonValue query) {
    const auto invalid = [] { return std::unexpected(contracts::protocol_core_error(texts::kManagementInput)); };
    AuditQuery asked;
    const auto* members = query.if_object();
    if (members == nullptr) co_return invalid();
    for (const auto& [name, value] : *members) {
        // A null counts as not given, before its name is looked at. Other values have to be
        // strings, row ids included.
        if (value.is_null()) continue;
        const std::string* text = value.if_string();
        if (text == nullptr) co_return invalid();
        if (name == "before") {
            auto row = contracts::parse_local_id(*text);
            if (!row) co_return invalid();
            asked.before = row->value();
        } else if (name == "kind") {
            asked.kind = audit_kind_named(*text);
            // An unknown kind is refused; passing the empty value on would look like a query
            // without a filter.
            if (!asked.kind) co_return invalid();
        } else if (name == "grant_id") {
            asked.grant_id = *text;
        } else {
            co_return invalid();
        }
    }
    JsonValue::Array entries;
    if (state.running && state.running->journal) {
        auto held = co_await state.running->journal->semaphore().acquire();
        auto listed = list_agent_audit(state.running->journal->connection(), asked);
        if (!listed) co_return std::unexpected(std::move(listed.error()));
        entries.assign(listed->begin(), listed->end());
    }
    // A full page offers its last entry's id as the next `before`; a shorter one ends the list. If
    // a page were 50 rows, 50 entries would give the fiftieth's id and 49 would give null. When
    // the last page happens to be full, one more request returns it empty. The id is copied out
    // before the entries are moved into the answer.
    JsonValue next = entries.size() == static_cast<std::size_t>(kAuditRowsListed) ? *entries.back().find("id")
                                                                                  : JsonValue(nullptr);
    co_return JsonValue(JsonValue::Object{{"entries", JsonValue(std::move(entries))}, {"next", std::move(next)}});
}

// Follows `agent_audit_page` in its parsing and its empty answer, but pages forward from `after`,
// and the end is told by `list_grants_page` instead of being worked out from the number of rows.
rt::Awaitable<std::expected<JsonValue, CoreError>> agent_grants_page(const AgentBridgeState& state, JsonValue query) {
    const auto invalid = [] { return std::unexpected(contracts::protocol_core_error(texts::kManagementInput)); };
    const auto* members = query.if_object();
    if (members == nullptr) co_return invalid();
    // The start when no cursor is given, and the same value `agent_access_status` uses for its
    // first page, so the cursor from there continues here.
    std::int64_t after = 0;
    for (const auto& [name, value] : *members) {
        // The name is tested before the value, so an unknown member is refused even when it is
        // null.
        if (name != "after") co_return invalid();
        if (value.is_null()) continue;
        const std::string* text = value.if_string();
        if (text == nullptr) co_return invalid();
        auto row = contracts::parse_local_id(*text);
        if (!row) co_return invalid();
        after = row->value();
    }
    JsonValue::Array grants;
    JsonValue next(nullptr);
    if (state.running && state.running->journal) {
        auto held = co_await state.running->journal->semaphore().acquire();
        auto page = list_grants_page(state.running->journal->connection(), after);
        if (!page) co_return std::unexpected(std::move(page.error()));
        for (const auto& grant : page->grants) grants.push_back(grant_to_json_value(grant));
        // Sent as a decimal string, the form in which `after` is read back above.
        if (page->next) next = JsonValue(std::to_string(*page->next));
    }
    co_return JsonValue(JsonValue::Object{{"grants", JsonValue(std::move(grants))}, {"next", std::move(next)}});
}

// Gathers what the settings show in one answer. A read that fails ends the command with its error,
// so the window does not get a status with some lists filled and others wrongly empty.
rt::Awaitable<std::expected<JsonValue, CoreError>> agent_access_status(core::Core core,
                                                                       const AgentBridgeState& state) {
    // Defaults for the lists and the cursor, so that the answer has the same members when there is
    // no journal and the window needs no special case.
    JsonValue::Object status{
        {"accounts", JsonValue(JsonValue::Array{})},
        {"approvals", JsonValue(JsonValue::Array{})},
        {"audit", JsonValue(JsonValue::Array{})},
        {"folders", JsonValue(JsonValue::Array{})},
        {"grants", JsonValue(JsonValue::Array{})},
        {"grants_next", JsonValue(nullptr)},
        {"profiles", agent_status_profiles(contracts::AccountProfileState{})},
    };
    if (state.running && state.running->journal) {
        // Held over the reads of the core as well, so the grants, approvals and audit entries come
        // from one stretch in which no other holder changes the journal.
        auto held = co_await state.running->journal->semaphore().acquire();
        sqlite3& db = state.running->journal->connection();
        auto listing = core::list_accounts(core);
        auto accounts = co_await std::move(listing);
        if (!accounts) co_return std::unexpected(std::move(accounts.error()));
        JsonValue::Array account_rows;
        for (const auto& account : *accounts) {
            account_rows.emplace_back(JsonValue::Object{{"display_name", JsonValue(account.display_name)},
                                                        {"email", JsonValue(account.email)},
                                                        {"id", JsonValue(std::to_string(account.id.value()))}});
        }
        auto folder_listing = core::list_folders(core, std::nullopt);
        auto folders = co_await std::move(folder_listing);
        if (!folders) co_return std::unexpected(std::move(folders.error()));
        auto reading =
            core.run_storage([](store::Store& store) -> std::expected<contracts::AccountProfileState, CoreError> {
                auto profiles = store::list_account_profiles(store);
                if (!profiles) return std::unexpected(core::storage_error_to_core(profiles.error()));
                return std::move(*profiles);
            });
        auto profiles = co_await std::move(reading);
        if (!profiles) co_return std::unexpected(std::move(profiles.error()));
        // The first page of the grants; the settings ask for the rest a page at a time (agent_grants_page).
        auto grants = list_grants_page(db, 0);
        if (!grants) co_return std::unexpected(std::move(grants.error()));
        JsonValue::Array grant_rows;
        for (const auto& grant : grants->grants) grant_rows.push_back(grant_to_json_value(grant));
        status["grants_next"] = grants->next ? JsonValue(std::to_string(*grants->next)) : JsonValue(nullptr);
        auto approvals = list_pending_approvals(db);
        if (!approvals) co_return std::unexpected(std::move(approvals.error()));
        auto entries = list_agent_audit(db);
        if (!entries) co_return std::unexpected(std::move(entries.error()));
        status["accounts"] = JsonValue(std::move(account_rows));
        status["folders"] = agent_status_folders(*folders);
        status["profiles"] = agent_status_profiles(*profiles);
        status["grants"] = JsonValue(std::move(grant_rows));
        status["approvals"] = agent_status_approvals(std::move(*approvals));
        status["audit"] = JsonValue(JsonValue::Array(entries->begin(), entries->end()));
    }
    // Set outside the block above, because the server's state, the connection and the error matter
    // most when there is no journal to read. `running` asks the server itself, so it can be false
    // while the lists are filled.
    status["running"] = JsonValue(state.server_running());
    status["connection"] = state.connection;
    status["error"] = state.error ? JsonValue(state.error->english()) : JsonValue(nullptr);
    // The id and values of the error's text beside its English, as a failed command's error carries them.
    if (state.error && !state.error->id().empty()) {
        // For an error without an id both members are left out, not set to null, and the reader
        // has the English text alone.
        status["error_text"] = JsonValue(std::string(state.error->id()));
        status["error_args"] = JsonValue(JsonValue::Array(contracts::text_args(*state.error)));
    }
    co_return JsonValue(std::move(status));
}

}  // namespace quillpost::agents
