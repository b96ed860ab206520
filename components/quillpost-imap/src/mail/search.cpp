/*
 * Finds messages by asking the server with UID SEARCH, either by Message-ID or by free text. The
 * lookups by Message-ID treat the server's hits as candidates: hits are collected as encoded
 * references, their summaries are fetched, and those whose Message-ID equals the one asked for are
 * kept. The text search takes the server's hits as they come and cuts the requested page out of
 * them. Folders are visited one after another, and an error from the server ends the whole call
 * without partial results.
 */
#include "mail/search.hpp"

#include <algorithm>

#include "mail/content.hpp"
#include "mail/folders.hpp"
#include "mail/mailbox.hpp"
#include "protocol/fetch.hpp"

namespace quillpost::imap {

// The head is the whole command, not just its arguments. A query of a"b is sent as UID SEARCH TEXT
// "a b", and one holding é goes out as a literal.
SearchCommand text_search_command(std::string_view query) {
    std::string text(query);
    bool ascii = true;
    for (char& c : text) {
        // NUL cannot travel in a literal either.
        if (c == '\n' || c == '\r' || c == '"' || c == '\\' || c == '\0') c = ' ';
        // The cast matters where char is signed: a byte such as 0xC3 would be negative there and
        // pass as ASCII.
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) return SearchCommand{"UID SEARCH TEXT \"" + text + "\"", std::nullopt};
    return SearchCommand{"UID SEARCH CHARSET UTF-8 TEXT", std::move(text)};
}

namespace {

// Refuses spaces, control characters and non-ASCII bytes as well as quotes and backslashes, so the
// callers can put the id between quotes without escaping. A byte of 0x80 or more fails one of the
// two bounds whether char is signed or not.
bool sendable_message_id(std::string_view id) {
    return !id.empty() && std::ranges::all_of(id, [](char c) { return c > ' ' && c < 0x7f && c != '"' && c != '\\'; });
}

}  // namespace

contracts::ProviderResult<std::vector<contracts::RemoteRef>> imap_find_in_folder_by_message_id(
    const ImapAccount& account, const contracts::RemoteRef& folder, std::string_view message_id,
    const contracts::CancelToken& cancel) {
    std::vector<contracts::RemoteRef> found;
    if (!sendable_message_id(message_id)) return found;
    std::vector<std::string> hits;
    {
        // The selection lives only inside this block. The hits leave it as encoded references that
        // carry the UIDVALIDITY, so they still name their messages once it is closed.
        auto selected = open_selected_folder(account, folder.remote_id, cancel);
        if (!selected && selected.error().kind() == contracts::ProviderErrorKind::NotFound) return found;
        if (!selected) return std::unexpected(selected.error());
        ImapClient& client = selected->session.client();
        auto answer = client.run("UID SEARCH HEADER Message-ID \"" + std::string(message_id) + "\"", std::nullopt,
                                 search_bounds(client));
        if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
        auto uids = read_search(answer->untagged);
        if (!uids) return std::unexpected(uids.error());
        for (std::uint32_t uid : *uids) {
            hits.push_back(message_ref(account, folder.remote_id, selected->validity, uid).remote_id);
        }
    }
    if (hits.empty()) return found;
    auto summaries = imap_fetch_summaries(account, folder, hits, cancel);
    if (!summaries) return std::unexpected(summaries.error());
    for (auto& summary : *summaries) {
        if (summary.message_id == message_id) found.push_back(std::move(summary.remote));
    }
    return found;
}

contracts::ProviderResult<std::vector<contracts::RemoteRef>> imap_find_by_message_id(
    const ImapAccount& account, std::string_view message_id, const contracts::CancelToken& cancel) {
    const std::vector<std::string> one{std::string(message_id)};
    auto found = imap_find_by_message_ids(account, one, cancel);
    if (!found) return std::unexpected(found.error());
    // There is one list for each id asked, even an id that cannot be sent, so front() exists.
    return std::move(found->front());
}

contracts::ProviderResult<std::vector<std::vector<contracts::RemoteRef>>> imap_find_by_message_ids(
    const ImapAccount& account, std::span<const std::string> message_ids, const contracts::CancelToken& cancel) {
    // Sized before anything is skipped, so an id that is not sent keeps its place with an empty
    // list.
    std::vector<std::vector<contracts::RemoteRef>> found(message_ids.size());
    std::vector<std::size_t> asked;  // the ids a server can be sent, by their place in `message_ids`
    for (std::size_t i = 0; i < message_ids.size(); ++i) {
        if (sendable_message_id(message_ids[i])) asked.push_back(i);
    }
    if (asked.empty()) return found;
    auto listed = imap_list_folders(account, cancel);
    if (!listed) return std::unexpected(listed.error());
    // One SEARCH per folder for a batch of ids: "OR HEADER Message-ID a OR HEADER Message-ID b HEADER Message-ID c".
    constexpr std::size_t kIdsPerSearch = 50;
    std::vector<std::string> commands;
    // With 120 ids to send, the batches are 0 to 49, 50 to 99 and 100 to 119, built once and run
    // in each folder.
    for (std::size_t start = 0; start < asked.size(); start += kIdsPerSearch) {
        const std::size_t end = std::min(asked.size(), start + kIdsPerSearch);
        std::string criteria;
        for (std::size_t k = start; k < end; ++k) {
            const std::string one = "HEADER Message-ID \"" + message_ids[asked[k]] + "\"";
            // OR takes exactly two keys, so the last id of a batch goes without one; a batch of
            // one has no OR at all.
            criteria += k + 1 < end ? "OR " + one + " " : one;
        }
        commands.push_back("UID SEARCH " + criteria);
    }
    for (const auto& folder : *listed) {
        if (folder.is_shared || folder.is_virtual) continue;
        std::vector<std::string> hits;
        {
            auto selected = open_selected_folder(account, folder.remote.remote_id, cancel);
            // A folder gone since the listing holds nothing to find.
            if (!selected && selected.error().kind() == contracts::ProviderErrorKind::NotFound) continue;
            if (!selected) return std::unexpected(selected.error());
            ImapClient& client = selected->session.client();
            for (const auto& command : commands) {
                auto answer = client.run(command, std::nullopt, search_bounds(client));
                if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
                auto uids = read_search(answer->untagged);
                if (!uids) return std::unexpected(uids.error());
                for (std::uint32_t uid : *uids) {
                    hits.push_back(message_ref(account, folder.remote.remote_id, selected->validity, uid).remote_id);
                }
            }
        }
        if (hits.empty()) continue;
        auto summaries = imap_fetch_summaries(account, folder.remote, hits, cancel);
        if (!summaries) return std::unexpected(summaries.error());
        for (auto& summary : *summaries) {
            // A combined search does not tell which id a hit belongs to, so each summary is
            // compared with every id sent. An id asked twice fills both lists, which is why the
            // reference is copied, not moved.
            for (std::size_t i : asked) {
                if (summary.message_id == message_ids[i]) found[i].push_back(summary.remote);
            }
        }
    }
    return found;
}

contracts::ProviderResult<std::vector<contracts::RemoteRef>> imap_search_messages(
    const ImapAccount& account, const contracts::SearchRequest& request, const contracts::CancelToken& cancel) {
    std::vector<std::string> folders = request.folders;
    // No folders named means all that the listing returns, in its order.
    if (folders.empty()) {
        auto listed = imap_list_folders(account, cancel);
        if (!listed) return std::unexpected(listed.error());
        for (auto& folder : *listed) folders.push_back(std::move(folder.remote.remote_id));
    }
    const SearchCommand command = text_search_command(request.query);
    // Widened before adding, so that a large offset plus the limit does not wrap at 32 bits.
    const std::uint64_t wanted = std::uint64_t{request.offset} + request.limit;
    std::vector<contracts::RemoteRef> matches;
    for (const auto& mailbox : folders) {
        auto selected = open_selected_folder(account, mailbox, cancel);
        // Unlike in the lookups by Message-ID, a folder that is not found fails the search.
        if (!selected) return std::unexpected(selected.error());
        ImapClient& client = selected->session.client();
        const AnswerBounds bounds = search_bounds(client);
        auto answer = command.literal ? client.run_with_literal(command.head, *command.literal, {}, std::nullopt, bounds)
                                      : client.run(command.head, std::nullopt, bounds);
        if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
        auto uids = read_search(answer->untagged);
        if (!uids) return std::unexpected(uids.error());
        std::ranges::reverse(*uids);  // largest first
        for (std::uint32_t uid : *uids) matches.push_back(message_ref(account, mailbox, selected->validity, uid));
        // Checked after a whole folder, so there may be more matches than wanted. Later folders
        // cannot change this page, since their matches would come after it.
        if (matches.size() >= wanted) break;
    }
    // With offset 40, limit 20 and 50 matches, 40 are skipped and 10 kept. An offset past the end
    // is capped at the number of matches, so the subtraction below cannot wrap and the page is
    // empty.
    const std::size_t skip = std::min<std::size_t>(request.offset, matches.size());
    const std::size_t keep = std::min<std::size_t>(request.limit, matches.size() - skip);
    return std::vector<contracts::RemoteRef>(matches.begin() + static_cast<std::ptrdiff_t>(skip),
                                             matches.begin() + static_cast<std::ptrdiff_t>(skip + keep));
}

}  // namespace quillpost::imap
