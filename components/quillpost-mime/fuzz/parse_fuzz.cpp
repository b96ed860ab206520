// libFuzzer target: message reading must never crash, whatever the bytes. Every reader runs on the same input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quillpost/mime/file_names.hpp"
#include "quillpost/mime/message.hpp"

// Input that a reader refuses is a normal outcome, so errors are passed over and only a crash or
// the trap below counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillpost::mime;
    RawBytes raw(reinterpret_cast<const std::byte*>(data), size);
    auto parsed = parse_mime_message(raw, quillpost::contracts::RemoteRef{}, quillpost::contracts::MessageState{});
    if (parsed) {
        std::vector<std::string> ids;
        // Ids from the parser's own summary lead the other readers to parts that exist, which
        // random ids would seldom do.
        for (const auto& attachment : parsed->summary.attachments) ids.push_back(attachment.part_id);
        (void)list_mime_attachments(raw, ids, kMessageContentLimit);
        if (!ids.empty()) (void)read_mime_part(raw, ids.front());
    }
    (void)extract_calendar_attachments(raw);
    if (auto message = MimeMessage::parse(raw)) {
        ParsedMessage once = message->read(quillpost::contracts::RemoteRef{}, quillpost::contracts::MessageState{});
        for (const auto& attachment : once.summary.attachments) {
            // Applying part_file_name to a name already shown must give the same name back.
            if (attachment.filename &&
                part_file_name(*attachment.filename, attachment.mime_type) != *attachment.filename)
                __builtin_trap();  // a shown name that saving would change
        }
        (void)message->calendars();
    }
    // The second half serves as the header and the whole input as the message: 5 bytes give a
    // header of the last 3.
    if (size > 1) (void)is_gmail_api_received_header(raw.subspan(size / 2), raw);
    return 0;
}
