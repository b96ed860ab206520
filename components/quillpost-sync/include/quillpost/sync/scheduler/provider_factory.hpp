#pragma once
// Building the provider object of an account from its identifier and kind. The scheduler keeps one factory and
// hands it to every account task and to the connection check; kinds whose provider is not part of this build are
// refused with code "Unsupported" before any network traffic.

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/ews/ews_provider.hpp"
#include "quillpost/gmail/gmail_provider.hpp"
#include "quillpost/graph/graph_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/imap/pop3_provider.hpp"
#include "quillpost/jmap/jmap_provider.hpp"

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
    // The Microsoft sign-in of an account (its Graph user, token source and mode): none when the account is not
    // signed in, or a failure of the sign-in's own store. Without this function Graph accounts are refused as not
    // implemented. Called from any thread.
    std::function<contracts::ProviderResult<std::optional<graph::GraphSignIn>>(contracts::LocalId)> graph_sign_in;
    graph::GraphProviderOptions graph;
    // The Google sign-in of a Gmail account (its token source and provider state): none when the account is not
    // signed in. Without this function Gmail accounts are refused as not implemented. Called from any thread.
    std::function<contracts::ProviderResult<std::optional<gmail::GmailSignIn>>(contracts::LocalId)> gmail_sign_in;
    gmail::GoogleTransportOptions gmail;
    dav::CalDavProviderOptions caldav;
    jmap::JmapProviderOptions jmap;
    ews::EwsProviderOptions ews;
};

// The factory of this build: IMAP, POP3, JMAP (Ruzuvir), Exchange (EWS) and CalDAV accounts get their providers, and
// Microsoft Graph accounts when the options carry the Microsoft sign-in, Gmail accounts when they carry the Google
// sign-in; every other kind is refused as not implemented.
[[nodiscard]] std::shared_ptr<ProviderFactory> make_provider_factory(ProviderFactoryOptions options = {});

// The JMAP provider's look for address books and task lists, through the DAV client's discovery on the origin of
// the account's API URL. The factory gives it to every JMAP provider whose options carry none.
[[nodiscard]] jmap::JmapDavProbe jmap_dav_probe();
// The DAV client of the JMAP provider's contacts and tasks, the DAV component's, on the connection's HTTP client.
// The factory gives it to every JMAP provider whose options carry none.
[[nodiscard]] std::shared_ptr<const jmap::JmapDavClient> jmap_dav_client();

// The refusal of a kind the factory does not build.
[[nodiscard]] contracts::CoreError provider_not_implemented();

}  // namespace quillpost::sync
