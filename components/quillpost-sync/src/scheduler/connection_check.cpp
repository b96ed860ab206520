#include "quillpost/sync/scheduler/connection_check.hpp"

#include <memory>
#include <string>
#include <utility>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/scheduler/setup_checks.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {
namespace {

using contracts::CoreError;
using contracts::ProviderError;

struct CheckInputs {
    contracts::AccountSettings settings;
    contracts::Credentials credentials;
};

bool exchange_sign_in_refused(const contracts::AccountSettings& settings, const ProviderError& error) {
    if (settings.kind != contracts::AccountKind::ExchangeEws) return false;
    const auto* auth = error.get_if<ProviderError::Auth>();
    return auth != nullptr && auth->reason == contracts::AuthReason::SignInRequired;
}

std::optional<CoreError> checked_before_building(const contracts::AccountSettings& settings,
                                                const contracts::Credentials& credentials) {
    if (auto checked = check_account_settings(settings); !checked) return checked.error();
    if (auto checked = check_account_credentials(credentials); !checked) return checked.error();
    return std::nullopt;
}

[[nodiscard]] std::expected<contracts::AccountSettings, CoreError> settle_verification(
    const contracts::AccountSettings& settings, SyncResult<contracts::AccountSettings> verified) {
    if (!verified) {
        const auto* error = verified.error().provider();
        if (error == nullptr) return std::unexpected(contracts::protocol_core_error(sync_store_error_text(verified.error())));
        if (exchange_sign_in_refused(settings, *error))
            return std::unexpected(CoreError{"AuthRequired", texts::kExchangeSignInRefused, false});
        return std::unexpected(contracts::core_error_from_provider(*error));
    }
    if (auto valid = validate_account_setup(*verified); !valid) return std::unexpected(valid.error());
    if (verified->kind != settings.kind || verified->email != settings.email)
        return std::unexpected(contracts::protocol_core_error(texts::kIdentityChanged));
    return std::move(*verified);
}

}  // namespace

contracts::runtime::Awaitable<std::expected<contracts::AccountSettings, CoreError>> verify_account_connection(
    const ProviderFactory& factory, contracts::AccountSettings settings, contracts::Credentials credentials,
    ConnectionCheckScope scope) {
    auto refused = checked_before_building(settings, credentials);
    if (refused) co_return std::unexpected(std::move(*refused));
    auto built = factory.build_basic_provider(kPlaceholderAccountId, settings.kind);
    if (!built) co_return std::unexpected(std::move(built.error()));

    auto inputs = std::make_shared<CheckInputs>(CheckInputs{settings, std::move(credentials)});
    auto provider = std::move(*built);
    auto verify = [provider, inputs](const contracts::CancelToken& cancel) {
        return provider->verify_account(inputs->credentials, inputs->settings, cancel);
    };
    provider.reset();  // the call holds the only reference: it goes with the call, a timed-out one included
    const ProviderCallScope calls{scope.pool, scope.timers, scope.limit, texts::kConnectionCheckTimedOut};
    auto verified = co_await call_provider<contracts::AccountSettings>(calls, std::move(verify));
    inputs.reset();
    co_return settle_verification(settings, std::move(verified));
}

}  // namespace quillpost::sync
