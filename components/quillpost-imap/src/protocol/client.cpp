/*
 * Sends IMAP commands over a mail stream and sorts what comes back into completions, continuations
 * and untagged responses. Each command, or pipelined group, carries an Intake that records bytes
 * moved and answer weight; write and next_response update it, and deadline and the parser limits
 * are worked out from it. gather reads the answer of a single command, while run_pipelined has a
 * loop of its own; both hand untagged responses to take_untagged, which also keeps the selection
 * and message count current. Stream and parser failures set failed_, after which further commands
 * are refused before a byte is sent.
 */
#include "protocol/client.hpp"

#include <algorithm>
#include <limits>

#include "quillpost/contracts/text/ascii.hpp"


namespace quillpost::imap {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteChunk = 1024 * 1024;
// A UID in a SEARCH answer: up to ten digits and a space.
constexpr std::uint64_t kSearchBytesPerUid = 11;
// Room beside the announced data of an answer: the command's words, response codes, unsolicited news.
constexpr std::uint64_t kAnswerSlack = 64 * 1024;
// Per message of a FETCH: its UID, flags, dates and the like beside its literal.
constexpr std::uint64_t kMessageSlack = 16 * 1024;
// A SEARCH of a mailbox that claims more messages than this is bounded as one of this many: no inventory larger
// is ever taken in.
constexpr std::uint64_t kMaxSearchMatches = 2'000'000;
// The most time a command earns by the bytes it moves, in milliseconds (a year): far from the clock's overflow.
constexpr std::uint64_t kLongestEarned = 366ULL * 24 * 3600 * 1000;

ClientError from_io(IoFailure failure) {
    switch (failure) {
        case IoFailure::TimedOut:
            return {ClientError::Kind::TimedOut, {}};
        case IoFailure::Cancelled:
            return {ClientError::Kind::Cancelled, {}};
        case IoFailure::Closed:
            return {ClientError::Kind::Closed, {}};
        case IoFailure::Failed:
            break;
    }
    return {ClientError::Kind::Io, {}};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // The comparison avoids forming the sum before it is known to fit: with b = 10, an a above max
    // - 10 gives max.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_number(const Token& token) {
    return token.kind == Token::Kind::Atom && !token.text.empty() &&
           std::ranges::all_of(token.text, [](char c) { return c >= '0' && c <= '9'; });
}

// A message count: EXISTS, RECENT or EXPUNGE.
bool is_count(const Response& response, std::string_view name) {
    return response.tokens.size() == 2 && is_number(response.tokens[0]) && response.tokens[1].is_atom(name);
}

// News that no command reads: message counts, and status lines that carry only human-readable text.
bool passed_over(const Response& response) {
    // A status line with a response code is kept, because the code may matter to whoever reads the
    // result. "* OK [UIDNEXT 5] next" stays, "* OK still here" is dropped.
    if (response.status) return !response_code(response.text).has_value();
    return is_count(response, "EXISTS") || is_count(response, "RECENT") || is_count(response, "EXPUNGE");
}

// A command after which the mailbox selected before may no longer be.
bool may_leave_selection(std::string_view command) {
    // Only the word before the first space is compared, in either case; without a space the whole
    // command is the verb.
    const std::string_view verb = command.substr(0, command.find(' '));
    for (const std::string_view leaving : {"SELECT", "EXAMINE", "CLOSE", "UNSELECT", "DELETE", "RENAME", "LOGOUT"}) {
        if (contracts::text::iequals_ascii(verb, leaving)) return true;
    }
    return false;
}

// An untagged status whose code makes what the selection's SELECT said stale.
bool ends_selection(const Response& response) {
    if (!response.status) return false;
    const auto code = response_code(response.text);
    return code && (contracts::text::iequals_ascii(code->name, "UIDVALIDITY") ||
                    contracts::text::iequals_ascii(code->name, "CLOSED"));
}

// Expects a token that is_number accepted, since the digits are not checked again. Ten digits
// cannot overflow 64 bits, and the range check then sorts them: 4294967295 is returned, 4294967296
// gives none.
std::optional<std::uint32_t> count_of(const Token& token) {
    if (token.text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : token.text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

AnswerBounds AnswerBounds::sign_in() {
    AnswerBounds bounds;
    bounds.line_bytes = 16 * 1024;
    bounds.response_bytes = 32 * 1024;
    // kept_bytes covers what stays in the result, total_bytes also what is read and then dropped.
    bounds.kept_bytes = 64 * 1024;
    bounds.total_bytes = 256 * 1024;
    bounds.responses = 256;
    return bounds;
}

AnswerBounds AnswerBounds::search(std::uint64_t matches) {
    // The cap also keeps the products below small: 2,000,000 matches make a line of 65,536 +
    // 22,000,000 = 22,065,536 bytes.
    matches = std::min(matches, kMaxSearchMatches);
    AnswerBounds bounds;
    const std::uint64_t line = kAnswerSlack + matches * kSearchBytesPerUid;
    // Every number in the answer becomes a Token once parsed, so the memory of the tokens is added
    // to the bytes of the line.
    const std::uint64_t weight = line + (matches + 2) * sizeof(Token);
    // The maxima only ever raise the default bounds; a search with few matches keeps the defaults.
    bounds.line_bytes = std::max<std::size_t>(bounds.line_bytes, static_cast<std::size_t>(line));
    bounds.response_bytes = std::max(bounds.response_bytes, weight);
    bounds.kept_bytes = std::max(bounds.kept_bytes, weight + kAnswerSlack);
    bounds.total_bytes = std::max(bounds.total_bytes, weight + bounds.kept_bytes);
    return bounds;
}

AnswerBounds AnswerBounds::messages(std::uint64_t bytes, std::uint64_t count) {
    AnswerBounds bounds;
    // One message more than asked for is counted, so that a count of 0 still leaves room. For
    // 1,000,000 bytes in 10 messages: 11 * 16,384 = 180,224, so `all` is 1,180,224, kept_bytes
    // 1,245,760 and total_bytes 1,311,296.
    const std::uint64_t all = saturating_add(bytes, saturating_add(count, 1) * kMessageSlack);
    bounds.response_bytes = std::numeric_limits<std::uint64_t>::max();  // each literal is held to the client's cap
    bounds.kept_bytes = saturating_add(all, kAnswerSlack);
    bounds.total_bytes = saturating_add(bounds.kept_bytes, kAnswerSlack);
    return bounds;
}

std::expected<std::string, ClientError> quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        // An IMAP quoted string cannot carry these characters, escaped or not, so such text is
        // refused here; it would have to go as a literal. Quotes and backslashes are escaped
        // instead: a"b becomes "a\"b".
        if (c == '\r' || c == '\n' || c == '\0') return std::unexpected(ClientError{ClientError::Kind::Refused, {}});
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

ImapClient::ImapClient(MailStream& stream, ClientLimits limits)
    : stream_(stream), limits_(limits), parser_(ParserLimits{limits.literal_bytes, AnswerBounds{}.line_bytes}) {}

// Closes the stream as well, because after an unreadable or oversized answer the place where the
// next response begins is no longer known.
std::expected<void, ClientError> ImapClient::fail(ClientError::Kind kind) {
    failed_ = true;
    stream_.close();
    return std::unexpected(ClientError{kind, {}});
}

ImapClient::Intake ImapClient::start(std::optional<std::chrono::steady_clock::duration> limit,
                                     const AnswerBounds& bounds, bool keeps) const {
    Intake intake{bounds, keeps};
    // A given limit fixes the deadline once for the whole command. Without one, the command limit
    // is the starting point to which deadline() adds time for the bytes moved.
    if (limit) {
        intake.fixed = stream_.deadline_in(*limit);
    } else {
        intake.earned_from = stream_.deadline_in(limits_.command);
    }
    return intake;
}

Deadline ImapClient::deadline(const Intake& intake) const {
    if (intake.fixed) return *intake.fixed;
    // Time is earned by the bytes moved: a transfer that keeps the slow link's rate never runs out of it, one
    // byte every while does, and the bounds on what a command takes in bound the time too.
    const std::uint64_t rate = std::max<std::uint64_t>(limits_.bytes_per_second, 1);
    // Whole and partial seconds are worked out apart, so that moved * 1000 is never formed. At
    // 1000 bytes per second, 2500 bytes moved earn 2 * 1000 + 500 * 1000 / 1000 = 2500 ms. The
    // rate is at least 1, which rules out a division by zero.
    const auto earned = std::chrono::milliseconds(
        std::min<std::uint64_t>(intake.moved / rate * 1000 + intake.moved % rate * 1000 / rate, kLongestEarned));
    return std::min(intake.earned_from + earned, stream_.deadline_in(std::chrono::hours(24 * 366)));
}

std::expected<Response, ClientError> ImapClient::next_response(Intake& intake) {
    const AnswerBounds& bounds = intake.bounds;
    ParserLimits limits{limits_.literal_bytes, bounds.line_bytes, 64, bounds.response_bytes};
    // What the command may still take in caps the next response. The inner minimum stops the
    // subtraction at zero instead of wrapping: of 256 KiB with 200 KiB used, 56 KiB are left, and
    // with 300 KiB used, none.
    limits.response_bytes = std::min(limits.response_bytes, bounds.total_bytes - std::min(intake.total, bounds.total_bytes));
    // A streamed command keeps nothing, so only the total applies to it.
    if (intake.keeps) {
        limits.response_bytes =
            std::min(limits.response_bytes, bounds.kept_bytes - std::min(intake.kept, bounds.kept_bytes));
    }
    parser_.set_limits(limits);
    for (;;) {
        std::string_view pending(buffer_.data() + offset_, buffer_.size() - offset_);
        const std::size_t before = pending.size();
        auto parsed = parser_.next(pending);
        // The parser shortens `pending` by what it consumed, and the difference moves the offset.
        // Bytes beyond a finished response stay in the buffer for the next call, which may then
        // need no read at all.
        offset_ += before - pending.size();
        if (!parsed) {
            switch (parsed.error()) {
                // A literal over the cap is reported as TooLarge, apart from an answer that is
                // excessive as a whole; in each of these cases fail has closed the connection.
                case ParseError::LiteralTooLarge:
                    return std::unexpected(fail(ClientError::Kind::TooLarge).error());
                case ParseError::LineTooLong:
                case ParseError::ResponseTooLarge:
                    return std::unexpected(fail(ClientError::Kind::Excessive).error());
                case ParseError::Malformed:
                    break;
            }
            return std::unexpected(fail(ClientError::Kind::Unreadable).error());
        }
        if (*parsed) {
            // last_weight belongs to the response just parsed, so it has to be read before the
            // parser is asked for another.
            intake.total += parser_.last_weight();
            // Counted before the comparison: with a bound of 256 the 256th untagged response
            // passes and the 257th fails. Tagged and continuation responses are not counted here.
            if ((*parsed)->kind == Response::Kind::Untagged && ++intake.responses > bounds.responses) {
                return std::unexpected(fail(ClientError::Kind::Excessive).error());
            }
            return std::move(**parsed);
        }
        // Everything buffered is consumed; read more.
        buffer_.erase(0, offset_);
        offset_ = 0;
        const std::size_t old_size = buffer_.size();
        buffer_.resize(old_size + kReadChunk);
        // Worked out anew for every read: the inactivity limit starts afresh, while the command's
        // deadline moves only if bytes have earned it time. The earlier of the two ends the wait.
        const Deadline wait_until = std::min(stream_.clock().steady_now() + limits_.inactivity, deadline(intake));
        auto received = stream_.read_some(std::span<char>(buffer_.data() + old_size, kReadChunk), wait_until);
        if (!received) {
            // Takes off the space added for the read, so that no filler is left behind as if it
            // had been received.
            buffer_.resize(old_size);
            failed_ = true;
            return std::unexpected(from_io(received.error()));
        }
        intake.moved += *received;
        buffer_.resize(old_size + *received);
    }
}

// The counter moves on with each command, so a late completion of an earlier one does not match
// the tag of the current one.
std::string ImapClient::next_tag() { return "A" + std::to_string(next_tag_++); }

std::expected<void, ClientError> ImapClient::write(std::string_view bytes, Intake& intake) {
    // Each piece gets the inactivity limit of its own, so a large literal is bounded by the silence of the link,
    // not by its length.
    while (!bytes.empty()) {
        // A literal of 2.5 MiB goes out as pieces of 1, 1 and 0.5 MiB, and each piece sent earns
        // time for the next where the deadline is an earned one.
        const auto piece = bytes.substr(0, kWriteChunk);
        const Deadline write_until = std::min(stream_.deadline_in(limits_.inactivity), deadline(intake));
        if (auto written = stream_.write_all(piece, write_until); !written) {
            // How much of the piece has gone out is unknown, so the connection cannot take another
            // command.
            failed_ = true;
            return std::unexpected(from_io(written.error()));
        }
        intake.moved += piece.size();
        bytes.remove_prefix(piece.size());
    }
    return {};
}

// Reads until the command's completion or, with until_continuation, until the server asks for the
// literal. NO and BAD are returned with the server's text and leave failed_ untouched, so the
// client can go on to another command.
std::expected<void, ClientError> ImapClient::gather(const std::string& tag, CommandResult& result,
                                                    bool until_continuation, Intake& intake,
                                                    const std::function<void(Response&)>* each) {
    for (;;) {
        auto response = next_response(intake);
        if (!response) return std::unexpected(response.error());
        if (response->kind == Response::Kind::Tagged) {
            if (response->tag != tag) continue;  // a stale completion; not ours
            if (response->status == Status::Ok && !until_continuation) {
                result.completion = std::move(*response);
                return {};
            }
            // An OK while the literal is still awaited would complete a command that has not been
            // sent in full, so it is not taken as success.
            if (response->status == Status::Ok) return std::unexpected(ClientError{ClientError::Kind::Unreadable, {}});
            const auto kind = response->status == Status::No ? ClientError::Kind::No : ClientError::Kind::Bad;
            return std::unexpected(ClientError{kind, std::move(response->text)});
        }
        if (response->kind == Response::Kind::Continuation) {
            if (until_continuation) return {};
            // No literal is pending in this mode, so a continuation has nothing to answer and is
            // skipped.
            continue;
        }
        if (auto taken = take_untagged(*response, result, intake, each); !taken) return taken;
    }
}

std::expected<void, ClientError> ImapClient::take_untagged(Response& response, CommandResult& result, Intake& intake,
                                                           const std::function<void(Response&)>* each) {
    // This holds for LOGOUT too: the BYE that precedes its completion ends the command with
    // Closed.
    if (response.status == Status::Bye) {
        // The server is closing; what follows is the end of the connection, not a completion.
        return fail(ClientError::Kind::Closed);
    }
    if (ends_selection(response)) selection_.reset();
    // Message counts are taken here before passed_over drops them, so exists_ follows the mailbox
    // whichever command is running. An EXPUNGE lowers it by one, but not below zero and not before
    // a count is known.
    if (is_count(response, "EXISTS")) {
        if (auto count = count_of(response.tokens[0])) exists_ = *count;
    } else if (is_count(response, "EXPUNGE") && exists_ && *exists_ > 0) {
        --*exists_;
    }
    // The callback gets the response itself and may move from it, since nothing reads it
    // afterwards.
    if (each != nullptr) {
        (*each)(response);
    } else if (!passed_over(response)) {
        // The Response object is added to the parsed weight, so that many tiny responses count for
        // the memory they take in the result.
        intake.kept += parser_.last_weight() + sizeof(Response);
        result.untagged.push_back(std::move(response));
    }
    return {};
}

void ImapClient::before_command(std::string_view command) {
    // Done before the command is written, so the old selection is gone even if the command then
    // fails or its outcome is never learned.
    if (may_leave_selection(command)) selection_.reset();
}

std::string ImapClient::command_line(std::string_view command) {
    const std::string tag = next_tag();
    std::string line;
    // The three extra bytes are the space and the CR LF.
    line.reserve(tag.size() + command.size() + 3);
    line.append(tag).append(" ").append(command).append("\r\n");
    return line;
}

std::expected<CommandResult, ClientError> ImapClient::run(std::string_view command,
                                                          std::optional<std::chrono::steady_clock::duration> limit,
                                                          const AnswerBounds& bounds) {
    if (failed_) return std::unexpected(ClientError{ClientError::Kind::Io, {}});
    before_command(command);
    Intake intake = start(limit, bounds, true);
    const std::string line = command_line(command);
    if (auto written = write(line, intake); !written) return std::unexpected(written.error());
    CommandResult result;
    // The tag is read back from the line, up to its first space. On an error the untagged
    // responses gathered so far are dropped with the result.
    if (auto done = gather(line.substr(0, line.find(' ')), result, false, intake); !done) {
        return std::unexpected(done.error());
    }
    return result;
}

std::expected<std::vector<CommandResult>, ClientError> ImapClient::run_pipelined(std::span<const std::string> commands) {
    if (failed_) return std::unexpected(ClientError{ClientError::Kind::Io, {}});
    const AnswerBounds bounds;
    // One Intake serves the whole group, so the time and the default bounds are shared by all
    // commands, not granted to each.
    Intake intake = start(std::nullopt, bounds, true);
    std::vector<std::string> tags;
    std::string lines;
    for (const std::string& command : commands) {
        before_command(command);
        const std::string line = command_line(command);
        tags.push_back(line.substr(0, line.find(' ')));
        lines += line;
    }
    if (auto written = write(lines, intake); !written) return std::unexpected(written.error());
    std::vector<CommandResult> results(commands.size());
    std::vector<bool> completed(commands.size(), false);
    // Only the first refusal is remembered. Reading goes on until every command has completed;
    // otherwise the remaining answers would be met by the next command.
    std::optional<ClientError> refused;
    // A server may complete commands sent together out of order; the untagged responses go to the first command
    // still open.
    for (std::size_t open = 0; open < commands.size();) {
        auto response = next_response(intake);
        if (!response) return std::unexpected(response.error());
        if (response->kind == Response::Kind::Continuation) continue;
        if (response->kind == Response::Kind::Tagged) {
            // Finds the open command with this tag. If the second of three completes first, `open`
            // stays at 0; once the first completes too, `open` moves straight to 2.
            std::size_t at = 0;
            while (at < tags.size() && (completed[at] || tags[at] != response->tag)) ++at;
            if (at == tags.size()) continue;  // a stale completion; not ours
            completed[at] = true;
            if (response->status == Status::Ok) {
                results[at].completion = std::move(*response);
            } else if (!refused) {
                const auto kind = response->status == Status::No ? ClientError::Kind::No : ClientError::Kind::Bad;
                refused = ClientError{kind, std::move(response->text)};
            }
            while (open < commands.size() && completed[open]) ++open;
            continue;
        }
        // The loop runs only while a command is open, so the index is valid.
        if (auto taken = take_untagged(*response, results[open], intake, nullptr); !taken) {
            return std::unexpected(taken.error());
        }
    }
    // One refusal discards the results of the commands that succeeded as well, although the server
    // has carried those out.
    if (refused) return std::unexpected(std::move(*refused));
    return results;
}

std::expected<Response, ClientError> ImapClient::run_streamed(
    std::string_view command, const std::function<void(Response&)>& each,
    std::optional<std::chrono::steady_clock::duration> limit, const AnswerBounds& bounds) {
    if (failed_) return std::unexpected(ClientError{ClientError::Kind::Io, {}});
    before_command(command);
    // Marked as keeping nothing, so the kept bound is not applied and the answer is limited by the
    // total alone.
    Intake intake = start(limit, bounds, false);
    const std::string line = command_line(command);
    if (auto written = write(line, intake); !written) return std::unexpected(written.error());
    CommandResult result;
    // `each` runs as the responses arrive, before the outcome is known, so it may have seen data
    // of a command that then ends in NO.
    if (auto done = gather(line.substr(0, line.find(' ')), result, false, intake, &each); !done) {
        return std::unexpected(done.error());
    }
    return std::move(result.completion);
}

std::expected<CommandResult, ClientError> ImapClient::run_with_literal(
    std::string_view head, std::string_view literal, std::string_view tail,
    std::optional<std::chrono::steady_clock::duration> limit, const AnswerBounds& bounds) {
    if (failed_) return std::unexpected(ClientError{ClientError::Kind::Io, {}});
    before_command(head);
    Intake intake = start(limit, bounds, true);
    const std::string tag = next_tag();
    std::string line;
    // The line announces the literal's exact length: a head of "APPEND box" with 5 bytes goes out
    // as "A7 APPEND box {5}" when the tag is A7.
    line.append(tag).append(" ").append(head).append(" {").append(std::to_string(literal.size())).append("}\r\n");
    if (auto written = write(line, intake); !written) return std::unexpected(written.error());
    CommandResult result;
    // The literal may follow only after the server's continuation. If the server refuses the
    // command here, neither literal nor tail is sent and the connection remains in step.
    if (auto asked = gather(tag, result, true, intake); !asked) return std::unexpected(asked.error());
    if (auto written = write(literal, intake); !written) return std::unexpected(written.error());
    std::string end(tail);
    end.append("\r\n");
    if (auto written = write(end, intake); !written) return std::unexpected(written.error());
    if (auto done = gather(tag, result, false, intake); !done) return std::unexpected(done.error());
    return result;
}

std::expected<CommandResult, ClientError> ImapClient::run_with_literals(
    std::span<const std::string> parts, std::span<const std::string_view> literals, bool non_synchronising,
    std::optional<std::chrono::steady_clock::duration> limit, const AnswerBounds& bounds) {
    if (failed_) return std::unexpected(ClientError{ClientError::Kind::Io, {}});
    // Part i is the text before literal i, so the two lists must match in length; a mismatch or an
    // empty list is refused before a tag is used up.
    if (parts.empty() || parts.size() != literals.size()) return std::unexpected(ClientError{ClientError::Kind::Refused, {}});
    before_command(parts.front());
    Intake intake = start(limit, bounds, true);
    const std::string tag = next_tag();
    CommandResult result;
    std::string line = tag + " ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line.append(parts[i]).append(" {").append(std::to_string(literals[i].size()));
        // The plus sign tells the server that the literal follows at once, so there is no
        // continuation to wait for, and a refusal is read only after everything has been sent.
        line.append(non_synchronising ? "+}\r\n" : "}\r\n");
        if (auto written = write(line, intake); !written) return std::unexpected(written.error());
        // The next part follows directly on the literal's last byte. No separator is added, so a
        // part that needs a leading space must bring it.
        line.clear();
        if (!non_synchronising) {
            if (auto asked = gather(tag, result, true, intake); !asked) return std::unexpected(asked.error());
        }
        if (auto written = write(literals[i], intake); !written) return std::unexpected(written.error());
    }
    if (auto written = write("\r\n", intake); !written) return std::unexpected(written.error());
    if (auto done = gather(tag, result, false, intake); !done) return std::unexpected(done.error());
    return result;
}

// Gathers names from both places a server may announce them: untagged CAPABILITY responses and the
// response code of the completion. Without either, the list known so far stays and the result is
// false.
bool ImapClient::note_capabilities(const CommandResult& answer) {
    std::vector<std::string> names;
    bool announced = false;
    const auto take_words = [&](std::string_view words) {
        while (!words.empty()) {
            const auto space = words.find(' ');
            // A space at position 0 means an empty word, as between two spaces, and is skipped.
            // When no space is left, the rest is the last word.
            if (space != 0) names.emplace_back(words.substr(0, space));
            if (space == std::string_view::npos) break;
            words.remove_prefix(space + 1);
        }
    };
    for (const Response& response : answer.untagged) {
        if (response.tokens.empty() || !response.tokens[0].is_atom("CAPABILITY")) continue;
        announced = true;
        for (std::size_t i = 1; i < response.tokens.size(); ++i) {
            if (response.tokens[i].kind == Token::Kind::Atom) names.push_back(response.tokens[i].text);
        }
    }
    if (auto code = response_code(answer.completion.text);
        code && contracts::text::iequals_ascii(code->name, "CAPABILITY")) {
        announced = true;
        take_words(code->arguments);
    }
    // The new list replaces the old one, so a capability that the latest answer no longer names is
    // no longer offered.
    if (announced) capabilities_ = std::move(names);
    return announced;
}

// Names are compared whole and without regard to case, so "idle" finds "IDLE", but "AUTH" does not
// find "AUTH=PLAIN".
bool ImapClient::offers(std::string_view name) const noexcept {
    return std::ranges::any_of(capabilities_,
                               [&](const std::string& offered) { return contracts::text::iequals_ascii(offered, name); });
}

}  // namespace quillpost::imap
