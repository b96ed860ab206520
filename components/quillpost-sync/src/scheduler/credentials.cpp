#include "quillpost/sync/scheduler/credentials.hpp"

#include <algorithm>
#include <cstdint>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

// The saved sign-in as the vault keeps it: {"version":1,"username":...,"password":...}, or the same three values
// as an array. Read only here; the account set-up writes it.
struct PasswordRecord {
    std::uint8_t version = 0;
    std::string username;
    std::string password;
};
QUILLPOST_RECORD(PasswordRecord, (version, username, password))

}  // namespace quillpost::sync

namespace quillpost::contracts::json {
template <>
inline constexpr bool holds_secret<sync::PasswordRecord> = true;
}  // namespace quillpost::contracts::json

namespace quillpost::sync {
namespace {

using contracts::CoreError;
using contracts::Credentials;

constexpr std::string_view kLocalEntryTemplate = "quillpost/profile-{}/{}/credentials-v1";

SyncError sign_in_required() {
    return SyncError(contracts::ProviderError(contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired}));
}

SyncError notice(contracts::UserText text) {
    return SyncError(SyncError::Notice{std::move(text)});
}

bool needs_no_password(contracts::AccountKind kind) {
    return kind == contracts::AccountKind::MicrosoftGraph || kind == contracts::AccountKind::Gmail ||
           kind == contracts::AccountKind::Local;
}

}  // namespace

std::expected<std::shared_ptr<CredentialLockRegistry::Lock>, CoreError> CredentialLockRegistry::account_credential_lock(
    contracts::LocalId account) {
    try {
        contracts::MutexLock lock(mutex_);
        std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = locks_[account];
        if (auto live = slot.lock()) return live;
        auto made = Lock::create(1);
        slot = made;
        return made;
    } catch (...) {
        return std::unexpected(contracts::protocol_core_error(texts::kCredentialAccessUnavailable));
    }
}

std::size_t CredentialLockRegistry::size() const {
    contracts::MutexLock lock(mutex_);
    return locks_.size();
}

namespace {
contracts::CoreError retry_state_unavailable() {
    return contracts::protocol_core_error(texts::kCredentialRetryStateUnavailable);
}
}  // namespace

std::expected<void, CoreError> CredentialRetryState::remember(contracts::LocalId account, const Digest& digest) {
    contracts::MutexLock lock(mutex_);
    if (poisoned_) return std::unexpected(retry_state_unavailable());
    try {
        digests_.insert_or_assign(account, digest);
    } catch (...) {
        poisoned_ = true;
        return std::unexpected(retry_state_unavailable());
    }
    return {};
}

std::expected<void, CoreError> CredentialRetryState::forget(contracts::LocalId account) {
    contracts::MutexLock lock(mutex_);
    if (poisoned_) return std::unexpected(retry_state_unavailable());
    digests_.erase(account);
    return {};
}

std::expected<bool, CoreError> CredentialRetryState::matches(contracts::LocalId account, const Digest& digest) const {
    contracts::MutexLock lock(mutex_);
    if (poisoned_) return std::unexpected(retry_state_unavailable());
    auto found = digests_.find(account);
    return found != digests_.end() && found->second == digest;
}

std::expected<void, CoreError> CredentialRetryState::retain_only(std::span<const contracts::LocalId> kept) {
    contracts::MutexLock lock(mutex_);
    if (poisoned_) return std::unexpected(retry_state_unavailable());
    std::erase_if(digests_, [&](const auto& entry) {
        return std::find(kept.begin(), kept.end(), entry.first) == kept.end();
    });
    return {};
}

void CredentialRetryState::poison() {
    contracts::MutexLock lock(mutex_);
    poisoned_ = true;
}

std::string store_profile_key(const store::Store& store) {
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(store.data_dir().string()));
}

std::string account_password_entry_name(std::string_view profile_key, contracts::LocalId account) {
    return contracts::text::fill(kLocalEntryTemplate, profile_key, account.to_string());
}

std::expected<Credentials, SyncError> load_account_sign_in(store::Store& store, contracts::CredentialStore& vault,
                                                           contracts::LocalId account,
                                                           CredentialRetryState* retry_state) {
    auto row = store::read_with(store, [account](sqlite3& db) { return store::read_listed_account(db, account); });
    if (!row) return std::unexpected(SyncError(std::move(row.error())));
    if (needs_no_password(row->kind)) return Credentials{contracts::CredentialsNone{}};
    bool exchanged = false;
    if (retry_state != nullptr) {
        // A keychain failure must not keep the account from its local sign-in: it is only published, for the page.
        auto exchange = exchange_synchronized_sign_in(store, vault, *retry_state, *row);
        if (!exchange) {
            (void)set_credential_detail(store, texts::kKeychainUnavailable);
        } else if (*exchange) {
            exchanged = true;
            (void)set_credential_detail(store, std::nullopt);
        }
    }
    // No usable local sign-in: the digest of an earlier one must not make a new arrival look already in use.
    auto no_sign_in = [&]() -> std::unexpected<SyncError> {
        if (retry_state != nullptr) {
            if (auto forgotten = retry_state->forget(account); !forgotten)
                return std::unexpected(notice(contracts::user_text_of(forgotten.error())));
        }
        return std::unexpected(sign_in_required());
    };
    const auto entry = account_password_entry_name(store_profile_key(store), account);
    if (!exchanged && (!row->credential_ref || *row->credential_ref != entry)) return no_sign_in();
    auto text = vault.load(entry);
    // The vault's failures are fixed sentences of its own (code Protocol).
    if (!text) return std::unexpected(notice(contracts::user_text_of(text.error())));
    if (!*text) return no_sign_in();
    auto record = contracts::json::read_json_text<PasswordRecord>(**text);
    if (!record) return std::unexpected(notice(texts::kCredentialsUndecodable));
    if (record->version != 1 || record->username.empty() || record->password.empty())
        return std::unexpected(sign_in_required());
    if (retry_state != nullptr && vault.is_synchronized()) {
        if (auto remembered = retry_state->remember(account, contracts::Fingerprint::of(std::string_view(**text)));
            !remembered)
            return std::unexpected(notice(contracts::user_text_of(remembered.error())));
    }
    return Credentials{contracts::CredentialsPassword{std::move(record->username), std::move(record->password)}};
}

std::expected<contracts::CredentialsPassword, CoreError> decode_shared_sign_in(std::string_view text) {
    if (text.size() > kMaxSharedSignInBytes)
        return std::unexpected(contracts::protocol_core_error(texts::kSharedSignInTooLarge));
    auto record = read_password_record(text);
    if (!record) return std::unexpected(contracts::protocol_core_error(texts::kSharedSignInUnreadable));
    return std::move(*record);
}

namespace {

using Digest = CredentialRetryState::Digest;
using Exchange = std::expected<std::optional<Digest>, SyncError>;

// The vault's and the naming's failures are fixed sentences (code Protocol).
std::unexpected<SyncError> refused(const CoreError& error) {
    return std::unexpected(notice(contracts::user_text_of(error)));
}

// Sharing still on, under the generation the exchange began with.
[[nodiscard]] std::expected<bool, SyncError> generation_current(store::Store& store, std::int64_t generation) {
    auto meta = store::read_configuration_meta(store);
    if (!meta) return std::unexpected(SyncError(std::move(meta.error())));
    return meta->enabled && meta->generation == generation;
}

// The last step of either direction: the account now points at its local entry and waits for nothing.
[[nodiscard]] Exchange finish_exchange(store::Store& store, contracts::LocalId account, std::string_view local_entry,
                                       std::int64_t generation, std::string_view text) {
    if (auto finished = store::finish_credential_sync(store, account, local_entry, generation); !finished)
        return std::unexpected(SyncError(std::move(finished.error())));
    return std::optional<Digest>(contracts::Fingerprint::of(text));
}

// This device's sign-in written to the synchronized keychain.
[[nodiscard]] Exchange export_sign_in(store::Store& store, contracts::CredentialStore& vault,
                                      const contracts::Account& account, std::string_view local_entry,
                                      std::string_view shared_entry, std::int64_t generation) {
    if (account.credential_ref != std::optional<std::string>(local_entry)) return std::optional<Digest>();
    auto text = vault.load(local_entry);
    if (!text) return refused(text.error());
    if (!*text) return std::optional<Digest>();
    if (auto usable = decode_shared_sign_in(**text); !usable) return refused(usable.error());
    auto current = generation_current(store, generation);
    if (!current) return std::unexpected(std::move(current.error()));
    if (!*current) return std::optional<Digest>();
    if (auto saved = vault.save_synchronized_secret(shared_entry, **text); !saved) return refused(saved.error());
    return finish_exchange(store, account.id, local_entry, generation, **text);
}

}  // namespace

Exchange exchange_synchronized_sign_in(store::Store& store, contracts::CredentialStore& vault,
                                       CredentialRetryState& retry_state, const contracts::Account& account) {
    auto meta = store::read_configuration_meta(store);
    if (!meta) return std::unexpected(SyncError(std::move(meta.error())));
    if (!meta->enabled || !vault.is_synchronized()) return std::optional<Digest>();
    const std::int64_t generation = meta->generation;
    auto shared = store::read_credential_sync_account(store, account.id);
    if (!shared) return std::unexpected(SyncError(std::move(shared.error())));
    if (!*shared) return std::optional<Digest>();
    auto shared_entry = contracts::shared_sign_in_entry_name((*shared)->uuid, (*shared)->settings);
    if (!shared_entry) return refused(shared_entry.error());
    const auto local_entry = account_password_entry_name(store_profile_key(store), account.id);
    const bool pending = (*shared)->credential_sync_pending == 1;
    if (pending) return export_sign_in(store, vault, account, local_entry, *shared_entry, generation);

    auto arrived = vault.load_synchronized_secret(*shared_entry);
    if (!arrived) return refused(arrived.error());
    if (!*arrived) return std::optional<Digest>();
    if (auto usable = decode_shared_sign_in(**arrived); !usable) return refused(usable.error());
    const auto digest = contracts::Fingerprint::of(std::string_view(**arrived));
    if (account.credential_ref == std::optional<std::string>(local_entry)) {
        auto in_use = retry_state.matches(account.id, digest);
        if (!in_use) return refused(in_use.error());
        if (*in_use) return std::optional<Digest>(digest);
    }
    auto current = generation_current(store, generation);
    if (!current) return std::unexpected(std::move(current.error()));
    if (!*current) return std::optional<Digest>();
    if (auto saved = vault.store(local_entry, **arrived); !saved) return refused(saved.error());
    return finish_exchange(store, account.id, local_entry, generation, **arrived);
}

std::expected<void, store::StoreError> set_credential_detail(store::Store& store,
                                                             std::optional<std::string_view> text) {
    return store::write_setting(store, kCredentialDetailKey,
                                text ? contracts::json::write_json(std::string(*text)) : std::string("null"));
}

std::optional<contracts::CredentialsPassword> read_password_record(std::string_view text) {
    auto record = contracts::json::read_json_text<PasswordRecord>(text);
    if (!record || record->version != 1 || record->username.empty() || record->password.empty()) return std::nullopt;
    return contracts::CredentialsPassword{std::move(record->username), std::move(record->password)};
}

contracts::runtime::Awaitable<std::expected<Credentials, SyncError>> load_account_credentials(
    const ProviderServices& services, contracts::LocalId account) {
    if (!services.credential_locks || !services.vault)
        co_return std::unexpected(notice(texts::kCredentialAccessUnavailable));
    auto lock = services.credential_locks->account_credential_lock(account);
    if (!lock) co_return std::unexpected(notice(contracts::user_text_of(lock.error())));
    auto permit = co_await (*lock)->acquire();
    auto vault = services.vault;
    auto retry_state = services.retry_state;
    auto read = [vault, retry_state, account](store::Store& store) {
        return load_account_sign_in(store, *vault, account, retry_state.get());
    };
    // The read's own error type says "stopped" itself: the worker answers it in place of a result.
    auto loaded = co_await services.worker.run(read);
    if (!loaded && loaded.error().get<SyncError::WorkerStopped>() != nullptr)
        co_return std::unexpected(notice(texts::kCredentialWorkerStopped));
    co_return loaded;
}

}  // namespace quillpost::sync
