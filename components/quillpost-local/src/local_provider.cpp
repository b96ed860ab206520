/*
 * Opens the provider over a shared store and answers the requests that need nothing from its
 * contents. open_local_provider first has the store ensure the local account, then builds the
 * provider with the id it got back. The same capability set goes to the account, the base class
 * and the connection check, so the three agree. Push, sending and server search end in fixed
 * Unsupported failures.
 */
#include "quillpost/local/local_provider.hpp"

#include <utility>

#include "quillpost/contracts/provider/defaults.hpp"
#include "texts.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/store/store.hpp"
#include "store_errors.hpp"

namespace quillpost::local {

using contracts::ProviderError;
using contracts::ProviderResult;

// A capability not named here keeps the default of CapabilitySet, so a newly supported feature has
// to be added in this one place.
contracts::CapabilitySet local_capabilities() {
    contracts::CapabilitySet set;
    set.mail = true;
    set.mail_import = true;
    set.arbitrary_keywords = true;
    set.folder_hierarchy = true;
    set.calendar = true;
    set.calendar_ical_native = true;
    set.contacts = true;
    return set;
}

// The store is co-owned, but the clock is held as a plain pointer, so the caller must keep it
// alive as long as the provider; save_draft reads it.
LocalProvider::LocalProvider(std::shared_ptr<store::Store> store, contracts::LocalId account_id,
                             const contracts::Clock& clock)
    : ProviderSkeleton(account_id, contracts::AccountKind::Local, local_capabilities()),
      store_(std::move(store)),
      clock_(&clock) {}

// There is no server to reach, so credentials and settings are ignored and the check succeeds
// without touching the store.
ProviderResult<contracts::ConnectionCheck> LocalProvider::check_connection(const contracts::Credentials&,
                                                                           const contracts::AccountSettings&,
                                                                           const contracts::CancelToken&) {
    return contracts::ConnectionCheck{local_capabilities(), {}};
}

std::expected<std::unique_ptr<LocalProvider>, ProviderError> open_local_provider(std::shared_ptr<store::Store> store,
                                                                                 const contracts::Clock& clock) {
    // The store is used here before it is moved into the provider below, so it must not be null
    // and the two steps cannot change places.
    auto account = store::ensure_local_account(*store, local_capabilities());
    if (!account) return store_failure(account.error());
    return std::make_unique<LocalProvider>(std::move(store), *account, clock);
}

// --- Fixed refusals ---------------------------------------------------------------------------------------------

ProviderResult<std::unique_ptr<contracts::PushStream>> LocalProvider::open_push(std::span<const contracts::RemoteRef>,
                                                                                const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(kLocalChangesUseStoreEvents));
}

ProviderResult<contracts::SendReceipt> LocalProvider::send_message(const contracts::MessageBytes&,
                                                                   const contracts::SmtpEnvelope&, bool,
                                                                   const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(kLocalHasNoMailTransport));
}

ProviderResult<std::vector<contracts::RemoteRef>> LocalProvider::search_messages(const contracts::SearchRequest&,
                                                                                 const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(kUseOfflineStoreSearch));
}

}  // namespace quillpost::local
