#pragma once
// A signed-in SMTP connection over the shared mail stream, and the sign-in and the endpoint check that open one.
// Every wait is bounded: the whole sign-in by one limit, each later exchange by a limit of its own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connection/mail_network.hpp"
#include "connection/mail_stream.hpp"
#include "connection/trust_roots.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "connection/mail_settings.hpp"

namespace quillpost::imap {

struct SmtpReply {
    int code = 0;
    std::vector<std::string> lines;  // the text of each line, without the code and its separator

    [[nodiscard]] bool positive() const noexcept { return code >= 200 && code < 300; }
    // The code, then the text of every line, separated by spaces: "553 5.5.3 You are not allowed ...". The
    // enhanced status code, when the server gives one, leads the text.
    [[nodiscard]] std::string description() const;
    // The extension keywords of an EHLO reply, upper-cased; the first line (the server's name) is not one.
    [[nodiscard]] bool advertises(std::string_view keyword) const;
    // The mechanisms of the AUTH extension, upper-cased.
    [[nodiscard]] std::vector<std::string> auth_mechanisms() const;
};

struct SmtpFailure {
    enum class Kind : std::uint8_t {
        Certificate,     // the server's certificate did not verify
        SignInRejected,  // a mechanism was refused and none succeeded
        NoMechanism,     // neither PLAIN nor LOGIN is offered
        TimedOut,
        Refused,  // the server answered with an unwanted reply; `description` holds it
        TooLarge,  // a reply went past its bounds (its bytes or its lines)
        Failed,   // anything else: no connection, lost connection, unreadable reply, TLS
    };
    Kind kind = Kind::Failed;
    std::string description;
    // A failure that passes unchanged (the TLS settings could not be built).
    std::optional<contracts::ProviderError> as_is;
};

template <class T>
using SmtpResult = std::expected<T, SmtpFailure>;

class SmtpSession {
  public:
    SmtpSession(std::unique_ptr<MailStream> stream, std::chrono::steady_clock::duration exchange_limit)
        : stream_(std::move(stream)), exchange_limit_(exchange_limit) {}

    // Sends one command line (CR LF added) and reads its reply, within the session's exchange limit.
    [[nodiscard]] SmtpResult<SmtpReply> command(std::string_view line);
    [[nodiscard]] SmtpResult<SmtpReply> command(std::string_view line, Deadline deadline);
    [[nodiscard]] SmtpResult<SmtpReply> read_reply(Deadline deadline);
    // The message after a 354: dot-stuffed, the end-of-data line, and the final reply, all in one exchange.
    [[nodiscard]] SmtpResult<SmtpReply> transfer(std::string_view message);
    // Secures the connection after a STARTTLS answer. What the server sent behind that answer was written before
    // TLS and is dropped unread.
    [[nodiscard]] contracts::ProviderResult<void> start_tls(std::string_view host, const TrustRoots& roots,
                                                            std::chrono::steady_clock::duration limit);
    // QUIT within `limit`; its outcome is of no interest to anybody.
    void quit(std::chrono::steady_clock::duration limit);

    [[nodiscard]] std::chrono::steady_clock::duration exchange_limit() const noexcept { return exchange_limit_; }

  private:
    std::unique_ptr<MailStream> stream_;
    std::chrono::steady_clock::duration exchange_limit_;
    std::string buffer_;
};

// The message as DATA carries it: a "." at the start or after a CR or LF doubled, then CR LF "." CR LF.
[[nodiscard]] std::string dot_stuffed(std::string_view message);

// Connects as the endpoint's security asks, reads the greeting, says EHLO (again after STARTTLS) and signs in with
// PLAIN, then LOGIN. `attempt_deadline` is an outer limit of a caller that tries several endpoints.
[[nodiscard]] SmtpResult<SmtpSession> smtp_sign_in(const MailEndpoint& endpoint, std::string_view user_name,
                                                   std::string_view password, const MailNetwork& mail_network,
                                                   const ImapTimeLimits& limits, const contracts::Clock& clock,
                                                   const contracts::CancelToken& cancel,
                                                   Deadline attempt_deadline = Deadline::max());

[[nodiscard]] contracts::ProviderError smtp_error_to_provider(const SmtpFailure& failure);

// A signed-in session for the credentials, which must be a user name and password.
[[nodiscard]] contracts::ProviderResult<SmtpSession> open_smtp_session(
    const MailEndpoint& endpoint, const contracts::Credentials& credentials, const MailNetwork& mail_network,
    const ImapTimeLimits& limits, const contracts::Clock& clock, const contracts::CancelToken& cancel);

// Tries the endpoints in order, each attempt bounded by `limits.attempt`; the first success wins, and an Auth,
// Tls or Unsupported failure ends the search. `role` is "smtp", "imap" or "pop3". The attempt gets its deadline.
using EndpointAttempt = std::function<contracts::ProviderResult<void>(const MailEndpoint&, Deadline)>;
[[nodiscard]] contracts::ProviderResult<MailEndpoint> probe_endpoints(std::span<const MailEndpoint> endpoints,
                                                                      bool allow_unencrypted, std::string_view role,
                                                                      const ImapTimeLimits& limits,
                                                                      const contracts::Clock& clock,
                                                                      const EndpointAttempt& attempt);

// The first SMTP endpoint of the settings on which a session signs in (it is ended with QUIT).
[[nodiscard]] contracts::ProviderResult<MailEndpoint> smtp_check(const contracts::AccountSettings& settings,
                                                                 const contracts::Credentials& credentials,
                                                                 const MailNetwork& mail_network,
                                                                 const ImapTimeLimits& limits,
                                                                 const contracts::Clock& clock,
                                                                 const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
