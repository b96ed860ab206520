// Gmail resources read into folders and summaries, label names, and the strict base64url of raw messages.

#include <gtest/gtest.h>

#include "labels.hpp"
#include "message_fetch.hpp"
#include "gmail_provider.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "readers.hpp"
#include "support/test_tokens.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;

// Calls value() without a check, so a malformed literal throws and ends the test there instead of
// handing a half-read value to the reader.
JsonValue readers_json(std::string_view text) { return contracts::json::parse_json_value(text).value(); }

// A provider that never reaches a server: the readers need only its account and its label-name cache.
std::shared_ptr<GmailProvider> offline_provider() {
    // The endpoint is loopback port 1, so a reader that tried to make a request would fail on this
    // machine instead of reaching Gmail. Account id 3 comes back in the RemoteRef that the label
    // test expects.
    GoogleTransportOptions options;
    options.endpoints.gmail = "https://127.0.0.1:1";
    auto transport = GoogleTransport::create(std::make_shared<test_support::TestTokenSource>(), options);
    return std::make_shared<GmailProvider>(contracts::LocalId(3), std::move(*transport),
                                           std::make_shared<test_support::MemoryStateStore>(), true);
}

const ProviderError kReadersIncomplete = ProviderError::Protocol{"Incomplete Google response"};

// A system label takes its name and role from its id, so the server's "whatever" still becomes
// "Inbox". A user label keeps its slash as plain text: "Work/Projects" is the full path, with no
// parent folder and no role.
TEST(GmailReaders, LabelsAreFlatFoldersAndSystemLabelsGetTheirRoles) {
    auto provider = offline_provider();
    auto inbox = gmail_read_label(*provider, readers_json(R"({"id":"INBOX","name":"whatever"})"));
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->name, "Inbox");
    EXPECT_EQ(inbox->role, contracts::FolderRole::Inbox);
    auto user = gmail_read_label(*provider, readers_json(R"({"id":"Label_7","name":"Work/Projects"})"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->full_path, "Work/Projects");
    EXPECT_FALSE(user->parent);
    EXPECT_FALSE(user->role);
    EXPECT_EQ(user->remote, contracts::RemoteRef(contracts::LocalId(3), "Label_7", std::nullopt));
    // In turn: no name, an empty id, no id, an array in place of an object, and an empty name. A
    // user label needs both id and name to be non-empty.
    for (const auto* text : {R"({"id":"Label_7"})", R"({"id":""})", R"({"name":"x"})", R"([1])", R"({"id":"L","name":""})"}) {
        EXPECT_EQ(gmail_read_label(*provider, readers_json(text)).error(), kReadersIncomplete) << text;
    }
    // INBOX and IMPORTANT carry no name here and are still accepted, because their ids are enough.
    // Three of the six entries remain and IMPORTANT is the second, so labels that are not folders
    // are dropped without failing the whole list.
    auto folders = gmail_label_folders(
        *provider, *readers_json(R"([{"id":"INBOX"},{"id":"UNREAD"},{"id":"CATEGORY_SOCIAL"},{"id":"IMPORTANT"},
                              {"id":"CHAT","name":"CHAT","type":"system"},{"id":"Label_1","name":"Mine"}])")
                        .if_array());
    ASSERT_TRUE(folders);
    ASSERT_EQ(folders->size(), 3u);
    EXPECT_EQ((*folders)[1].role, contracts::FolderRole::Important);
}

// Follows one metadata message through date, headers, labels and parts, then checks how dates
// before 1970 and malformed fields are handled.
TEST(GmailReaders, MetadataMessagesBecomeSummaries) {
    auto provider = offline_provider();
    // Fills the label-name cache before any message is read, since keywords come from these names.
    // Label_3, used below, is left out on purpose to show what an unknown label does.
    ASSERT_TRUE(provider->labels().replace({{"Label_9", "Quillpost/Answered"}, {"Label_2", "Clients"}}));
    // The fixed part ends with a comma, so extra must hold at least one member, written without
    // braces. Two refused cases below repeat sizeEstimate and count on the later member replacing
    // 120.
    const auto message = [](std::string_view extra) {
        return readers_json(std::string(R"({"id":"m1","threadId":"t1","sizeEstimate":120,"snippet":"Hi",)") +
                     std::string(extra) + "}");
    };
    auto summary = gmail_read_message(
        *provider,
        message(R"("internalDate":"1500","labelIds":["INBOX","UNREAD","Label_9","Label_9","Label_3"],
                   "payload":{"headers":[{"name":"Subject","value":"Line\r\nbreak"},{"name":"From","value":"a@b.example"}],
                              "parts":[{"filename":""},{"parts":[{"filename":"x.pdf"}]}]})"),
        gmail_remote_ref(*provider, "INBOX"));
    ASSERT_TRUE(summary) << contracts::provider_error_message(summary.error());
    // internalDate is text holding milliseconds: "1500" is 1 second and 500,000,000 nanoseconds.
    EXPECT_EQ(summary->received_at, contracts::DateTime::from_unix(1, 500'000'000));
    // CR and LF each turn into one space, hence two spaces; a subject never carries a line break
    // into the summary.
    EXPECT_EQ(summary->subject, "Line  break");
    // Label_9 is listed twice and gives its keyword twice, so repeats are kept. The system labels
    // and the uncached Label_3 add nothing.
    EXPECT_EQ(summary->keywords, (std::vector<std::string>{"Quillpost/Answered", "Quillpost/Answered"}));
    // Seen is the absence of UNREAD, while answered comes from the cached name
    // "Quillpost/Answered".
    EXPECT_FALSE(summary->flags.seen);
    EXPECT_TRUE(summary->flags.answered);
    // The part with an empty filename does not count as an attachment; x.pdf sits one level
    // deeper, so nested parts have to be searched too.
    EXPECT_TRUE(summary->has_attachments);
    EXPECT_EQ(summary->size, 120u);
    EXPECT_EQ(summary->thread_id, "t1");
    EXPECT_EQ(summary->folder.remote_id, "INBOX");

    // One millisecond before the epoch must round down: second -1 plus 999,000,000 nanoseconds,
    // not second 0 with a negative remainder. With no labelIds at all, the message counts as seen
    // and has no keywords.
    auto before_epoch = gmail_read_message(*provider, message(R"("internalDate":"-1","payload":{"headers":[{"name":"Subject","value":"old"}]})"), gmail_remote_ref(*provider, "X"));
    ASSERT_TRUE(before_epoch) << contracts::provider_error_message(before_epoch.error());
    EXPECT_EQ(before_epoch->received_at, contracts::DateTime::from_unix(-1, 999'000'000));
    EXPECT_TRUE(before_epoch->flags.seen);
    EXPECT_TRUE(before_epoch->keywords.empty());

    // The date must be a string of digits that fits the range: a JSON number, a trailing letter
    // and a 20-digit value beyond 64 bits are all refused. A header name may not contain a colon
    // and a value may not contain NUL, while a missing name is reported as an incomplete response
    // instead of a bad header.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"("internalDate":1500)", "Invalid Gmail received date"},
        {R"("internalDate":"15x")", "Invalid Gmail received date"},
        {R"("internalDate":"99999999999999999999")", "Invalid Gmail received date"},
        {R"("internalDate":"1","payload":{"headers":[{"name":"Bad:Name","value":"v"}]})", "Invalid Gmail message header"},
        {R"("internalDate":"1","payload":{"headers":[{"value":"v"}]})", "Incomplete Google response"},
        {R"("internalDate":"1","payload":{"headers":[{"name":"X","value":"a\u0000b"}]})", "Invalid Gmail message header"},
        {R"("internalDate":"1","payload":{"headers":[{"name":"Subject"}]},"sizeEstimate":12.5)", "Missing Gmail size estimate"},
        {R"("internalDate":"1","payload":{"headers":[{"name":"Subject"}]},"sizeEstimate":-1)", "Missing Gmail size estimate"},
    };
    for (const auto& [extra, text] : refused) {
        auto read = gmail_read_message(*provider, message(extra), gmail_remote_ref(*provider, "INBOX"));
        ASSERT_FALSE(read) << extra;
        EXPECT_EQ(read.error(), ProviderError(ProviderError::Protocol{contracts::UserText(text)})) << extra;
    }
}

// "quillpost:any" accepts the trashed message, while "quillpost:all" leaves out trash and spam.
// TRASH also hides a message from its user labels: with Label_1 and TRASH together it belongs to
// TRASH and not to Label_1.
TEST(GmailReaders, FolderMembershipByLabels) {
    const auto labelled = readers_json(R"({"labelIds":["INBOX","Label_1"]})");
    const auto trashed = readers_json(R"({"labelIds":["Label_1","TRASH"]})");
    const auto spam = readers_json(R"({"labelIds":["SPAM"]})");
    const std::vector<std::tuple<const JsonValue*, std::string, bool>> cases = {
        {&labelled, "quillpost:any", true}, {&trashed, "quillpost:any", true}, {&labelled, "quillpost:all", true},
        {&trashed, "quillpost:all", false}, {&spam, "quillpost:all", false},   {&labelled, "Label_1", true},
        {&trashed, "Label_1", false},       {&trashed, "TRASH", true},         {&spam, "SPAM", true},
        {&labelled, "SPAM", false},
    };
    for (const auto& [message, folder, expected] : cases) {
        EXPECT_EQ(gmail_message_has_label(*message, folder), expected) << folder;
    }
}

TEST(GmailLabelNames, LengthBlanknessAndControls) {
    // 225 letters pass and 226 do not. Spaces around a word are accepted, but a name of blanks
    // alone is not, including the no-break space C2 A0. C2 85 is a control character; its literal
    // is split because the hex escape would otherwise take in the letter b. FF is not valid UTF-8.
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string(225, 'a'), true},  {std::string(226, 'a'), false}, {"  Work  ", true},
        {"   ", false},                 {"", false},                     {"a\tb", false},
        {"a\xc2\x85" "b", false},       {"\xc2\xa0", false},             {"Caf\xc3\xa9", true},
        {"bad\xff", false},
    };
    for (const auto& [name, accepted] : cases) EXPECT_EQ(check_gmail_label_name(name).has_value(), accepted) << name;
}

TEST(GmailRawEncoding, Base64urlIsReadAsMailReadersReadIt) {
    // The bits of FF EF split into 111111, 111110 and 1111 filled up with 00, which are 63, 62 and
    // 60: "_", "-" and "8". In "_-9" the last digit is 61, whose extra low bit is thrown away, so
    // the same two bytes come back.
    const std::string bytes("\xff\xef", 2);
    EXPECT_EQ(gmail_encode_base64url(bytes), "_-8");
    // As written, padded, broken into lines, with stray bits or the standard alphabet: each keeps both bytes.
    for (const auto* encoded : {"_-8", "_-8=", "_-\r\n8", "_-9", "/+8", " _-8\n"})
        EXPECT_EQ(gmail_decode_base64url(encoded), bytes) << encoded;
    // Empty input is a valid empty message, unlike the inputs below, which yield no value: "A" has
    // only six bits, "==" is padding alone and "*" is in neither alphabet.
    EXPECT_EQ(gmail_decode_base64url(""), "");
    for (const auto* none : {"A", "==", "*"}) EXPECT_FALSE(gmail_decode_base64url(none)) << none;
}

TEST(GmailJsonHelpers, PairsAndCalendarWrapping) {
    // The quote is escaped, so the pair stays a valid JSON array whatever its strings contain, and
    // two different pairs cannot give the same text.
    EXPECT_EQ(json_string_pair("a\"b", "c"), R"(["a\"b","c"])");
    EXPECT_EQ(wrap_in_vcalendar({}, "VTODO"),
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Google//EN\r\nBEGIN:VTODO\r\nEND:VTODO\r\n"
              "END:VCALENDAR\r\n");
    // The key is compared with its letter case, and an object without a key counts as foreign.
    EXPECT_FALSE(is_foreign_client_data(readers_json(R"({"key":"quillpost.uid"})")));
    EXPECT_TRUE(is_foreign_client_data(readers_json(R"({"key":"Quillpost.UID"})")));
    EXPECT_TRUE(is_foreign_client_data(readers_json(R"({"value":"x"})")));
}

}  // namespace
}  // namespace quillpost::gmail
