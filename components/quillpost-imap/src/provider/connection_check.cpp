/*
 * Checks that an account's mail settings and password work, and finds which server endpoints to
 * use. imap_check_connection validates one fixed pair of IMAP and SMTP URLs, signs in to IMAP,
 * reads the server's capabilities and, on success, stores the sign-in data in the account.
 * imap_verify_account runs that check on candidate IMAP endpoints, then has smtp_check choose the
 * SMTP one, and returns settings with the chosen URLs filled in. The first error that stops a
 * stage is returned to the caller.
 */
#include "provider/connection_check.hpp"

#include "mail/mailbox.hpp"
#include "provider/imap_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "smtp/smtp_session.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;

using contracts::sign_in_required;

}  // namespace

// Everything that can be judged from the settings alone is checked before a connection is made.
// The SMTP URL is parsed and kept in the record, but the SMTP server is not contacted here.
contracts::ProviderResult<contracts::ConnectionCheck> imap_check_connection(ImapAccount& account,
                                                                            const contracts::Credentials& credentials,
                                                                            const contracts::AccountSettings& settings,
                                                                            const contracts::CancelToken& cancel,
                                                                            Deadline attempt_deadline) {
    if (settings.kind != contracts::AccountKind::Imap) {
        return std::unexpected(contracts::protocol_error(texts::kRequiresImapAccount));
    }
    // Null when the credentials are of another kind; that and an empty user name or password all
    // ask for a new sign-in.
    const auto* password = std::get_if<contracts::CredentialsPassword>(&credentials);
    if (!password || password->username.empty() || password->password.empty()) {
        return std::unexpected(sign_in_required());
    }
    const auto& endpoints = settings.endpoints;
    const auto imap_url = endpoints.find(std::string(contracts::endpoint_key::kImapUrl));
    if (imap_url == endpoints.end()) return std::unexpected(contracts::protocol_error(texts::kMissingImapServer));
    auto imap = parse_endpoint_url(imap_url->second, "imap");
    if (!imap) return std::unexpected(imap.error());
    const auto smtp_url = endpoints.find(std::string(contracts::endpoint_key::kSmtpUrl));
    if (smtp_url == endpoints.end()) return std::unexpected(contracts::protocol_error(texts::kMissingSmtpServer));
    auto smtp = parse_endpoint_url(smtp_url->second, "smtp");
    if (!smtp) return std::unexpected(smtp.error());
    const auto allow = endpoints.find(std::string(contracts::endpoint_key::kAllowUnencrypted));
    // Only the exact value "true" allows it; a missing entry, "1" or "True" does not.
    const bool allow_unencrypted = allow != endpoints.end() && allow->second == "true";
    // One plain endpoint of the two is enough to refuse. This stands before the sign-in, so the
    // password does not go out over a connection the user has not allowed.
    if (!allow_unencrypted && (imap->security == MailSecurity::Plain || smtp->security == MailSecurity::Plain)) {
        return std::unexpected(ProviderError(ProviderError::UnencryptedConnection{texts::kLabelMail}));
    }

    // The endpoints are moved from here on, so the security test above has to come first.
    ConnectionRecord record{password->username, password->password, std::move(*imap), std::move(*smtp)};
    auto session =
        imap_login(record, account.mail_network(), account.limits(), account.clock(), cancel, attempt_deadline);
    if (!session) return std::unexpected(session.error());
    // Asked after signing in, because an IMAP server may announce other capabilities once the user
    // is authenticated.
    auto answer = session->client().run("CAPABILITY", account.limits().capability);
    if (!answer) {
        // A timeout gets its own text, naming the step that hung; other errors take the general
        // mapping.
        if (answer.error().kind == ClientError::Kind::TimedOut) {
            return std::unexpected(ProviderError(ProviderError::Network{texts::kCapabilityTimedOut}));
        }
        return std::unexpected(imap_error_to_provider(answer.error()));
    }
    // Gathered over all CAPABILITY responses in the answer. Status responses carry no tokens,
    // hence the test for an empty list. "* CAPABILITY IMAP4rev1 UIDPLUS" sets the first flag and
    // leaves the second false.
    bool uidplus = false;
    bool move = false;
    for (const auto& response : answer->untagged) {
        if (response.tokens.empty() || !response.tokens[0].is_atom("CAPABILITY")) continue;
        for (const auto& token : response.tokens) {
            uidplus = uidplus || token.is_atom("UIDPLUS");
            move = move || token.is_atom("MOVE");
        }
    }
    // UIDPLUS is a condition for using the account, while a missing MOVE is merely reported in the
    // capabilities below.
    if (!uidplus) return std::unexpected(ProviderError(ProviderError::Unsupported{texts::kUidPlusRequired}));
    (void)session->client().run("LOGOUT", account.limits().logout);

    // Stored only once the sign-in and the UIDPLUS test have passed, so a failed check leaves the
    // earlier record in place. The outcome of LOGOUT is ignored, as the check has its answer by
    // then.
    account.store_connection_record(std::move(record));
    // Refused appends were noted under the earlier sign-in and may not hold for this one.
    account.clear_append_denied();

    contracts::ConnectionCheck check;
    check.capabilities = imap_capabilities();
    // Replaces the provider's general value with what this server announced.
    check.capabilities.move_within_account = move;
    contracts::Identity identity;
    identity.name = settings.display_name;
    identity.email = settings.email;
    identity.is_default = true;
    check.identities.push_back(std::move(identity));
    return check;
}

// Works on a copy of the settings, so nothing half-filled reaches the caller when a stage fails.
contracts::ProviderResult<contracts::AccountSettings> imap_verify_account(ImapAccount& account,
                                                                          const contracts::Credentials& credentials,
                                                                          const contracts::AccountSettings& settings,
                                                                          const contracts::CancelToken& cancel) {
    const std::string imap_url(contracts::endpoint_key::kImapUrl);
    const std::string smtp_url(contracts::endpoint_key::kSmtpUrl);
    contracts::AccountSettings verified = settings;
    // Read ahead of the IMAP attempts, so unusable SMTP settings are reported before any sign-in
    // is tried.
    auto smtp_servers = mail_connection_settings(settings, "smtp");
    if (!smtp_servers) return std::unexpected(smtp_servers.error());
    // Only so that the IMAP attempts find an SMTP entry; replaced by the endpoint the SMTP check chooses.
    verified.endpoints[smtp_url] = endpoint_url(smtp_servers->endpoints.front(), "smtp");

    auto imap_servers = mail_connection_settings(settings, "imap");
    if (!imap_servers) return std::unexpected(imap_servers.error());
    auto imap = probe_endpoints(
        imap_servers->endpoints, imap_servers->allow_unencrypted, "imap", account.limits(), account.clock(),
        [&](const MailEndpoint& endpoint, Deadline deadline) -> contracts::ProviderResult<void> {
            // A fresh copy per attempt, so the URL of one candidate does not carry over into
            // `verified`.
            contracts::AccountSettings attempt = verified;
            attempt.endpoints[imap_url] = endpoint_url(endpoint, "imap");
            // A full check, which also stores the connection record when it succeeds; of its
            // result only the error is passed on.
            auto checked = imap_check_connection(account, credentials, attempt, cancel, deadline);
            if (!checked) return std::unexpected(checked.error());
            return {};
        });
    if (!imap) return std::unexpected(imap.error());

    // Given the caller's `settings`, not `verified`, whose SMTP entry is at this point just the
    // first candidate.
    auto smtp = smtp_check(settings, credentials, account.mail_network(), account.limits(), account.clock(), cancel);
    if (!smtp) return std::unexpected(smtp.error());

    // The complete URLs set below take the place of the host entries; erasing an entry that is not
    // there does nothing.
    verified.endpoints.erase("imap_host");
    verified.endpoints.erase("smtp_host");
    verified.endpoints[imap_url] = endpoint_url(*imap, "imap");
    verified.endpoints[smtp_url] = endpoint_url(*smtp, "smtp");
    // With one endpoint still plain the permission must stay, or imap_check_connection would
    // refuse these very settings. With both encrypted it is dropped, so a later change to a plain
    // endpoint needs it to be given anew.
    if (imap->security != MailSecurity::Plain && smtp->security != MailSecurity::Plain) {
        verified.endpoints.erase(std::string(contracts::endpoint_key::kAllowUnencrypted));
    }
    return verified;
}

}  // namespace quillpost::imap
