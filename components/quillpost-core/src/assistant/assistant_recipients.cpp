/*
 * Finds the mailbox meant by a typed name or address and decides whether it is certain enough to
 * use without asking. A complete address is accepted directly; other terms are scored against
 * contacts and recent senders, and against the account's directory only if those give nothing. The
 * matches are merged by address and ranked, and one is selected automatically only when it is the
 * sole match and an exact one. confirm_recipient_address later repeats the same lookup to see
 * whether it still leads to the planned address.
 */
#include "assistant/assistant_recipients.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "quillpost/ai/assistant_text.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "assistant/assistant_storage.hpp"
#include "quillpost/core/directory.hpp"
#include "writing/writing.hpp"

namespace quillpost::core {

using contracts::AssistantRecipientCandidate;
using contracts::AssistantRecipientResolution;
using contracts::AssistantRecipientSource;
using contracts::CoreError;
namespace text = contracts::text;

namespace {

// The result points into the caller's text, so that text has to outlive it.
std::string_view trim(std::string_view value) {
    while (std::size_t n = text::leading_white_space_length(value)) value.remove_prefix(n);
    while (std::size_t n = text::trailing_white_space_length(value)) value.remove_suffix(n);
    return value;
}

// Decoding moves pos past each valid character. A byte that is not valid UTF-8 must be stepped
// over by hand, or the loop would never end; it does not count as a control character itself.
bool has_control_character(std::string_view value) {
    for (std::size_t pos = 0; pos < value.size();) {
        const auto cp = text::decode_utf8(value, pos);
        if (!cp) {
            ++pos;
            continue;
        }
        if (text::is_control(*cp)) return true;
    }
    return false;
}

// Keyed by the lower-cased address: one candidate per mailbox, the best-scoring source kept and, on a tie, the
// source met first (contacts come before recent mail, both before the directory).
using CandidateMap = std::map<std::string, AssistantRecipientCandidate>;

// Entries without an @ are dropped. A better score replaces the whole candidate, with its name,
// source and ids: after a contact with score 50, the same address with 50 changes nothing, while
// 60 takes its place.
void add_recipient_candidate(CandidateMap& map, AssistantRecipientCandidate candidate) {
    std::string key = lower_case(candidate.email);
    if (key.find('@') == std::string::npos) return;
    auto found = map.find(key);
    if (found == map.end()) {
        map.emplace(std::move(key), std::move(candidate));
    } else if (candidate.score > found->second.score) {
        found->second = std::move(candidate);
    }
}

AssistantRecipientResolution ranked(std::string term, CandidateMap map, bool used_directory) {
    AssistantRecipientResolution out;
    out.term = std::move(term);
    out.used_directory = used_directory;
    for (auto& [key, candidate] : map) out.candidates.push_back(std::move(candidate));
    // Best score first, then name, then address, so equal scores always come out in the same
    // order. Sorting has to precede the cut below, which would otherwise drop better matches.
    std::stable_sort(out.candidates.begin(), out.candidates.end(), [](const auto& a, const auto& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.name != b.name) return a.name < b.name;
        return a.email < b.email;
    });
    if (out.candidates.size() > kMaxRecipientCandidates) out.candidates.resize(kMaxRecipientCandidates);
    // Two exact matches are as undecided as a single weak one, so both cases leave the selection
    // empty for the user.
    if (out.candidates.size() == 1 && out.candidates.front().score == kRecipientExactMatch) out.auto_selected = 0;
    return out;
}

}  // namespace

// Returns an error for an unusable term or a failed local lookup. A term that simply matches
// nothing is a success with an empty candidate list.
contracts::runtime::Awaitable<std::expected<AssistantRecipientResolution, CoreError>> resolve_assistant_recipient(
    Core core, std::optional<contracts::LocalId> account, std::string term) {
    const std::string trimmed(trim(term));
    // The limits count bytes after trimming, not characters: a single é in UTF-8 already counts as
    // two.
    if (trimmed.size() < kMinRecipientTermBytes || trimmed.size() > kMaxRecipientTermBytes ||
        has_control_character(trimmed)) {
        co_return std::unexpected(contracts::protocol_core_error(ai::texts::kEnterRecipient));
    }
    // A complete address needs no lookup. It becomes the only candidate, serves as its own display
    // name and is selected at once.
    if (ai::is_valid_mail_address(trimmed)) {
        AssistantRecipientResolution out;
        out.term = trimmed;
        out.candidates.push_back(AssistantRecipientCandidate{trimmed, trimmed, AssistantRecipientSource::ExplicitAddress,
                                                             account, std::nullopt, kExplicitAddressScore});
        out.auto_selected = 0;
        co_return out;
    }

    auto lookup = lookup_recipient_candidates(core, trimmed);
    auto sources = co_await std::move(lookup);
    if (!sources) co_return std::unexpected(std::move(sources.error()));

    CandidateMap map;
    for (const auto& contact : sources->contacts) {
        // Each address is scored by itself, so a contact with two matching addresses gives two
        // candidates and is not selected automatically.
        for (const auto& address : contact.emails) {
            const auto score = score_recipient_match(trimmed, contact.display_name, contact.org, address.value);
            if (score == 0) continue;
            add_recipient_candidate(map, {contact.display_name, address.value, AssistantRecipientSource::Contact,
                                          contact.remote.account_id, contact.id, score});
        }
    }
    for (const auto& sender : sources->recent_senders) {
        // A sender without a name is shown by address, so the user never sees an empty entry.
        const std::string& shown = sender.name && !sender.name->empty() ? *sender.name : sender.email;
        const auto score = score_recipient_match(trimmed, shown, "", sender.email);
        if (score == 0) continue;
        add_recipient_candidate(map, {shown, sender.email, AssistantRecipientSource::RecentMail, std::nullopt,
                                      std::nullopt, score});
    }

    bool used_directory = false;
    // The directory is a fallback, asked only when nothing matched locally and an account is
    // known. used_directory records that it answered, even if none of its entries matched.
    if (map.empty() && account) {
        auto searching = search_directory(core, *account, trimmed);
        auto entries = co_await std::move(searching);
        // A directory that cannot be asked leaves the user to type the address; it is no failure of the lookup.
        if (entries) {
            used_directory = true;
            for (const auto& entry : *entries) {
                for (const auto& email : entry.emails) {
                    const auto score =
                        score_recipient_match(trimmed, entry.display_name, entry.org.value_or(""), email);
                    if (score == 0) continue;
                    add_recipient_candidate(map, {entry.display_name, email, AssistantRecipientSource::Directory,
                                                  account, std::nullopt, score});
                }
            }
        }
    }
    co_return ranked(trimmed, std::move(map), used_directory);
}

// Gives the address to use, or an empty value when the planned one is missing or no longer
// certain; an error means only that the lookup itself failed. With approve_once the address is
// returned without a new lookup.
contracts::runtime::Awaitable<std::expected<std::optional<std::string>, CoreError>> confirm_recipient_address(
    Core core, std::optional<contracts::LocalId> account, AssistantRecipientResolution resolution,
    std::optional<std::string> chosen_address, bool approve_once) {
    const std::optional<AssistantRecipientResolution> planned = resolution;
    auto address = ai::resolved_recipient_address(planned, chosen_address);
    if (!address) co_return std::nullopt;
    if (approve_once) co_return address;
    auto lookup = resolve_assistant_recipient(core, account, resolution.term);
    auto fresh = co_await std::move(lookup);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    // The index is checked against the list before it is used. A name that has since gained a
    // second match has no selection any more and is not confirmed.
    if (!fresh->auto_selected || *fresh->auto_selected >= fresh->candidates.size()) co_return std::nullopt;
    const std::string& now = fresh->candidates[static_cast<std::size_t>(*fresh->auto_selected)].email;
    // A difference in ASCII letter case alone still counts as the same address, and the spelling
    // just found is the one returned.
    if (now.size() != address->size() || !text::iequals_ascii(now, *address)) co_return std::nullopt;
    co_return now;
}

}  // namespace quillpost::core
