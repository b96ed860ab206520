// The Microsoft sign-ins the provider factory builds Graph providers from, and this build's registrations.

#include <map>

#include "microsoft/microsoft_tokens.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/sign_in_identities.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"

#ifndef QUILLPOST_MICROSOFT_MIGRATION_CLIENT_ID
// Builds the callable that turns an account id into the sign-in a Graph provider is made from.
// Each call reads the account's Microsoft identity from the store, compares its client id with the
// registration in use, then finds or makes the account's token source. Full mode adds durable
// provider state on the shared state worker. The callable holds the options, token sources and
// worker by shared pointer, so its copies work on the same ones.
#define QUILLPOST_MICROSOFT_MIGRATION_CLIENT_ID ""
#endif
#ifndef QUILLPOST_MICROSOFT_FULL_CLIENT_ID
#define QUILLPOST_MICROSOFT_FULL_CLIENT_ID ""
#endif

namespace quillpost::core {

namespace {

// One token source per account for the Core's life, so its cached token outlives each provider object.
struct TokenSources {
    contracts::Mutex mutex;
    std::map<contracts::LocalId, std::shared_ptr<microsoft::MicrosoftTokenSource>> by_account
        QUILLPOST_GUARDED_BY(mutex);
};

// Writes the JSON that microsoft_client_id parses: id "x" becomes {"client_id":"x"}. An empty id
// gives an empty text, which does not parse as JSON.
std::string registration_text(std::string_view client_id) {
    if (client_id.empty()) return {};
    return "{\"client_id\":\"" + std::string(client_id) + "\"}";
}

}  // namespace

MicrosoftSignInOptions built_microsoft_sign_in_options() {
    MicrosoftSignInOptions options;
    options.migration_registration = registration_text(QUILLPOST_MICROSOFT_MIGRATION_CLIENT_ID);
    options.full_registration = registration_text(QUILLPOST_MICROSOFT_FULL_CLIENT_ID);
    return options;
}

std::function<contracts::ProviderResult<std::optional<graph::GraphSignIn>>(contracts::LocalId)>
microsoft_graph_sign_ins(std::shared_ptr<store::Store> store, std::shared_ptr<contracts::CredentialStore> vault,
                         std::shared_ptr<MicrosoftSignIn> microsoft) {
    // Copied once here, so the client id, mode and endpoints stay the same for each later call.
    auto options = std::make_shared<const MicrosoftSignInOptions>(microsoft->options());
    auto sources = std::make_shared<TokenSources>();
    // One state worker for every Microsoft account's provider state, for the Core's life.
    auto state_worker = std::make_shared<microsoft::MicrosoftStateWorker>();
    return [store, vault, microsoft, options, sources,
            state_worker](contracts::LocalId account) -> contracts::ProviderResult<std::optional<graph::GraphSignIn>> {
        auto identity = store::get_microsoft_account_identity(*store, account);
        if (!identity) return std::unexpected(contracts::protocol_error(texts::kMicrosoftSignInUnreadable));
        auto client_id = microsoft::microsoft_client_id(*options);
        // An empty answer is not an error: the account has no Microsoft identity, the registration
        // is unusable, or the identity was recorded under another client id.
        if (!*identity || !client_id || (*identity)->second != *client_id) return std::optional<graph::GraphSignIn>();
        const auto& user_id = (*identity)->first;
        std::shared_ptr<microsoft::MicrosoftTokenSource> source;
        {
            contracts::MutexLock lock(sources->mutex);
            // The lookup inserts a null slot for an account seen for the first time. The lock
            // covers filling it too, so two concurrent calls cannot make two sources with separate
            // caches.
            auto& slot = sources->by_account[account];
            if (!slot) {
                slot = std::make_shared<microsoft::MicrosoftTokenSource>(microsoft::MicrosoftTokenSource::Setup{
                    user_id, *client_id,
                    microsoft::microsoft_keychain_entry(sync::store_profile_key(*store), *client_id, user_id), vault,
                    microsoft->refresh_lock(), options, nullptr});
            }
            source = slot;
        }
        auto state = options->full_client_mode ? microsoft::microsoft_provider_state(store, account, state_worker)
                                                 : nullptr;
        return std::optional<graph::GraphSignIn>(
            graph::GraphSignIn{account, user_id, std::move(source), options->full_client_mode, std::move(state)});
    };
}

}  // namespace quillpost::core
