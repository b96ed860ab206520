#include "mail/mailbox.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "protocol/fetch.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider/defaults.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;

// Decimal digits only, at most `max` (which has at most 19 digits).
std::optional<std::uint64_t> parse_decimal(std::string_view digits, std::uint64_t max) {
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view digits) {
    if (digits.size() > 10) return std::nullopt;
    auto value = parse_decimal(digits, 0xFFFFFFFFULL);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> parse_modseq(std::string_view digits) {
    auto value = parse_decimal(digits, 0x7FFFFFFFFFFFFFFFULL);
    if (value == 0U) return std::nullopt;
    return value;
}

contracts::ProviderResult<void> check_folder_ref(const ImapAccount& account, const contracts::RemoteRef& ref) {
    if (ref.account_id != account.id()) return std::unexpected(contracts::foreign_reference_error());
    if (ref.remote_id.empty() || has_control_character(ref.remote_id)) {
        return std::unexpected(contracts::protocol_error(texts::kInvalidReference));
    }
    return {};
}

std::string encode_imap_ref(std::string_view mailbox, std::uint32_t validity, std::uint32_t uid) {
    std::string out = "[";
    contracts::json::write_json_to(out, std::string(mailbox));
    out += ',';
    out += std::to_string(validity);
    out += ',';
    out += std::to_string(uid);
    out += ']';
    return out;
}

namespace {

// A UID or UIDVALIDITY as encode_imap_ref writes it: 1 to 4294967295, without leading zeros.
std::optional<std::uint32_t> written_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 10 || digits.front() == '0') return std::nullopt;
    return parse_u32(digits);
}

// The reference as encode_imap_ref writes it for a mailbox name of printable ASCII without quotes or backslashes
// (nearly every one): read without the JSON parser, which a change of 10,000 messages ran 10,000 times. None for
// any other text, which the parser then reads (and refuses where it must).
std::optional<ImapRef> decode_plain_imap_ref(std::string_view text) {
    if (text.size() < 7 || !text.starts_with("[\"") || text.back() != ']') return std::nullopt;
    const std::size_t close = text.find('"', 2);
    if (close == std::string_view::npos || close == 2) return std::nullopt;
    const std::string_view mailbox = text.substr(2, close - 2);
    if (!std::ranges::all_of(mailbox, [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; })) return std::nullopt;
    std::string_view rest = text.substr(close + 1, text.size() - close - 2);
    if (!rest.starts_with(',')) return std::nullopt;
    rest.remove_prefix(1);
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto validity = written_number(rest.substr(0, comma));
    const auto uid = written_number(rest.substr(comma + 1));
    if (!validity || !uid) return std::nullopt;
    return ImapRef{std::string(mailbox), *validity, *uid};
}

}  // namespace

contracts::ProviderResult<ImapRef> decode_imap_ref(std::string_view text) {
    if (auto plain = decode_plain_imap_ref(text)) return std::move(*plain);
    const auto refused = [] { return std::unexpected(contracts::protocol_error(texts::kInvalidMessageReference)); };
    auto value = contracts::json::parse_json_value(text);
    if (!value) return refused();
    const auto* array = std::get_if<contracts::JsonValue::Array>(&value->storage());
    if (!array || array->size() != 3) return refused();
    const auto* mailbox = std::get_if<std::string>(&(*array)[0].storage());
    const auto* validity = std::get_if<contracts::JsonNumber>(&(*array)[1].storage());
    const auto* uid = std::get_if<contracts::JsonNumber>(&(*array)[2].storage());
    if (!mailbox || !validity || !uid) return refused();
    const auto* v = std::get_if<std::uint64_t>(&validity->storage());
    const auto* u = std::get_if<std::uint64_t>(&uid->storage());
    if (!v || !u || *v > 0xFFFFFFFFULL || *u > 0xFFFFFFFFULL || *v == 0 || *u == 0) return refused();
    if (mailbox->empty() || has_control_character(*mailbox)) return refused();
    return ImapRef{*mailbox, static_cast<std::uint32_t>(*v), static_cast<std::uint32_t>(*u)};
}

contracts::RemoteRef message_ref(const ImapAccount& account, std::string_view mailbox, std::uint32_t validity,
                                 std::uint32_t uid) {
    return contracts::RemoteRef{account.id(), encode_imap_ref(mailbox, validity, uid), std::nullopt};
}

ProviderError imap_error_to_provider(const ClientError& error) {
    if (error.kind == ClientError::Kind::No &&
        contracts::text::to_ascii_upper(error.text).find("[NOPERM]") != std::string::npos) {
        return ProviderError::Auth{contracts::AuthReason::PermissionDenied};
    }
    // A mailbox that is gone (renamed or deleted by another client) holds none of the messages asked for.
    if (error.kind == ClientError::Kind::No &&
        contracts::text::to_ascii_upper(error.text).find("[NONEXISTENT]") != std::string::npos) {
        return ProviderError::NotFound{};
    }
    if (error.kind == ClientError::Kind::TooLarge) return ProviderError::TooLarge{kMessageSizeLimit};
    if (error.kind == ClientError::Kind::Unreadable) return contracts::protocol_error(texts::kUnreadableResponse);
    if (error.kind == ClientError::Kind::Excessive) return contracts::protocol_error(texts::kExcessiveResponse);
    return ProviderError::Network{texts::kOperationFailed};
}

ProviderError folder_command_error(const ClientError& error) {
    if (error.kind != ClientError::Kind::No) return imap_error_to_provider(error);
    const std::string code = contracts::text::to_ascii_upper(error.text);
    // A server that is only busy now ([UNAVAILABLE], [INUSE]) may take the same command later; a missing folder
    // and a missing permission keep their meaning for the callers that act on them.
    for (std::string_view passing : {"[UNAVAILABLE]", "[INUSE]", "[NONEXISTENT]", "[NOPERM]"}) {
        if (code.find(passing) != std::string::npos) return imap_error_to_provider(error);
    }
    // Any other NO is the server's answer to this folder and this command: trying again changes nothing, and the
    // user is shown what the server said.
    if (error.text.empty()) return contracts::protocol_error(texts::kFolderCommandRefused);
    return contracts::protocol_error(contracts::UserText::verbatim(error.text));
}

bool is_malformed_answer(const ClientError& error) noexcept {
    return error.kind == ClientError::Kind::Unreadable || error.kind == ClientError::Kind::Excessive;
}

contracts::ProviderResult<SelectedFolder> open_selected_folder(const ImapAccount& account, std::string_view mailbox,
                                                               const contracts::CancelToken& cancel,
                                                               SelectRefusal refusal, std::string_view continues) {
    auto name = quoted(mailbox);
    if (!name) return std::unexpected(imap_error_to_provider(name.error()));
    auto session = account.open_imap_session(cancel, continues.empty() ? std::string_view() : *name);
    if (!session) return std::unexpected(session.error());
    return select_on_session(std::move(*session), mailbox, refusal, continues);
}

contracts::ProviderResult<SelectedFolder> select_on_session(ImapSession opened, std::string_view mailbox,
                                                            SelectRefusal refusal, std::string_view continues) {
    auto name = quoted(mailbox);
    if (!name) return std::unexpected(imap_error_to_provider(name.error()));
    std::optional<ImapSession> session(std::move(opened));
    // A SELECT, even on a kept session that had this mailbox selected: only its answer tells the UIDVALIDITY the
    // mailbox has now, and a folder recreated meanwhile must not be read by the old one's UIDs. The steps of one
    // read go on with the selection the step before made, which the server keeps (the kept session answered
    // NOOP since, taking in what changed): Dovecot, selecting a mailbox of 200,000 again, took 0.15 s and then
    // twice as long for each header read after it, for each of the sixteen steps.
    if (Selection* kept = session->client().selection();
        !continues.empty() && kept != nullptr && kept->mailbox == *name && kept->continued_by == continues) {
        SelectedFolder selected{std::move(*session), kept->validity, 0, kept->highest_modseq, kept->uidnext, true};
        selected.exists = selected.session.client().exists().value_or(0);
        return selected;
    }
    // Where the server keeps mod-sequences, the selection asks for them: a round then reads only the flags that
    // changed since the last one.
    const bool condstore = session->client().offers("CONDSTORE") || session->client().offers("QRESYNC");
    auto answer = session->client().run("SELECT " + *name + (condstore ? " (CONDSTORE)" : ""));
    if (!answer) {
        // Not every server says [NONEXISTENT]; one that lists no such mailbox has none, and a folder another client
        // renamed or deleted holds none of the messages asked for. (A name with wildcards is no single mailbox.)
        if (answer.error().kind == ClientError::Kind::No && mailbox.find_first_of("*%") == std::string_view::npos) {
            auto listed = session->client().run("LIST \"\" " + *name);
            const auto is_list = [](const Response& r) { return !r.tokens.empty() && r.tokens[0].is_atom("LIST"); };
            if (listed && std::ranges::none_of(listed->untagged, is_list)) {
                return std::unexpected(ProviderError(ProviderError::NotFound{}));
            }
        }
        // A folder the server will not open (its storage broken or locked down, say) is refused as the caller
        // reads it: a folder action is set aside with the server's words, a round goes on without the folder.
        if (refusal == SelectRefusal::FolderChange) return std::unexpected(folder_command_error(answer.error()));
        // Only the server's own NO is a refusal: an answer past the command's bounds, or one that does not read,
        // keeps its own words.
        if (refusal == SelectRefusal::ReadRefusal && answer.error().kind == ClientError::Kind::No) {
            auto read = folder_command_error(answer.error());
            if (read.kind() == contracts::ProviderErrorKind::Protocol) {
                return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
            }
            return std::unexpected(std::move(read));
        }
        return std::unexpected(imap_error_to_provider(answer.error()));
    }
    std::uint32_t validity = 0;  // none until the answer gives one
    std::optional<std::uint64_t> modseq;
    std::optional<std::uint32_t> uidnext;
    bool no_modseq = false;
    for (const auto& response : answer->untagged) {
        if (response.status != Status::Ok) continue;
        auto code = response_code(response.text);
        if (!code) continue;
        if (validity == 0 && contracts::text::iequals_ascii(code->name, "UIDVALIDITY")) {
            validity = parse_u32(code->arguments).value_or(0);
        } else if (contracts::text::iequals_ascii(code->name, "HIGHESTMODSEQ")) {
            modseq = parse_modseq(code->arguments);
        } else if (contracts::text::iequals_ascii(code->name, "NOMODSEQ")) {
            no_modseq = true;
        } else if (!uidnext && contracts::text::iequals_ascii(code->name, "UIDNEXT")) {
            if (auto next = parse_u32(code->arguments); next && *next != 0) uidnext = next;
        }
    }
    if (validity == 0) return std::unexpected(contracts::protocol_error(texts::kNoUidValidity));
    SelectedFolder selected{std::move(*session), validity, 0, std::nullopt, uidnext};
    selected.exists = selected.session.client().exists().value_or(0);
    if (condstore && !no_modseq) selected.highest_modseq = modseq;
    selected.session.client().note_selection(Selection{*name, validity, selected.highest_modseq, uidnext, {}});
    return selected;
}

namespace {

// The messages of one mailbox: the UIDVALIDITY and the UID of each reference.
struct MailboxMessages {
    std::string mailbox;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> refs;
};

}  // namespace

contracts::ProviderResult<void> for_each_mailbox(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel,
    const std::function<contracts::ProviderResult<void>(ImapClient&, std::span<const std::uint32_t>)>& change) {
    return for_each_selected_mailbox(
        account, messages, cancel,
        [&change](SelectedFolder& selected, std::string_view, std::span<const std::uint32_t> uids) {
            return change(selected.session.client(), uids);
        });
}

contracts::ProviderResult<void> for_each_selected_mailbox(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel,
    const std::function<contracts::ProviderResult<void>(SelectedFolder&, std::string_view,
                                                        std::span<const std::uint32_t>)>& change,
    bool readied) {
    std::vector<MailboxMessages> mailboxes;
    for (const auto& message : messages) {
        if (auto checked = check_folder_ref(account, message); !checked) return std::unexpected(checked.error());
        auto ref = decode_imap_ref(message.remote_id);
        if (!ref) return std::unexpected(ref.error());
        auto group = std::ranges::find(mailboxes, ref->mailbox, &MailboxMessages::mailbox);
        if (group == mailboxes.end()) group = mailboxes.insert(mailboxes.end(), MailboxMessages{ref->mailbox, {}});
        group->refs.emplace_back(ref->validity, ref->uid);
    }
    if (readied && !account.wait_until_readied(cancel)) {
        return std::unexpected(ProviderError(ProviderError::Network{texts::kOperationFailed}));
    }
    const std::string_view continues = readied ? kReadiedSelection : std::string_view();
    for (const auto& group : mailboxes) {
        auto selected = open_selected_folder(account, group.mailbox, cancel, SelectRefusal::Retry, continues);
        if (!selected) return std::unexpected(selected.error());
        // A selection made ahead for a change serves that change alone.
        if (Selection* kept = selected->session.client().selection(); selected->continued && kept != nullptr) {
            kept->continued_by.clear();
        }
        std::vector<std::uint32_t> uids;
        uids.reserve(group.refs.size());
        for (const auto& [validity, uid] : group.refs) {
            if (validity != selected->validity) return std::unexpected(ProviderError(ProviderError::Conflict{}));
            uids.push_back(uid);
        }
        std::ranges::sort(uids);
        uids.erase(std::ranges::unique(uids).begin(), uids.end());
        if (auto changed = change(*selected, group.mailbox, uids); !changed) return changed;
    }
    return {};
}

contracts::ProviderResult<std::vector<std::uint32_t>> search_all_uids(ImapClient& client) {
    return search_uid_set(client, "ALL", std::uint64_t{client.exists().value_or(0)});
}

contracts::ProviderResult<std::vector<std::uint32_t>> search_uid_set(ImapClient& client, std::string_view criteria,
                                                                    std::uint64_t matches) {
    // Messages that arrive while the command runs are announced before its answer; the slack covers a few more.
    constexpr std::uint64_t kArrivals = 10'000;
    const bool ranges = client.offers("ESEARCH");
    const std::string command = std::string(ranges ? "UID SEARCH RETURN (ALL) " : "UID SEARCH ") + std::string(criteria);
    auto search = client.run(command, std::nullopt, AnswerBounds::search(matches + kArrivals));
    if (!search) return std::unexpected(imap_error_to_provider(search.error()));
    return read_search(search->untagged, matches + kArrivals);
}

contracts::ProviderResult<std::vector<std::uint32_t>> search_uids(ImapClient& client,
                                                                  std::span<const std::uint32_t> uids) {
    std::vector<std::uint32_t> held;
    for (const std::string& set : compact_uid_sets(uids)) {
        auto found = search_uid_set(client, "UID " + set, uids.size());
        if (!found) return std::unexpected(found.error());
        held.insert(held.end(), found->begin(), found->end());
    }
    std::ranges::sort(held);
    held.erase(std::ranges::unique(held).begin(), held.end());
    return held;
}

AnswerBounds search_bounds(const ImapClient& client) {
    // Messages that arrive while the command runs are announced before its answer; the slack covers a few more.
    constexpr std::uint64_t kArrivals = 10'000;
    return AnswerBounds::search(std::uint64_t{client.exists().value_or(0)} + kArrivals);
}

}  // namespace quillpost::imap
