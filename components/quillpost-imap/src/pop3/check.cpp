#include "pop3/mail.hpp"
#include "connection/mail_settings.hpp"
#include "smtp/smtp_session.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::ProviderResult;

std::optional<std::string> endpoint_value(const contracts::AccountSettings& settings, std::string_view key) {
    const auto found = settings.endpoints.find(std::string(key));
    if (found == settings.endpoints.end()) return std::nullopt;
    return found->second;
}

// Proves that the maildrop lists and that TOP reads headers; the session is ended with QUIT afterwards.
[[nodiscard]] ProviderResult<void> probe_maildrop(Pop3Session& session) {
    {
        ScopedBound inventory_limit(session, TimeBound{session.stream().deadline_in(session.limits().check_inventory),
                                                       texts::kPop3InventoryTimedOut});
        auto inventory = pop3_inventory(session);
        if (!inventory) return std::unexpected(inventory.error());
        if (!inventory->empty()) {
            const auto& first = inventory->begin()->second;
            auto top = pop3_multiline_command(session, "TOP " + std::to_string(first.index) + " 0", kPop3HeaderLimit);
            if (!top) {
                if (top.error().kind() == ProviderErrorKind::Protocol) {
                    return std::unexpected(ProviderError(ProviderError::Unsupported{texts::kPop3TopUnsupported}));
                }
                return std::unexpected(top.error());
            }
        }
    }
    pop3_quit(session);
    return {};
}

}  // namespace

ProviderResult<contracts::ConnectionCheck> pop3_check_connection(Pop3Provider& provider,
                                                                 const contracts::Credentials& credentials,
                                                                 const contracts::AccountSettings& settings,
                                                                 const contracts::CancelToken& cancel,
                                                                 std::vector<TimeBound> bounds) {
    if (settings.kind != contracts::AccountKind::Pop3) {
        return std::unexpected(contracts::protocol_error(texts::kRequiresPop3Account));
    }
    const auto pop3_url = endpoint_value(settings, contracts::endpoint_key::kPop3Url);
    if (!pop3_url) return std::unexpected(contracts::protocol_error(texts::kMissingPop3Server));
    auto incoming = parse_endpoint_url(*pop3_url, "pop3");
    if (!incoming) return std::unexpected(incoming.error());
    const auto smtp_url = endpoint_value(settings, contracts::endpoint_key::kSmtpUrl);
    if (!smtp_url) return std::unexpected(contracts::protocol_error(texts::kMissingSmtpServer));
    auto outgoing = parse_endpoint_url(*smtp_url, "smtp");
    if (!outgoing) return std::unexpected(outgoing.error());
    const bool allow_unencrypted = endpoint_value(settings, contracts::endpoint_key::kAllowUnencrypted) == "true";
    if (!allow_unencrypted && (incoming->security == MailSecurity::Plain || outgoing->security == MailSecurity::Plain)) {
        return std::unexpected(ProviderError(ProviderError::UnencryptedConnection{texts::kLabelMail}));
    }

    Pop3Config config{std::move(*incoming), std::move(*outgoing), credentials};
    auto session =
        pop3_session(config, provider.mail_network(), provider.limits(), provider.clock(), cancel, std::move(bounds));
    if (!session) return std::unexpected(session.error());
    if (auto probed = probe_maildrop(*session); !probed) return std::unexpected(probed.error());
    provider.store_config(std::move(config));

    contracts::ConnectionCheck check;
    check.capabilities = pop3_capabilities();
    contracts::Identity identity;
    identity.name = settings.display_name;
    identity.email = settings.email;
    identity.is_default = true;
    check.identities.push_back(std::move(identity));
    return check;
}

ProviderResult<contracts::AccountSettings> pop3_verify_account(Pop3Provider& provider,
                                                               const contracts::Credentials& credentials,
                                                               const contracts::AccountSettings& settings,
                                                               const contracts::CancelToken& cancel) {
    contracts::AccountSettings copy = settings;
    auto outgoing = mail_connection_settings(settings, "smtp");
    if (!outgoing) return std::unexpected(outgoing.error());
    // The check below needs an SMTP URL to accept the settings; the SMTP sign-in is tried after it.
    copy.endpoints[std::string(contracts::endpoint_key::kSmtpUrl)] = endpoint_url(outgoing->endpoints.front(), "smtp");
    auto incoming = mail_connection_settings(settings, "pop3");
    if (!incoming) return std::unexpected(incoming.error());

    ProviderError last_error = ProviderError::Network{texts::kServerNotReached};
    std::optional<MailEndpoint> found;
    const auto& candidates = incoming->endpoints;
    for (const MailEndpoint& candidate : candidates) {
        if (candidate.security == MailSecurity::Plain && !incoming->allow_unencrypted) {
            return std::unexpected(ProviderError(ProviderError::UnencryptedConnection{texts::kLabelIncomingMail}));
        }
        contracts::AccountSettings attempt = copy;
        attempt.endpoints[std::string(contracts::endpoint_key::kPop3Url)] = endpoint_url(candidate, "pop3");
        const TimeBound limit{provider.clock().steady_now() + provider.limits().attempt, texts::kAttemptTimedOut};
        auto checked = pop3_check_connection(provider, credentials, attempt, cancel, {limit});
        if (checked) {
            found = candidate;
            break;
        }
        const auto kind = checked.error().kind();
        if (candidates.size() == 1 || kind == ProviderErrorKind::Auth || kind == ProviderErrorKind::Tls ||
            kind == ProviderErrorKind::Unsupported) {
            return std::unexpected(checked.error());
        }
        last_error = checked.error();
    }
    if (!found) return std::unexpected(last_error);

    auto smtp = smtp_check(copy, credentials, provider.mail_network(), provider.options().smtp_limits, provider.clock(),
                           cancel);
    if (!smtp) return std::unexpected(smtp.error());

    copy.endpoints.erase("pop3_host");
    copy.endpoints.erase("smtp_host");
    copy.endpoints[std::string(contracts::endpoint_key::kPop3Url)] = endpoint_url(*found, "pop3");
    copy.endpoints[std::string(contracts::endpoint_key::kSmtpUrl)] = endpoint_url(*smtp, "smtp");
    if (found->security != MailSecurity::Plain && smtp->security != MailSecurity::Plain) {
        copy.endpoints.erase(std::string(contracts::endpoint_key::kAllowUnencrypted));
    }
    return copy;
}

}  // namespace quillpost::imap
