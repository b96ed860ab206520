// Adding a checked account, its counters, the edits of an existing one and an identity's signature.

#include "quillpost/core/account_changes.hpp"

#include <utility>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/mail/unified_counts.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/scheduler/connection_check.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::Account;
using contracts::AccountKind;
using contracts::CoreError;
using contracts::JsonValue;
using contracts::LocalId;

namespace {

using AccountAnswer = std::expected<Account, CoreError>;

// The refusals of read_account_patch go through here, so a patch with a wrong shape is answered as
// a protocol error, while failures of the store are converted by storage_error_to_core.
CoreError refused(contracts::Text text) {
    return contracts::protocol_core_error(text);
}

// The kinds add_checked_account lets through. For any other kind it answers Unsupported before a
// connection is tried, so a new kind that signs in with a password has to be listed here as well.
bool password_kind(AccountKind kind) {
    return kind == AccountKind::Ruzuvir || kind == AccountKind::ExchangeEws || kind == AccountKind::Imap ||
           kind == AccountKind::CalDav || kind == AccountKind::Pop3;
}

// One member of the patch read as T by the shared readers; false when it does not read.
template <class T>
bool read_member(const JsonValue& value, std::optional<T>& out) {
    auto read = contracts::json::read_json_value<T>(value);
    if (!read) return false;
    // Reached only after a successful read, so a value that does not read leaves the patch field
    // unset.
    out = std::move(*read);
    return true;
}

// Accepts only a number that the JSON value holds as an unsigned 64-bit integer; a string or a
// number held in another form is refused. The range is tested before the cast: 4294967295 passes,
// while 4294967296 is refused instead of wrapping to 0.
bool read_order(const JsonValue& value, std::optional<std::uint32_t>& out) {
    const auto* number = value.if_number();
    const auto* whole = number ? std::get_if<std::uint64_t>(&number->storage()) : nullptr;
    if (whole == nullptr || *whole > UINT32_MAX) return false;
    out = static_cast<std::uint32_t>(*whole);
    return true;
}

// Tries the settings and credentials against the server and answers with the settings the check
// arrived at. add_checked_account stores that answer in place of the settings it was given.
rt::Awaitable<std::expected<contracts::AccountSettings, CoreError>> verify(const Core& core,
                                                                          contracts::AccountSettings settings,
                                                                          contracts::Credentials credentials) {
    const auto factory = core.sign_in().provider_factory;
    const sync::ConnectionCheckScope scope{core.runtime().pool, &core.timers()};
    auto verifying = sync::verify_account_connection(*factory, std::move(settings), std::move(credentials), scope);
    co_return co_await std::move(verifying);
}

// Nothing is written until the new credentials have passed the check against the stored settings,
// so a refused password leaves the saved one in use. An account marked for removal is turned away
// first.
rt::Awaitable<AccountAnswer> renew_credentials(const Core& core, LocalId account, contracts::Credentials credentials) {
    if (auto kept = co_await check_account_not_removed(core, account); !kept)
        co_return std::unexpected(std::move(kept.error()));
    auto load = [account](store::Store& store) -> std::expected<contracts::AccountSettings, CoreError> {
        auto settings = store::get_account_settings(store, account);
        if (!settings) return std::unexpected(storage_error_to_core(settings.error()));
        return std::move(*settings);
    };
    auto settings = co_await core.run_storage(std::move(load));
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    // The check's answer is not kept: a new password never changes the stored servers.
    auto checking = verify(core, std::move(*settings), credentials);
    if (auto checked = co_await std::move(checking); !checked) co_return std::unexpected(std::move(checked.error()));
    // The credentials are moved only here; the check above worked on a copy, because moving them
    // there would leave nothing to save.
    auto saving = update_account(core, account, std::move(credentials));
    auto saved = co_await std::move(saving);
    if (!saved) co_return saved;
    // The new credentials are stored by now. A failure from this step is reported to the caller
    // but does not bring the old ones back.
    if (auto restarted = co_await refresh_account_lifecycle(core, account); !restarted)
        co_return std::unexpected(std::move(restarted.error()));
    wake_configuration_workers(core);
    co_return saved;
}

}  // namespace

// Turns a JSON object into one kind of change: new credentials, a new order, or any mix of display
// name, colour and sync window. update_account_with_patch relies on that separation. An empty
// object is accepted and gives a patch with nothing set.
std::expected<AccountPatch, CoreError> read_account_patch(const JsonValue& patch) {
    const auto* members = patch.if_object();
    if (members == nullptr) return std::unexpected(refused(texts::kProvideAccountChanges));
    // A pass of its own, so a null anywhere decides the answer before any value is read: an order
    // of -1 next to a null colour gets the text about nulls, not the one about invalid changes.
    for (const auto& [key, value] : *members)
        if (value.is_null()) return std::unexpected(refused(texts::kProvideNonNullAccountChanges));
    AccountPatch out;
    for (const auto& [key, value] : *members) {
        // Stays false when no branch knows the key, so an unknown member is refused just like a
        // known one with a bad value.
        bool read = false;
        if (key == "order") {
            read = read_order(value, out.order);
        } else if (key == "credentials") {
            auto credentials = contracts::read_credentials(value);
            read = credentials.has_value();
            if (read) out.credentials = std::move(*credentials);
        } else if (key == "display_name") {
            read = read_member(value, out.display_name);
        } else if (key == "colour") {
            read = read_member(value, out.colour);
        } else if (key == "sync_window") {
            read = read_member(value, out.sync_window);
        }
        if (!read) return std::unexpected(refused(texts::kProvideValidAccountChanges));
    }
    // These tests ask whether a member was given, not what it holds, so an order of 0 counts.
    // Credentials are tested first: a patch with credentials, order and colour is told to save the
    // sign-in separately.
    const bool settings = out.display_name || out.colour || out.sync_window;
    if (out.credentials && (settings || out.order)) return std::unexpected(refused(texts::kSaveSignInSeparately));
    if (out.order && settings) return std::unexpected(refused(texts::kSaveOrderSeparately));
    return out;
}

// The checks run from local to remote, and the account is created only after the server has
// accepted the credentials. An error up to that point leaves no row and no vault entry.
rt::Awaitable<AccountAnswer> add_checked_account(const Core& core, contracts::AccountSettings settings,
                                                 contracts::Credentials credentials,
                                                 std::optional<contracts::AccountProfileSelection> profiles) {
    if (profiles) {
        // The job gets its own copy of the selection, since the original is still to be moved into
        // add_account. add_with_profiles validates it again, as the store can change while the
        // connection is being checked.
        auto check = [selection = *profiles](store::Store& store) -> std::expected<void, CoreError> {
            auto valid = store::read_with(
                store, [&](sqlite3& db) { return store::validate_account_profile_selection(db, selection); });
            if (!valid) return std::unexpected(storage_error_to_core(valid.error()));
            return {};
        };
        if (auto checked = co_await core.run_storage(std::move(check)); !checked)
            co_return std::unexpected(std::move(checked.error()));
    }
    if (!password_kind(settings.kind))
        co_return std::unexpected(contracts::core_error_from_provider(
            contracts::ProviderError(contracts::ProviderError::Unsupported{texts::kPasswordAccountKinds})));
    auto checking = verify(core, std::move(settings), credentials);
    auto confirmed = co_await std::move(checking);
    if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
    auto adding = add_account(core, std::move(*confirmed), std::move(credentials), std::move(profiles));
    auto added = co_await std::move(adding);
    if (!added) co_return added;
    // The account already exists here, so an error from this request does not undo the adding.
    if (auto woken = co_await request_account_sync(core, added->id); !woken)
        co_return std::unexpected(std::move(woken.error()));
    wake_configuration_workers(core);
    co_return added;
}

rt::Awaitable<std::expected<contracts::AccountStatistics, CoreError>> account_statistics(const Core& core,
                                                                                        LocalId account) {
    auto work = [account](store::Store& store) -> std::expected<contracts::AccountStatistics, CoreError> {
        auto summary = store::read_account_storage_summary(store, account);
        if (!summary) return std::unexpected(storage_error_to_core(summary.error()));
        return std::move(*summary);
    };
    co_return co_await core.run_storage(std::move(work));
}

// Takes one of three paths and ignores the rest of the patch: credentials win over order, and
// order over the other settings. A caller that builds a patch by hand must keep to the separation
// read_account_patch enforces, or changes are dropped silently.
rt::Awaitable<AccountAnswer> update_account_with_patch(const Core& core, LocalId account, AccountPatch patch) {
    if (patch.credentials) {
        auto renewing = renew_credentials(core, account, std::move(*patch.credentials));
        co_return co_await std::move(renewing);
    }
    if (patch.order) {
        auto work = [account, position = *patch.order](store::Store& store) -> AccountAnswer {
            auto moved = store::move_account_position(store, account, position);
            if (!moved) return std::unexpected(storage_error_to_core(moved.error()));
            return std::move(*moved);
        };
        co_return co_await core.run_storage(std::move(work));
    }
    // Filled by position, so the values must follow the order of the struct's members. Members
    // missing from the patch are passed on as unset.
    store::AccountSettingsUpdate update{std::move(patch.display_name), std::move(patch.colour),
                                        std::move(patch.sync_window)};
    auto updating = core.run_storage([account, update = std::move(update)](store::Store& store) -> AccountAnswer {
        auto updated = store::update_account_settings(store, account, update);
        if (!updated) return std::unexpected(storage_error_to_core(updated.error()));
        return std::move(*updated);
    });
    co_return co_await std::move(updating);
}

// The strings are taken by value and moved into the job, which therefore does not depend on the
// caller's copies while it waits for storage.
rt::Awaitable<AccountAnswer> set_identity_signature(const Core& core, LocalId account, std::string email,
                                                    std::string text) {
    auto saving = core.run_storage(
        [account, email = std::move(email), text = std::move(text)](store::Store& store) -> AccountAnswer {
            auto saved = store::save_identity_signature(store, account, email, text);
            if (!saved) return std::unexpected(storage_error_to_core(saved.error()));
            return std::move(*saved);
        });
    co_return co_await std::move(saving);
}

}  // namespace quillpost::core
