#include "mail/search.hpp"

#include <algorithm>

#include "mail/content.hpp"
#include "mail/folders.hpp"
#include "mail/mailbox.hpp"
#include "protocol/fetch.hpp"

namespace quillpost::imap {

SearchCommand text_search_command(std::string_view query) {
    std::string text(query);
    bool ascii = true;
    for (char& c : text) {
        // NUL cannot travel in a literal either.
        if (c == '\n' || c == '\r' || c == '"' || c == '\\' || c == '\0') c = ' ';
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) return SearchCommand{"UID SEARCH TEXT \"" + text + "\"", std::nullopt};
    return SearchCommand{"UID SEARCH CHARSET UTF-8 TEXT", std::move(text)};
}

contracts::ProviderResult<std::vector<contracts::RemoteRef>> imap_find_by_message_id(
    const ImapAccount& account, std::string_view message_id, const contracts::CancelToken& cancel) {
    std::vector<contracts::RemoteRef> found;
    const bool sendable = !message_id.empty() && std::ranges::all_of(message_id, [](char c) {
        return c > ' ' && c < 0x7f && c != '"' && c != '\\';
    });
    if (!sendable) return found;
    auto listed = imap_list_folders(account, cancel);
    if (!listed) return std::unexpected(listed.error());
    const std::string command = "UID SEARCH HEADER Message-ID \"" + std::string(message_id) + "\"";
    for (const auto& folder : *listed) {
        if (folder.is_shared || folder.is_virtual) continue;
        std::vector<std::string> hits;
        {
            auto selected = open_selected_folder(account, folder.remote.remote_id, cancel);
            // A folder gone since the listing holds nothing to find.
            if (!selected && selected.error().kind() == contracts::ProviderErrorKind::NotFound) continue;
            if (!selected) return std::unexpected(selected.error());
            ImapClient& client = selected->session.client();
            auto answer = client.run(command, std::nullopt, search_bounds(client));
            if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
            auto uids = read_search(answer->untagged);
            if (!uids) return std::unexpected(uids.error());
            for (std::uint32_t uid : *uids) {
                hits.push_back(message_ref(account, folder.remote.remote_id, selected->validity, uid).remote_id);
            }
        }
        if (hits.empty()) continue;
        auto summaries = imap_fetch_summaries(account, folder.remote, hits, cancel);
        if (!summaries) return std::unexpected(summaries.error());
        for (auto& summary : *summaries) {
            if (summary.message_id == message_id) found.push_back(std::move(summary.remote));
        }
    }
    return found;
}

contracts::ProviderResult<std::vector<contracts::RemoteRef>> imap_search_messages(
    const ImapAccount& account, const contracts::SearchRequest& request, const contracts::CancelToken& cancel) {
    std::vector<std::string> folders = request.folders;
    if (folders.empty()) {
        auto listed = imap_list_folders(account, cancel);
        if (!listed) return std::unexpected(listed.error());
        for (auto& folder : *listed) folders.push_back(std::move(folder.remote.remote_id));
    }
    const SearchCommand command = text_search_command(request.query);
    const std::uint64_t wanted = std::uint64_t{request.offset} + request.limit;
    std::vector<contracts::RemoteRef> matches;
    for (const auto& mailbox : folders) {
        auto selected = open_selected_folder(account, mailbox, cancel);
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
        if (matches.size() >= wanted) break;
    }
    const std::size_t skip = std::min<std::size_t>(request.offset, matches.size());
    const std::size_t keep = std::min<std::size_t>(request.limit, matches.size() - skip);
    return std::vector<contracts::RemoteRef>(matches.begin() + static_cast<std::ptrdiff_t>(skip),
                                             matches.begin() + static_cast<std::ptrdiff_t>(skip + keep));
}

}  // namespace quillpost::imap
