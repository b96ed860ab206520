// Directory search: ResolveNames over the organisation's directory and the mailbox's contacts. No match and
// several matches are ordinary answers, not failures.

#include "ews_provider.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "session.hpp"
#include "xml.hpp"

namespace quillpost::ews {
namespace {

// Strips white space from the front until nothing is left or something else stands there; an empty
// query is blank too. With " a" the first pass removes the space, the second finds length 0 and
// gives false.
bool is_blank(std::string_view text) {
    while (!text.empty()) {
        const auto length = contracts::text::leading_white_space_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// Accepts a null element. A missing child and a child without text both give an empty string.
std::string text_of(const EwsElement* element, std::string_view name) {
    const auto* found = element ? xml_find_child(*element, name) : nullptr;
    return found ? found->text : std::string();
}

}  // namespace

// The pointers must not be null. The limit counts resolutions, not entries: with a limit of 3 and
// no mailbox in the second, two entries come back.
std::vector<contracts::DirectoryEntry> ews_directory_entries(std::span<const EwsElement* const> resolutions,
                                                             std::uint32_t limit) {
    std::vector<contracts::DirectoryEntry> out;
    for (std::size_t i = 0; i < resolutions.size() && i < limit; ++i) {
        const auto* mailbox = xml_find_child(*resolutions[i], "Mailbox");
        if (!mailbox) continue;
        contracts::DirectoryEntry entry;
        entry.display_name = text_of(mailbox, "Name");
        entry.emails.push_back(text_of(mailbox, "EmailAddress"));
        if (const auto* contact = xml_find_child(*resolutions[i], "Contact")) {
            if (const auto* phones = xml_find_child(*contact, "PhoneNumbers"))
                for (const auto& phone : phones->children) entry.phones.push_back(phone.text);
            entry.org = text_of(contact, "CompanyName");
        }
        out.push_back(std::move(entry));
    }
    return out;
}

contracts::ProviderResult<std::vector<contracts::DirectoryEntry>> EwsProvider::directory_search(
    std::string_view query, std::uint32_t limit, const contracts::CancelToken& cancel) {
    // Answered before the connection is read, so a blank query succeeds even while signed out.
    if (is_blank(query)) return std::vector<contracts::DirectoryEntry>{};
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    // The limit is not part of the request; it is applied to the answer below.
    const std::string body =
        "<m:ResolveNames ReturnFullContactData=\"true\" SearchScope=\"ActiveDirectoryContacts\"><m:UnresolvedEntry>" +
        xml_escape(query) + "</m:UnresolvedEntry></m:ResolveNames>";
    auto message = ews_call((*connection)->transport, "ResolveNames", body, cancel);
    if (!message) {
        // An empty result arrives as a protocol error and is recognised only by the code within
        // its message text, so that text must keep the code.
        if (message.error().kind() == contracts::ProviderErrorKind::Protocol &&
            contracts::provider_error_message(message.error()).find("ErrorNameResolutionNoResults") !=
                std::string::npos)
            return std::vector<contracts::DirectoryEntry>{};
        return std::unexpected(message.error());
    }
    // These point into the tree held by message, which must outlive the conversion.
    const auto resolutions = xml_find_descendants(*message, "Resolution");
    return ews_directory_entries(resolutions, limit);
}

}  // namespace quillpost::ews
