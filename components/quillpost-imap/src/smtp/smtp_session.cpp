/*
 * Speaks SMTP over a mail stream: it signs in, exchanges commands and replies, and tries out
 * configured endpoints. smtp_sign_in() connects, secures the stream where asked, reads the
 * greeting, says EHLO and authenticates with what that answer offers. Each command is followed by
 * read_reply(), which leaves bytes beyond the current reply in the session's buffer, so a reply
 * left unread would be taken for the answer to the next command. Failures travel as SmtpFailure
 * and become provider errors in the outer functions, where probe_endpoints() decides by their kind
 * whether to try the next endpoint.
 */
#include "smtp/smtp_session.hpp"

#include <algorithm>
#include <array>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using Duration = std::chrono::steady_clock::duration;

// Far above any sane reply (an EHLO answer is a few hundred bytes), far below what would hurt: a server that talks
// without end is cut off. The bound holds for the whole reply, whatever its number of lines.
constexpr std::size_t kMaxReplyBytes = 1 << 20;
// The byte limit alone would let short lines pile up: 1 MiB of six-byte "250-" lines with CR LF is
// more than 174,000 strings.
constexpr std::size_t kMaxReplyLines = 1000;
// How much of a reply a failure quotes: the code, the enhanced status and the start of the text are what tell.
constexpr std::size_t kQuotedReplyBytes = 512;
constexpr std::string_view kEhlo = "EHLO localhost";

SmtpFailure failure(SmtpFailure::Kind kind, std::string description = {}) {
    return SmtpFailure{kind, std::move(description), std::nullopt};
}

// Keeps one distinction, because callers word a timeout differently from the other ways a
// connection can fail.
SmtpFailure io_failure(IoFailure io) {
    return failure(io == IoFailure::TimedOut ? SmtpFailure::Kind::TimedOut : SmtpFailure::Kind::Failed);
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = contracts::text::to_ascii_upper(c);
    return out;
}

// A server's challenge; white space after it is passed over.
std::optional<std::string> unbase64(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return contracts::text::decode_base64(text);
}

// Compares the beginning only, without regard to case; what follows is the caller's to check. The
// challenge "Username:" thus matches "username", and auth_mechanisms() looks at the character
// after "AUTH" itself.
bool starts_with_word(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && contracts::text::iequals_ascii(text.substr(0, word.size()), word);
}

// One reply line: three digits, then "-" (more lines follow), " " or nothing (the last line).
struct ReplyLine {
    int code = 0;
    bool last = true;
    std::string text;
};

// "250-SIZE 1000" gives code 250, more lines to follow and the text "SIZE 1000"; a bare "250" is a
// last line with empty text. Nothing comes back for a line that is not a reply.
std::optional<ReplyLine> parse_reply_line(std::string_view line) {
    if (line.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
    }
    // A final or intermediate SMTP reply begins with 2 to 5, so "199" or "600" makes the line
    // unreadable.
    if (line[0] < '2' || line[0] > '5') return std::nullopt;
    ReplyLine out;
    out.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (line.size() == 3) return out;
    if (line[3] != ' ' && line[3] != '-') return std::nullopt;
    out.last = line[3] == ' ';
    out.text = std::string(line.substr(4));
    return out;
}

}  // namespace

// Stays within kQuotedReplyBytes: for code 553 and one line of 600 bytes it takes 3 bytes of code,
// a space and 508 bytes of text, 512 in all.
std::string SmtpReply::description() const {
    std::string out = std::to_string(code);
    for (const auto& line : lines) {
        if (out.size() >= kQuotedReplyBytes) break;
        out += ' ';
        out.append(line, 0, kQuotedReplyBytes - std::min(out.size(), kQuotedReplyBytes));
    }
    // A cut never leaves half a character behind.
    if (out.size() >= kQuotedReplyBytes) {
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        // The loop has removed the trailing continuation bytes, and this removes the lead byte
        // they belonged to. A complete multi-byte character at the very end goes the same way; an
        // ASCII ending stays.
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    }
    return out;
}

bool SmtpReply::advertises(std::string_view keyword) const {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // The keyword ends at a space or "=", or with the line. "SIZE 35882577" is compared as
        // "SIZE", so a longer keyword that merely begins the same does not match.
        const auto end = line.find_first_of(" =");
        if (contracts::text::iequals_ascii(line.substr(0, end), keyword)) return true;
    }
    return false;
}

std::vector<std::string> SmtpReply::auth_mechanisms() const {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // "AUTH PLAIN LOGIN", and the older "AUTH=PLAIN LOGIN" some servers still send.
        if (line.size() < 5 || !starts_with_word(line, "AUTH") || (line[4] != ' ' && line[4] != '=')) continue;
        line.remove_prefix(5);
        while (!line.empty()) {
            const auto space = line.find(' ');
            // A space at position 0 means several in a row, and the empty piece is skipped.
            // Without a further space, substr() takes the rest as the last mechanism.
            if (space != 0) out.push_back(upper(line.substr(0, space)));
            if (space == std::string_view::npos) break;
            line.remove_prefix(space + 1);
        }
    }
    return out;
}

// Takes whole lines from the buffer and reads from the stream only when no line end is left in it.
// An error may leave part of a reply behind, so the session is of no further use after one.
SmtpResult<SmtpReply> SmtpSession::read_reply(Deadline deadline) {
    SmtpReply reply;
    std::size_t taken = 0;  // the bytes of the reply's lines read so far
    for (;;) {
        const auto end = buffer_.find('\n');
        if (end == std::string::npos) {
            // Checked before each read, so a line that never ends cannot grow the buffer by more
            // than one chunk beyond the limit.
            if (taken + buffer_.size() > kMaxReplyBytes) return std::unexpected(failure(SmtpFailure::Kind::TooLarge));
            std::array<char, 4096> chunk{};
            auto n = stream_->read_some(chunk, deadline);
            if (!n) return std::unexpected(io_failure(n.error()));
            buffer_.append(chunk.data(), *n);
            continue;
        }
        std::string_view line(buffer_.data(), end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto parsed = parse_reply_line(line);
        // A code of 0 means no line has been read yet. The lines of one reply must carry the same
        // code: "250-" followed by "550 " is a failure, not two replies.
        if (!parsed || (reply.code != 0 && parsed->code != reply.code)) {
            return std::unexpected(failure(SmtpFailure::Kind::Failed));
        }
        reply.code = parsed->code;
        // Counts the line end too, so that empty lines also use up the limit.
        taken += end + 1;
        if (taken > kMaxReplyBytes) return std::unexpected(failure(SmtpFailure::Kind::TooLarge));
        reply.lines.push_back(parsed->text);
        // `line` points into the buffer and is void from here on; `parsed` holds its own copy of
        // the text. Bytes behind the line stay for the next round or the next reply.
        buffer_.erase(0, end + 1);
        if (parsed->last) return reply;
        if (reply.lines.size() > kMaxReplyLines) return std::unexpected(failure(SmtpFailure::Kind::TooLarge));
    }
}

// One deadline covers both the writing and the wait for the reply, so time lost in sending is not
// given back.
SmtpResult<SmtpReply> SmtpSession::command(std::string_view line, Deadline deadline) {
    std::string out(line);
    out += "\r\n";
    if (auto written = stream_->write_all(out, deadline); !written) return std::unexpected(io_failure(written.error()));
    return read_reply(deadline);
}

SmtpResult<SmtpReply> SmtpSession::command(std::string_view line) {
    return command(line, stream_->deadline_in(exchange_limit_));
}

SmtpResult<SmtpReply> SmtpSession::transfer(std::string_view message) {
    // Taken before the message is stuffed and written: a slow upload leaves less time for the
    // final reply.
    const Deadline deadline = stream_->deadline_in(exchange_limit_);
    if (auto written = stream_->write_all(dot_stuffed(message), deadline); !written) {
        return std::unexpected(io_failure(written.error()));
    }
    return read_reply(deadline);
}

contracts::ProviderResult<void> SmtpSession::start_tls(std::string_view host, const TrustRoots& roots,
                                                       Duration limit) {
    // Must come before the handshake. Otherwise a line sent in plain text behind the STARTTLS
    // answer would be read later as the reply to the first command under TLS.
    buffer_.clear();
    return stream_->start_tls(host, roots, limit);
}

// A failure is passed over because nothing depends on the answer.
void SmtpSession::quit(Duration limit) { (void)command("QUIT", stream_->deadline_in(limit)); }

// "a", CR LF, ".b" becomes "a", CR LF, "..b" and then the end-of-data line. Without the doubling,
// a line holding a single dot would end the message early, and the rest would be read as commands.
std::string dot_stuffed(std::string_view message) {
    std::string out;
    // Room for one doubled dot in 64 bytes and for the five closing bytes; with more dots the
    // string just grows.
    out.reserve(message.size() + message.size() / 64 + 8);
    bool line_start = true;
    for (const char c : message) {
        if (c == '.' && line_start) out += '.';
        out += c;
        // CR and LF each count as a line end, so a dot behind a lone one of them is doubled too.
        line_start = c == '\r' || c == '\n';
    }
    out += "\r\n.\r\n";
    return out;
}

namespace {

// PLAIN, then LOGIN, each only when offered; a 535 ends the sign-in, any other refusal moves on.
[[nodiscard]] SmtpResult<void> authenticate(SmtpSession& session, const SmtpReply& ehlo, std::string_view user_name,
                                            std::string_view password, Deadline deadline) {
    // The names come upper-cased, so the exact comparisons below suffice whatever case the server
    // uses.
    const auto mechanisms = ehlo.auth_mechanisms();
    const bool plain = std::ranges::find(mechanisms, "PLAIN") != mechanisms.end();
    const bool login = std::ranges::find(mechanisms, "LOGIN") != mechanisms.end();
    if (!plain && !login) return std::unexpected(failure(SmtpFailure::Kind::NoMechanism));
    if (plain) {
        std::string token;
        // PLAIN sends three fields parted by NUL, the first left empty because no other identity
        // is asked for. For "ann" and "pw" that makes 1 + 3 + 1 + 2 = 7 bytes before base64.
        token += '\0';
        token += user_name;
        token += '\0';
        token += password;
        auto reply = session.command("AUTH PLAIN " + contracts::text::encode_base64(token), deadline);
        // Here no reply was read at all, so the connection is not used for LOGIN. Only an actual
        // refusal moves on.
        if (!reply) return std::unexpected(reply.error());
        if (reply->code == 235) return {};
        // The server has judged the credentials themselves, and LOGIN would only send the same
        // ones again.
        if (reply->code == 535) return std::unexpected(failure(SmtpFailure::Kind::SignInRejected));
    }
    if (login) {
        auto reply = session.command("AUTH LOGIN", deadline);
        // A server asks at most for the user name and the password; a third challenge is a loop.
        for (int round = 0; reply && reply->code == 334; ++round) {
            // Rounds 0 and 1 may be answered; a challenge in round 2, or one that is not base64,
            // ends the sign-in as Failed.
            const auto challenge = round < 2 && !reply->lines.empty() ? unbase64(reply->lines.front()) : std::nullopt;
            if (!challenge) return std::unexpected(failure(SmtpFailure::Kind::Failed));
            // The challenge's text decides what is sent, not its position, so a server may ask for
            // the two in either order.
            if (starts_with_word(*challenge, "username") || starts_with_word(*challenge, "user name")) {
                reply = session.command(contracts::text::encode_base64(user_name), deadline);
            } else if (starts_with_word(*challenge, "password")) {
                reply = session.command(contracts::text::encode_base64(password), deadline);
            } else {
                return std::unexpected(failure(SmtpFailure::Kind::Failed));
            }
        }
        if (!reply) return std::unexpected(reply.error());
        if (reply->code == 235) return {};
    }
    // Reached when the offered mechanisms were refused with codes other than a 535 to PLAIN, or
    // when LOGIN was refused with any code.
    return std::unexpected(failure(SmtpFailure::Kind::SignInRejected));
}

// Translates what connecting and TLS report into the kinds of this layer. A timeout is known only
// by the id of its text, so a new timeout text has to be added here, or it would count as Failed.
SmtpFailure from_provider_error(const ProviderError& error) {
    if (error.get_if<ProviderError::Tls>()) return failure(SmtpFailure::Kind::Certificate);
    if (const auto* network = error.get_if<ProviderError::Network>()) {
        const std::string_view id = network->detail.id();
        const bool timed_out = id == texts::kConnectTimedOut.id() || id == texts::kTlsTimedOut.id();
        return failure(timed_out ? SmtpFailure::Kind::TimedOut : SmtpFailure::Kind::Failed);
    }
    if (const auto* protocol = error.get_if<ProviderError::Protocol>(); protocol && protocol->detail.id() == texts::kTlsUnavailable.id()) {
        // Carried whole, so that smtp_error_to_provider() can hand it on instead of calling it a
        // failed connection.
        return SmtpFailure{SmtpFailure::Kind::Failed, {}, error};
    }
    return failure(SmtpFailure::Kind::Failed);
}

}  // namespace

SmtpResult<SmtpSession> smtp_sign_in(const MailEndpoint& endpoint, std::string_view user_name,
                                     std::string_view password, const MailNetwork& mail_network,
                                     const ImapTimeLimits& limits, const contracts::Clock& clock,
                                     const contracts::CancelToken& cancel, Deadline attempt_deadline) {
    // The nearer of the two limits holds. All steps share this one point in time, so a slow
    // connect shortens what is left for EHLO and authentication.
    const Deadline deadline = std::min(clock.steady_now() + limits.smtp_sign_in, attempt_deadline);
    // Connecting and TLS take a duration, not a deadline. It is worked out anew at each call and
    // is never negative.
    const auto remaining = [&] { return std::max(Duration::zero(), deadline - clock.steady_now()); };
    // A step that ran into the shared deadline may report a plain failure, which is turned into a
    // timeout here. Other kinds, such as Certificate, stay as they are.
    const auto timed_out = [&](SmtpFailure f) {
        if (f.kind == SmtpFailure::Kind::Failed && clock.steady_now() >= deadline) f.kind = SmtpFailure::Kind::TimedOut;
        return std::unexpected(std::move(f));
    };

    auto stream = std::make_unique<MailStream>(cancel, clock);
    if (auto connected = stream->connect_through(mail_network, endpoint.host, endpoint.port, remaining()); !connected) {
        return timed_out(from_provider_error(connected.error()));
    }
    if (endpoint.security == MailSecurity::ImplicitTls) {
        // With implicit TLS the handshake comes before the greeting, since the server says nothing
        // until it is done.
        if (auto secured = stream->start_tls(endpoint.host, mail_network.roots, remaining()); !secured) {
            return timed_out(from_provider_error(secured.error()));
        }
    }
    // The exchange limit is for commands after the sign-in; every step below passes the shared
    // deadline instead.
    SmtpSession session(std::move(stream), limits.smtp_exchange);
    auto greeting = session.read_reply(deadline);
    if (!greeting) return std::unexpected(greeting.error());
    if (!greeting->positive()) return std::unexpected(failure(SmtpFailure::Kind::Refused, greeting->description()));
    auto ehlo = session.command(kEhlo, deadline);
    if (!ehlo) return std::unexpected(ehlo.error());
    if (!ehlo->positive()) return std::unexpected(failure(SmtpFailure::Kind::Refused, ehlo->description()));
    if (endpoint.security == MailSecurity::StartTls) {
        // The sign-in stops here and does not go on in plain text, so the password is not sent
        // over an unsecured connection the settings did not ask for.
        if (!ehlo->advertises("STARTTLS")) return std::unexpected(failure(SmtpFailure::Kind::Failed));
        auto started = session.command("STARTTLS", deadline);
        if (!started) return std::unexpected(started.error());
        if (!started->positive()) return std::unexpected(failure(SmtpFailure::Kind::Refused, started->description()));
        if (auto secured = session.start_tls(endpoint.host, mail_network.roots, remaining()); !secured) {
            return timed_out(from_provider_error(secured.error()));
        }
        // The first answer came before TLS and may differ from what the server offers now. The
        // mechanisms are taken from this one.
        ehlo = session.command(kEhlo, deadline);
        if (!ehlo) return std::unexpected(ehlo.error());
        if (!ehlo->positive()) return std::unexpected(failure(SmtpFailure::Kind::Refused, ehlo->description()));
    }
    if (auto signed_in = authenticate(session, *ehlo, user_name, password, deadline); !signed_in) {
        return std::unexpected(signed_in.error());
    }
    return session;
}

// TimedOut and Refused end in the default with Failed. sign_in_error() therefore has to pick out a
// timeout before it calls this.
ProviderError smtp_error_to_provider(const SmtpFailure& failure) {
    if (failure.as_is) return *failure.as_is;
    switch (failure.kind) {
        case SmtpFailure::Kind::Certificate:
            return ProviderError::Tls{texts::kSmtpTlsCertificate};
        case SmtpFailure::Kind::SignInRejected:
            return ProviderError::Auth{contracts::AuthReason::SignInRequired};
        case SmtpFailure::Kind::NoMechanism:
            return ProviderError::Unsupported{texts::kSmtpAuthMethod};
        case SmtpFailure::Kind::TooLarge:
            return contracts::protocol_error(texts::kSmtpExcessiveReply);
        default:
            return ProviderError::Network{texts::kSmtpConnectionFailed};
    }
}

namespace {

// Running out of the sign-in limit says so, with or without TLS: a server that accepts the connection and then
// stays silent is slow or stuck, which "connection failed" would hide.
ProviderError sign_in_error(const MailEndpoint&, const SmtpFailure& failure) {
    if (failure.kind == SmtpFailure::Kind::TimedOut) {
        return ProviderError::Network{texts::kSmtpSignInTimedOut};
    }
    return smtp_error_to_provider(failure);
}

}  // namespace

// Credentials of another type are turned away before anything is connected.
contracts::ProviderResult<SmtpSession> open_smtp_session(const MailEndpoint& endpoint,
                                                         const contracts::Credentials& credentials,
                                                         const MailNetwork& mail_network, const ImapTimeLimits& limits,
                                                         const contracts::Clock& clock,
                                                         const contracts::CancelToken& cancel) {
    const auto* password = std::get_if<contracts::CredentialsPassword>(&credentials);
    if (!password) return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
    auto session = smtp_sign_in(endpoint, password->username, password->password, mail_network, limits, clock, cancel);
    if (session) return std::move(*session);
    return std::unexpected(sign_in_error(endpoint, session.error()));
}

// Gives the endpoint that worked or one error for the whole search. After an Auth, Tls or
// Unsupported error the remaining endpoints are not tried; after others the latest error is
// remembered and the search goes on.
contracts::ProviderResult<MailEndpoint> probe_endpoints(std::span<const MailEndpoint> endpoints,
                                                        bool allow_unencrypted, std::string_view role,
                                                        const ImapTimeLimits& limits, const contracts::Clock& clock,
                                                        const EndpointAttempt& attempt) {
    // This is the answer when the list of endpoints is empty.
    ProviderError latest = ProviderError::Network{texts::kServerNotReached};
    for (const auto& endpoint : endpoints) {
        if (endpoint.security == MailSecurity::Plain && !allow_unencrypted) {
            const auto label = role == "smtp" ? texts::kLabelSmtp : texts::kLabelIncomingMail;
            // An endpoint without encryption ends the search where it stands in the list, unless
            // the settings allow it. Encrypted ones before it have been tried by then; those
            // behind it are not.
            return std::unexpected(ProviderError(ProviderError::UnencryptedConnection{label}));
        }
        const Deadline deadline = clock.steady_now() + limits.attempt;
        auto outcome = attempt(endpoint, deadline);
        if (outcome) return endpoint;
        // Asked before the error's kind: a failure at or past the deadline counts as a timeout
        // whatever it says, and the next endpoint gets its turn with a full limit of its own. A
        // success is accepted even when it comes late.
        if (clock.steady_now() >= deadline) {
            latest = ProviderError::Network{texts::kAttemptTimedOut};
            continue;
        }
        const auto kind = outcome.error().kind();
        if (kind == contracts::ProviderErrorKind::Auth || kind == contracts::ProviderErrorKind::Tls ||
            kind == contracts::ProviderErrorKind::Unsupported) {
            return std::unexpected(outcome.error());
        }
        latest = outcome.error();
    }
    return std::unexpected(latest);
}

contracts::ProviderResult<MailEndpoint> smtp_check(const contracts::AccountSettings& settings,
                                                   const contracts::Credentials& credentials,
                                                   const MailNetwork& mail_network, const ImapTimeLimits& limits,
                                                   const contracts::Clock& clock,
                                                   const contracts::CancelToken& cancel) {
    // The settings are judged before the credentials, so an error in them is what the user hears
    // of first.
    auto servers = mail_connection_settings(settings, "smtp");
    if (!servers) return std::unexpected(servers.error());
    const auto* password = std::get_if<contracts::CredentialsPassword>(&credentials);
    return probe_endpoints(
        servers->endpoints, servers->allow_unencrypted, "smtp", limits, clock,
        [&](const MailEndpoint& endpoint, Deadline deadline) -> contracts::ProviderResult<void> {
            // Checked within the attempt, so that a forbidden unencrypted endpoint is reported
            // before a missing password. The Auth error then ends the search at the first endpoint
            // tried.
            if (!password) return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
            auto session = smtp_sign_in(endpoint, password->username, password->password, mail_network, limits, clock,
                                        cancel, deadline);
            if (!session) return std::unexpected(sign_in_error(endpoint, session.error()));
            // The sign-in has already answered the question. QUIT has a limit of its own, and its
            // failure does not turn the endpoint down.
            session->quit(limits.smtp_check_quit);
            return {};
        });
}

}  // namespace quillpost::imap
