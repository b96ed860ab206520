#pragma once
// Building the provider object of an account from its identifier and kind. The scheduler keeps one factory and
// hands it to every account task and to the connection check; kinds whose provider is not part of this build are
// refused with code "Unsupported" before any network traffic.

#include <expected>
#include <memory>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/ews/ews_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/imap/pop3_provider.hpp"

namespace quillpost::sync {

class ProviderFactory {
  public:
    virtual ~ProviderFactory() = default;
    // Never touches the store. Thread-safe.
    [[nodiscard]] virtual std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError>
    build_basic_provider(contracts::LocalId account, contracts::AccountKind kind) const = 0;
};

// What the built providers are given beyond the account identifier.
struct ProviderFactoryOptions {
    imap::ImapProviderOptions imap;
    imap::Pop3ProviderOptions pop3;
    ews::EwsProviderOptions ews;
};

// The factory of this build: IMAP, POP3 and Exchange (EWS) accounts get their providers; every other kind is
// refused as not implemented.
[[nodiscard]] std::shared_ptr<ProviderFactory> make_provider_factory(ProviderFactoryOptions options = {});

// The refusal of a kind the factory does not build.
[[nodiscard]] contracts::CoreError provider_not_implemented();

}  // namespace quillpost::sync
