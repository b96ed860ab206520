/*
 * Opens a POP3 connection, secures it, signs in and runs the line-based exchanges on it.
 * pop3_session puts the sign-in limit on top of the caller's bounds, lets pop3_open connect and
 * read the greeting, sends the credentials and takes the limit off again. Incoming lines pass
 * through read_line_into, which refills one fixed buffer and times its waits by the deadline that
 * command left in step_, lowered to the bounds on the session. Errors travel back as values, and a
 * wait cut short by a bound carries that bound's text.
 */
#include "pop3/session.hpp"

#include <algorithm>

#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "text_checks.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;
using SteadyClock = std::chrono::steady_clock;

ProviderError network(contracts::Text text) {
    return ProviderError::Network{text};
}
using contracts::sign_in_required;

// The text of the earliest bound that has passed, if one has.
std::optional<contracts::Text> passed_bound(const std::vector<TimeBound>& bounds, const contracts::Clock& clock) {
    // The clock is read once, so that all bounds are compared with the same moment. With bounds at
    // 10 s and 30 s and the clock at 31 s, both have passed and the text of the 10 s bound is
    // returned.
    const auto now = clock.steady_now();
    const TimeBound* earliest = nullptr;
    for (const auto& bound : bounds) {
        if (bound.deadline <= now && (!earliest || bound.deadline < earliest->deadline)) earliest = &bound;
    }
    if (!earliest) return std::nullopt;
    return earliest->text;
}

// `limit` cut down to what the bounds leave, never below zero.
SteadyClock::duration within_bounds(const std::vector<TimeBound>& bounds, SteadyClock::duration limit,
                                    const contracts::Clock& clock) {
    const auto now = clock.steady_now();
    for (const auto& bound : bounds) {
        // A bound already passed would give a negative remainder, so it counts as zero. A limit of
        // 30 s with bounds leaving 12 s and -2 s comes out as 0 s.
        limit = std::min(limit, std::max(SteadyClock::duration::zero(), bound.deadline - now));
    }
    return limit;
}

// An error of the transport during the connection set-up; a passed bound names it instead.
ProviderError set_up_error(const std::vector<TimeBound>& bounds, const contracts::Clock& clock, ProviderError error) {
    // The clock decides here, not the kind of error: whatever the transport reported, a bound that
    // has passed by now takes its place.
    if (auto text = passed_bound(bounds, clock)) return network(*text);
    return error;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// With a step of Deadline::max() the outer bounds alone limit the wait; with no bounds either, the
// result stays at max.
Deadline Pop3Session::effective(Deadline step) const noexcept {
    for (const auto& bound : bounds_) step = std::min(step, bound.deadline);
    return step;
}

// Works out which deadline ended the wait by comparing deadlines, without asking the clock. A
// bound must be strictly earlier than the step to give its text, so on a tie the step's own text
// is used.
ProviderError Pop3Session::timed_out(Deadline step, contracts::Text step_text) const {
    const TimeBound* earliest = nullptr;
    for (const auto& bound : bounds_) {
        if (bound.deadline < step && (!earliest || bound.deadline < earliest->deadline)) earliest = &bound;
    }
    return network(earliest ? earliest->text : step_text);
}

// `out` may already hold earlier lines, as it does in pop3_multiline_command, so `start` marks
// where this one begins and the limit counts from there. After an error `out` can be left with
// part of a line.
ProviderResult<void> Pop3Session::read_line_into(std::string& out, std::uint64_t limit) {
    const std::size_t start = out.size();
    for (;;) {
        // The buffer is refilled only once it is used up, so restarting at position 0 overwrites
        // nothing unread. Bytes after the line end stay there for the next call.
        if (position_ == filled_) {
            auto received = stream_->read_some(std::span<char>(buffer_), effective(step_));
            if (!received) {
                switch (received.error()) {
                    case IoFailure::TimedOut:
                        return std::unexpected(timed_out(step_, step_text_));
                    case IoFailure::Closed:
                        return std::unexpected(network(texts::kPop3Closed));
                    case IoFailure::Cancelled:
                    case IoFailure::Failed:
                        return std::unexpected(network(texts::kPop3Interrupted));
                }
            }
            // An empty read is the end of the stream. Let through, it would leave nothing to
            // append, and out.back() below could be asked of an empty string.
            if (*received == 0) return std::unexpected(network(texts::kPop3Closed));
            position_ = 0;
            filled_ = *received;
        }
        const std::string_view pending(buffer_.data() + position_, filled_ - position_);
        const auto lf = pending.find('\n');
        const std::string_view take = lf == std::string_view::npos ? pending : pending.substr(0, lf + 1);
        // Tested before the append, with the line end counted in. With a limit of 8192 and 8190
        // bytes taken, a piece of 3 makes 8193 and fails.
        if (out.size() - start + take.size() > limit) {
            return std::unexpected(ProviderError(ProviderError::TooLarge{limit}));
        }
        out.append(take);
        position_ += take.size();
        if (out.back() == '\n') return {};
    }
}

// Leaves the deadline and its text in the session, where read_line_into finds them. `step` can
// shorten the command limit but not extend it. The text is sent as given, so it must hold no line
// end of its own.
ProviderResult<std::string> Pop3Session::command(std::string_view text, Deadline step) {
    step_ = std::min(step, stream_->deadline_in(limits_.command));
    step_text_ = texts::kPop3CommandTimedOut;
    std::string line(text);
    line += "\r\n";
    if (auto written = stream_->write_all(line, effective(step_)); !written) {
        if (written.error() == IoFailure::TimedOut) return std::unexpected(timed_out(step_, step_text_));
        return std::unexpected(network(texts::kPop3CommandFailed));
    }
    std::string reply;
    auto read = read_line_into(reply, kPop3LineLimit);
    // Cleared before the result is looked at, so it happens after a failed read too. Lines read
    // later, such as the data of a multi-line reply, are then limited by the bounds alone and not
    // by this command's deadline.
    step_ = Deadline::max();
    if (!read) return std::unexpected(read.error());
    if (reply.size() >= 3 && starts_with(reply, "+OK")) return reply;
    // The same -ERR means two things: after USER or PASS the user has to sign in again, after
    // other commands it is a protocol error.
    if (reply.size() >= 4 && starts_with(reply, "-ERR")) {
        if (text.size() >= 5 && (starts_with(text, "USER ") || starts_with(text, "PASS "))) {
            return std::unexpected(sign_in_required());
        }
        return std::unexpected(contracts::protocol_error(texts::kPop3Refused));
    }
    return std::unexpected(contracts::protocol_error(texts::kPop3InvalidResponse));
}

ProviderResult<std::string> pop3_read_line(Pop3Session& session, std::uint64_t limit) {
    std::string line;
    if (auto read = session.read_line_into(line, limit); !read) return std::unexpected(read.error());
    return line;
}

ProviderResult<std::string> pop3_command(Pop3Session& session, std::string_view command) {
    return session.command(command);
}

ProviderResult<std::string> pop3_multiline_command(Pop3Session& session, std::string_view command,
                                                   std::uint64_t limit, std::uint64_t expected_size) {
    // The deadline is fixed once, before the command is sent, so it covers the status line and all
    // data lines together. The scope removes the bound on every return path.
    ScopedBound reply(session,
                      TimeBound{session.stream().deadline_in(session.limits().reply), texts::kPop3ResponseTimedOut});
    if (auto status = session.command(command); !status) return std::unexpected(status.error());
    std::string data;
    // The terminating line passes through the buffer before it is cut off again.
    data.reserve(static_cast<std::size_t>(std::min(expected_size, limit)) + 3);
    for (;;) {
        // Even with no room left, 3 bytes may be read so that the terminating ".\r\n" still fits.
        // With a limit of 100 and 100 bytes held, the terminator is accepted, while a data line
        // "a\r\n" makes 103 and is turned away by the size check at the end of the loop.
        const std::uint64_t free = data.size() < limit ? limit - data.size() : 0;
        const std::size_t start = data.size();
        if (auto read = session.read_line_into(data, std::max<std::uint64_t>(free, 3)); !read) {
            // The line overran what was left of the reply's room; the limit to report is the reply's own.
            if (read.error().kind() == contracts::ProviderErrorKind::TooLarge) {
                return std::unexpected(ProviderError(ProviderError::TooLarge{limit}));
            }
            return std::unexpected(read.error());
        }
        // Taken only after the read, since appending may move the string's storage. It must not be
        // used once data has been resized or erased from.
        const std::string_view line(data.data() + start, data.size() - start);
        // The end is looked for before unstuffing. In the other order a data line sent as "..\r\n"
        // would become ".\r\n" and pass for the end of the reply.
        if (line == ".\n" || line == ".\r\n") {
            data.resize(start);
            return data;
        }
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.') data.erase(start, 1);
        if (data.size() > limit) return std::unexpected(ProviderError(ProviderError::TooLarge{limit}));
    }
}

namespace {

[[nodiscard]] ProviderResult<void> upgrade_with_stls(Pop3Session& session, const std::string& host,
                                                     const MailNetwork& mail_network,
                                                     const std::vector<TimeBound>& bounds) {
    if (auto answer = session.command("STLS"); !answer) return std::unexpected(answer.error());
    // Nothing the server sent in clear may be carried across the upgrade.
    if (session.has_unread_bytes()) return std::unexpected(contracts::protocol_error(texts::kPop3DataBeforeTls));
    if (!is_valid_tls_server_name(host)) {
        return std::unexpected(contracts::protocol_error(texts::kPop3InvalidTlsHostname));
    }
    const contracts::Clock& clock = session.stream().clock();
    // The handshake has no limit of its own on this path; only the bounds shorten it, among them
    // the sign-in limit when pop3_session is the caller.
    auto secured = session.stream().start_tls(host, mail_network.roots,
                                              within_bounds(bounds, SteadyClock::duration::max(), clock));
    if (secured) return {};
    const ProviderError& error = secured.error();
    // Certificate and protocol errors are settled before the bounds are consulted, so they keep
    // their meaning even when a bound has passed meanwhile.
    if (error.kind() == contracts::ProviderErrorKind::Tls) {
        return std::unexpected(ProviderError(ProviderError::Tls{texts::kPop3TlsCertificate}));
    }
    if (error.kind() == contracts::ProviderErrorKind::Protocol) return std::unexpected(error);
    return std::unexpected(set_up_error(bounds, clock, network(texts::kPop3TlsFailed)));
}

[[nodiscard]] ProviderResult<void> send_credentials(Pop3Session& session, const contracts::Credentials& credentials) {
    const auto* password = std::get_if<contracts::CredentialsPassword>(&credentials);
    if (!password) return std::unexpected(sign_in_required());
    // Both values are placed in a command line as they are, where a CR or LF would end the line
    // early. The test comes before USER, so nothing is sent when either value is unfit.
    if (password->username.empty() || password->password.empty() || has_control_character(password->username) ||
        has_control_character(password->password)) {
        return std::unexpected(contracts::protocol_error(texts::kPop3InvalidCredentials));
    }
    if (auto user = session.command("USER " + password->username); !user) return std::unexpected(user.error());
    if (auto pass = session.command("PASS " + password->password); !pass) return std::unexpected(pass.error());
    return {};
}

}  // namespace

ProviderResult<Pop3Session> pop3_open(const MailEndpoint& endpoint, const MailNetwork& mail_network,
                                      const Pop3TimeLimits& limits, const contracts::Clock& clock,
                                      const contracts::CancelToken& cancel, std::vector<TimeBound> bounds) {
    auto stream = std::make_unique<MailStream>(cancel, clock);
    if (auto connected = stream->connect_through(mail_network, endpoint.host, endpoint.port,
                                                 within_bounds(bounds, limits.connect, clock));
        !connected) {
        return std::unexpected(set_up_error(bounds, clock, connected.error()));
    }
    // Implicit TLS has to be up before the greeting is read, whereas STLS is a command and has to
    // wait until after it.
    if (endpoint.security == MailSecurity::ImplicitTls) {
        if (auto secured = stream->start_tls(endpoint.host, mail_network.roots,
                                             within_bounds(bounds, limits.tls_handshake, clock));
            !secured) {
            return std::unexpected(set_up_error(bounds, clock, secured.error()));
        }
    }
    // The bounds are copied, not moved, because the STLS upgrade below still reads the local
    // vector.
    Pop3Session session(std::move(stream), limits, bounds);
    std::string greeting;
    if (auto read = session.read_line_into(greeting, kPop3LineLimit); !read) return std::unexpected(read.error());
    if (greeting.size() < 3 || !starts_with(greeting, "+OK")) {
        return std::unexpected(contracts::protocol_error(texts::kPop3InvalidGreeting));
    }
    if (endpoint.security == MailSecurity::StartTls) {
        if (auto upgraded = upgrade_with_stls(session, endpoint.host, mail_network, bounds); !upgraded) {
            return std::unexpected(upgraded.error());
        }
    }
    return session;
}

ProviderResult<Pop3Session> pop3_session(const Pop3Config& config, const MailNetwork& mail_network,
                                         const Pop3TimeLimits& limits, const contracts::Clock& clock,
                                         const contracts::CancelToken& cancel, std::vector<TimeBound> bounds) {
    // Pushed last, so that the pop_bound after sign-in removes exactly this one and the caller's
    // bounds remain. On failure the session is dropped, and the bound with it.
    bounds.push_back(TimeBound{clock.steady_now() + limits.sign_in, texts::kPop3SignInTimedOut});
    auto session = pop3_open(config.incoming, mail_network, limits, clock, cancel, std::move(bounds));
    if (!session) return std::unexpected(session.error());
    if (auto signed_in = send_credentials(*session, config.credentials); !signed_in) {
        return std::unexpected(signed_in.error());
    }
    session->pop_bound();  // the sign-in limit ends here
    return std::move(*session);
}

// command also applies its own limit, so a QUIT limit longer than the command limit has no effect.
void pop3_quit(Pop3Session& session) {
    (void)session.command("QUIT", session.stream().deadline_in(session.limits().quit));
}

}  // namespace quillpost::imap
