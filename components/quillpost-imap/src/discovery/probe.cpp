#include "discovery/probe.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <thread>

#include "pop3/session.hpp"
#include "protocol/client.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/imap/endpoint_probe.hpp"
#include "connection/mail_settings.hpp"
#include "smtp/smtp_session.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::protocol_error;
using contracts::ProviderError;
using contracts::ProviderResult;
using namespace std::chrono_literals;

constexpr auto kConnectLimit = 15s;
constexpr auto kTlsLimit = 15s;
constexpr auto kSmtpCommandLimit = 3s;
constexpr std::size_t kMaxProbesAtOnce = 16;
constexpr std::string_view kEhlo = "EHLO localhost";
// The mechanisms that take a password; a server offering only token schemes cannot take the account's password.
constexpr std::array<std::string_view, 4> kPasswordMechanisms{"PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5"};

struct ProbeScheme {
    std::string_view scheme;
    std::string_view protocol;
};
constexpr std::array<ProbeScheme, 6> kProbeSchemes{{
    {"imaps", "imap"},
    {"imap+starttls", "imap"},
    {"pop3s", "pop3"},
    {"pop3+starttls", "pop3"},
    {"smtps", "smtp"},
    {"smtp+starttls", "smtp"},
}};

// The TCP connection of an IMAP or SMTP probe, with the probe's receive budget.
[[nodiscard]] ProviderResult<std::unique_ptr<MailStream>> connect_discovery_stream(const MailEndpoint& endpoint,
                                                                                   const contracts::Clock& clock,
                                                                                   const contracts::CancelToken& cancel,
                                                                                   Deadline deadline,
                                                                                   const contracts::HostLookup& lookup) {
    auto stream = std::make_unique<MailStream>(cancel, clock);
    if (lookup) stream->use_host_lookup(lookup);
    stream->cap_deadlines(deadline);
    if (auto connected = stream->connect_mail_socket(endpoint.host, endpoint.port, kConnectLimit); !connected) {
        return std::unexpected(connected.error());
    }
    stream->limit_received(kDiscoveryReceiveBudget);
    return stream;
}

[[nodiscard]] ProviderResult<void> probe_imap(const MailEndpoint& endpoint, const TrustRoots& roots,
                                              const contracts::Clock& clock, const contracts::CancelToken& cancel,
                                              Deadline deadline, const contracts::HostLookup& lookup) {
    auto stream = connect_discovery_stream(endpoint, clock, cancel, deadline, lookup);
    if (!stream) return std::unexpected(stream.error());
    // Literals are allowed as far as the budget goes; the probe's deadline bounds every wait.
    const ClientLimits limits{std::chrono::steady_clock::duration::max() / 2, kDiscoveryReceiveBudget};
    if (endpoint.security == MailSecurity::StartTls) {
        // Whatever the client buffered beyond the completion was sent in clear and is dropped with the client.
        ImapClient client(**stream, limits);
        if (!client.run("STARTTLS", std::nullopt, AnswerBounds::sign_in())) return std::unexpected(protocol_error(texts::kStartTlsUnavailable));
    }
    if (auto secured = (*stream)->start_tls(endpoint.host, roots, kTlsLimit); !secured) {
        return std::unexpected(secured.error());
    }
    ImapClient client(**stream, limits);
    if (!client.run("CAPABILITY", std::nullopt, AnswerBounds::sign_in())) return std::unexpected(protocol_error(texts::kProbeNoCapability));
    return {};
}

// A reply other than 250 to EHLO is a failure of the command.
[[nodiscard]] SmtpResult<SmtpReply> ehlo(SmtpSession& session) {
    auto reply = session.command(kEhlo);
    if (reply && reply->code != 250)
        return std::unexpected(SmtpFailure{SmtpFailure::Kind::Refused, reply->description(), {}});
    return reply;
}

[[nodiscard]] ProviderResult<void> read_greeting(SmtpSession& session) {
    auto greeting = session.read_reply(Deadline::max());
    if (!greeting) return std::unexpected(smtp_error_to_provider(greeting.error()));
    if (!greeting->positive()) return std::unexpected(protocol_error(texts::kSmtpNotReady));
    return {};
}

[[nodiscard]] ProviderResult<void> probe_smtp(const MailEndpoint& endpoint, const TrustRoots& roots,
                                              const contracts::Clock& clock, const contracts::CancelToken& cancel,
                                              Deadline deadline, const contracts::HostLookup& lookup) {
    auto stream = connect_discovery_stream(endpoint, clock, cancel, deadline, lookup);
    if (!stream) return std::unexpected(stream.error());
    if (endpoint.security == MailSecurity::ImplicitTls) {
        if (auto secured = (*stream)->start_tls(endpoint.host, roots, kTlsLimit); !secured) {
            return std::unexpected(secured.error());
        }
    }
    SmtpSession session(std::move(*stream), kSmtpCommandLimit);
    if (auto greeted = read_greeting(session); !greeted) return std::unexpected(greeted.error());
    if (endpoint.security == MailSecurity::StartTls) {
        auto before = ehlo(session);
        if (!before) return std::unexpected(smtp_error_to_provider(before.error()));
        if (!before->advertises("STARTTLS")) return std::unexpected(protocol_error(texts::kSmtpStartTlsUnavailable));
        auto started = session.command("STARTTLS");
        if (!started) return std::unexpected(smtp_error_to_provider(started.error()));
        if (!started->positive()) return std::unexpected(protocol_error(texts::kSmtpNotReady));
        if (auto secured = session.start_tls(endpoint.host, roots, kTlsLimit); !secured) {
            return std::unexpected(secured.error());
        }
    }
    auto after = ehlo(session);
    if (!after) return std::unexpected(smtp_error_to_provider(after.error()));
    const auto mechanisms = after->auth_mechanisms();
    const bool takes_password = std::ranges::any_of(mechanisms, [](const std::string& m) {
        return std::ranges::find(kPasswordMechanisms, m) != kPasswordMechanisms.end();
    });
    session.quit(kSmtpCommandLimit);
    if (!takes_password) return std::unexpected(protocol_error(texts::kSmtpNoAuthenticatedSubmission));
    return {};
}

[[nodiscard]] ProviderResult<void> probe_pop3(const MailEndpoint& endpoint, const TrustRoots& roots,
                                              const contracts::Clock& clock, const contracts::CancelToken& cancel,
                                              Deadline deadline, const contracts::HostLookup& lookup) {
    const Pop3TimeLimits limits;
    auto session = pop3_open(endpoint, MailNetwork(roots, lookup, {}), limits, clock, cancel,
                             {TimeBound{deadline, texts::kAttemptTimedOut}});
    if (!session) return std::unexpected(session.error());
    // Unlike the goodbye of a signed-in session, this answer counts: it is half of what the probe learns.
    if (auto quit = pop3_command(*session, "QUIT"); !quit) return std::unexpected(quit.error());
    return {};
}

}  // namespace

ProviderResult<void> probe_mail_endpoint(std::string_view url, const TrustRoots& roots, const contracts::Clock& clock,
                                         const contracts::CancelToken& cancel, Deadline deadline,
                                         const contracts::HostLookup& lookup) {
    const auto separator = url.find("://");
    const auto* scheme = separator == std::string_view::npos
                             ? kProbeSchemes.end()
                             : std::ranges::find(kProbeSchemes, url.substr(0, separator), &ProbeScheme::scheme);
    if (scheme == kProbeSchemes.end()) return std::unexpected(protocol_error(texts::kDiscoveryNeedsEncryption));
    auto endpoint = parse_endpoint_url(url, scheme->protocol);
    if (!endpoint) return std::unexpected(endpoint.error());
    if (endpoint->security == MailSecurity::Plain)
        return std::unexpected(protocol_error(texts::kDiscoveryNeedsEncryption));
    if (scheme->protocol == "imap") return probe_imap(*endpoint, roots, clock, cancel, deadline, lookup);
    if (scheme->protocol == "smtp") return probe_smtp(*endpoint, roots, clock, cancel, deadline, lookup);
    return probe_pop3(*endpoint, roots, clock, cancel, deadline, lookup);
}

std::set<std::string> probe_mail_endpoints(std::vector<std::string> urls, const contracts::CancelToken& cancel,
                                           const EndpointProbeOptions& options) {
    if (urls.size() > kMaxProbedUrls) return {};
    std::ranges::sort(urls);
    urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
    if (urls.empty()) return {};
    const TrustRoots roots = TrustRoots::system_and(options.extra_trust_anchors_pem);
    const contracts::Clock& clock = options.clock ? *options.clock : contracts::system_clock();

    // Shared by the probe threads: the next address to take, and the ones that answered.
    struct Progress {
        contracts::Mutex mutex;
        std::size_t next QUILLPOST_GUARDED_BY(mutex) = 0;
        std::set<std::string> accepted QUILLPOST_GUARDED_BY(mutex);
    } progress;
    const auto work = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                contracts::MutexLock lock(progress.mutex);
                if (progress.next == urls.size()) return;
                index = progress.next++;
            }
            const Deadline deadline = clock.steady_now() + options.probe_limit;
            if (probe_mail_endpoint(urls[index], roots, clock, cancel, deadline, options.lookup)) {
                contracts::MutexLock lock(progress.mutex);
                progress.accepted.insert(urls[index]);
            }
        }
    };
    {
        std::vector<std::jthread> probes;
        for (std::size_t i = 0; i < std::min(kMaxProbesAtOnce, urls.size()); ++i) probes.emplace_back(work);
    }
    contracts::MutexLock lock(progress.mutex);
    return std::move(progress.accepted);
}

std::set<std::string> probe_alongside_autoconfig(std::vector<std::string> urls, AutoconfigDownload& download,
                                                 AutoconfigSlot& slot, const contracts::CancelToken& cancel,
                                                 const EndpointProbeOptions& options) {
    auto accepted = probe_mail_endpoints(std::move(urls), cancel, options);
    if (!slot && download.finished()) slot = download.wait();
    return accepted;
}

}  // namespace quillpost::imap
