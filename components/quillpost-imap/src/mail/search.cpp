#include "mail/search.hpp"

#include <algorithm>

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
