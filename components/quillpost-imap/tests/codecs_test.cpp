// The provider's text forms: endpoint settings, message references, folder names, checkpoints, FETCH items.

#include <gtest/gtest.h>

#include "mail/checkpoint.hpp"
#include "mail/folder_names.hpp"
#include "mail/folders.hpp"
#include "mail/mailbox.hpp"
#include "mail/placement.hpp"
#include "mail/server_placement.hpp"
#include "folder_actions/move_plan.hpp"
#include "mail/import.hpp"
#include "mail/sync_round.hpp"
#include "protocol/fetch.hpp"
#include "connection/mail_settings.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace codecs_test {

using contracts::ProviderError;

// The kind stays Imap even for the POP3 and SMTP cases. Which entries are read depends on the role
// passed to mail_connection_settings, not on this field.
contracts::AccountSettings with_endpoints(std::map<std::string, std::string> endpoints) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.endpoints = std::move(endpoints);
    return settings;
}

MailEndpoint endpoint(std::string host, std::uint16_t port, MailSecurity security) {
    return {std::move(host), port, security};
}

TEST(ImapMailSettings, HostEntriesGiveTheirCandidates) {
    using enum MailSecurity;
    struct Case {
        std::string role;
        std::string value;
        std::vector<MailEndpoint> expected;
    };
    // The order of the candidates is part of the expectation: implicit TLS, then STARTTLS, then
    // plain. SMTP has four because STARTTLS is offered on 587 and on 25. A port in the entry
    // replaces the default ones, so "mail.example.org:2525" leaves three, while a colon with
    // nothing after it counts as no port. Brackets around an IPv6 address are taken off, and names
    // are trimmed and put in lower case.
    const std::vector<Case> cases{
        {"imap", "mail.example.org",
         {endpoint("mail.example.org", 993, ImplicitTls), endpoint("mail.example.org", 143, StartTls),
          endpoint("mail.example.org", 143, Plain)}},
        {"smtp", "mail.example.org",
         {endpoint("mail.example.org", 465, ImplicitTls), endpoint("mail.example.org", 587, StartTls),
          endpoint("mail.example.org", 25, StartTls), endpoint("mail.example.org", 25, Plain)}},
        {"pop3", "  Mail.Example.org  ",
         {endpoint("mail.example.org", 995, ImplicitTls), endpoint("mail.example.org", 110, StartTls),
          endpoint("mail.example.org", 110, Plain)}},
        {"imap", "mail.example.org:1993",
         {endpoint("mail.example.org", 1993, ImplicitTls), endpoint("mail.example.org", 1993, StartTls),
          endpoint("mail.example.org", 1993, Plain)}},
        {"smtp", "mail.example.org:2525",
         {endpoint("mail.example.org", 2525, ImplicitTls), endpoint("mail.example.org", 2525, StartTls),
          endpoint("mail.example.org", 2525, Plain)}},
        {"imap", "mail.example.org:",
         {endpoint("mail.example.org", 993, ImplicitTls), endpoint("mail.example.org", 143, StartTls),
          endpoint("mail.example.org", 143, Plain)}},
        {"imap", "[2001:db8::1]",
         {endpoint("2001:db8::1", 993, ImplicitTls), endpoint("2001:db8::1", 143, StartTls),
          endpoint("2001:db8::1", 143, Plain)}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.value);
        // Both entries are present, and the URL has a scheme that would be refused if it were
        // read. Success shows that the host entry wins outright.
        auto settings = mail_connection_settings(with_endpoints({{test.role + "_host", test.value},
                                                                 {test.role + "_url", "ignored://"}}),
                                                 test.role);
        ASSERT_TRUE(settings.has_value()) << contracts::provider_error_message(settings.error());
        EXPECT_EQ(settings->endpoints, test.expected);
        // A plain candidate in the list doesn't by itself permit an unencrypted connection; the
        // flag has to come from the settings.
        EXPECT_FALSE(settings->allow_unencrypted);
    }
}

TEST(ImapMailSettings, RefusesWhatIsNotAServerName) {
    // Each row pins the message as well as the refusal. A missing entry and an empty one get
    // different texts, and so do port 0 and port 70000, so changing the order of the checks can
    // change what the user reads.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string_view>> cases{
        {{}, texts::kEnterBothHostnames},
        {{{"imap_host", ""}}, texts::kEnterOnlyHostname},
        {{{"imap_host", "mail example.org"}}, texts::kEnterOnlyHostname},
        {{{"imap_host", "mail.example.org/x"}}, texts::kEnterOnlyHostname},
        {{{"imap_host", "alice@mail.example.org"}}, texts::kEnterOnlyHostname},
        {{{"imap_host", "mail\texample.org"}}, texts::kEnterValidHostname},
        {{{"imap_host", "mail.example.org:0"}}, texts::kHostnameWithoutPath},
        {{{"imap_host", "mail.example.org:70000"}}, texts::kEnterValidHostname},
        {{{"imap_url", "imaps://mail.example.org/INBOX"}}, texts::kHostnameWithoutPath},
        {{{"imap_url", "imaps://alice@mail.example.org"}}, texts::kHostnameWithoutPath},
        {{{"imap_url", "imaps://mail.example.org?x"}}, texts::kHostnameWithoutPath},
        {{{"imap_url", "imaps://mail.example.org#"}}, texts::kHostnameWithoutPath},
        {{{"imap_url", "https://mail.example.org"}}, texts::kUnsupportedConnectionType},
        {{{"imap_url", "not a url"}}, texts::kInvalidServerAddress},
    };
    for (const auto& [endpoints, text] : cases) {
        SCOPED_TRACE(text);
        auto settings = mail_connection_settings(with_endpoints(endpoints), "imap");
        ASSERT_FALSE(settings.has_value());
        // Compares the whole error, with the text taken over verbatim, so another kind of error
        // with a similar message would fail too.
        EXPECT_EQ(settings.error(), contracts::protocol_error(quillpost::contracts::UserText::verbatim(text)));
    }
}

// A bare host name reaches the connection only as the host of a parsed URL: every character that could carry a
// user, a path, a second host or another command is refused first, for each role, and a colon passes only as the
// separator of a port.
TEST(ImapMailSettings, BareHostNamesCarryNothingButAHostAndPort) {
    // The row with CR and LF also contains a space, yet expects the text for control characters,
    // so that check has to come before the one for spaces. The row with a NUL needs its explicit
    // length: 16 characters of host, the NUL and the x make 18. Without it the string would end at
    // the NUL and hold a good name. The bytes c2 85 are U+0085, a control character outside ASCII.
    const std::vector<std::pair<std::string, std::string_view>> refused{
        {"mail.example.org/", texts::kEnterOnlyHostname},
        {"evil.example@mail.example.org", texts::kEnterOnlyHostname},
        {"mail.example.org\\x", texts::kEnterOnlyHostname},
        {"mail.example.org?x", texts::kEnterOnlyHostname},
        {"mail.example.org#x", texts::kEnterOnlyHostname},
        {"mail.exa mple.org", texts::kEnterOnlyHostname},
        {"mail.example.org\r\nA1 LOGOUT", texts::kEnterValidHostname},
        {std::string("mail.example.org\0x", 18), texts::kEnterValidHostname},
        {"mail.example.org\x7f", texts::kEnterValidHostname},
        {"mail.example.org\xc2\x85", texts::kEnterValidHostname},
        {"user:secret:mail.example.org", texts::kEnterValidHostname},
        {"mail.example.org:imap", texts::kEnterValidHostname},
        {"mail.example.org:993:993", texts::kEnterValidHostname},
        {":993", texts::kEnterValidHostname},
    };
    for (const std::string role : {"imap", "pop3", "smtp"}) {
        for (const auto& [host, text] : refused) {
            SCOPED_TRACE(role + " " + host);
            auto settings = mail_connection_settings(with_endpoints({{role + "_host", host}}), role);
            ASSERT_FALSE(settings.has_value());
            EXPECT_EQ(settings.error(), contracts::protocol_error(quillpost::contracts::UserText::verbatim(text)));
        }
        // The counterpart to the refusals: a single colon followed by a number is still split into
        // host and port for each role.
        auto with_port = mail_connection_settings(with_endpoints({{role + "_host", "mail.example.org:2000"}}), role);
        ASSERT_TRUE(with_port.has_value());
        EXPECT_EQ(with_port->endpoints.front().host, "mail.example.org");
        EXPECT_EQ(with_port->endpoints.front().port, 2000);
    }
}

TEST(ImapMailSettings, UrlEntriesAndUnencryptedEndpoints) {
    auto starttls = mail_connection_settings(with_endpoints({{"imap_url", "imap+starttls://mail.example.org"}}), "imap");
    ASSERT_TRUE(starttls.has_value());
    // A URL names its security, so there is one endpoint and no list to fall back through. The
    // missing port is filled in from the scheme.
    EXPECT_EQ(starttls->endpoints, std::vector{endpoint("mail.example.org", 143, MailSecurity::StartTls)});
    // A lone slash at the end passes as an empty path, unlike the /INBOX refused above.
    auto implicit = mail_connection_settings(with_endpoints({{"imap_url", "imaps://mail.example.org:10993/"}}), "imap");
    ASSERT_TRUE(implicit.has_value());
    EXPECT_EQ(implicit->endpoints, std::vector{endpoint("mail.example.org", 10993, MailSecurity::ImplicitTls)});
    auto pop3 = mail_connection_settings(with_endpoints({{"pop3_url", "pop3s://pop.example.org"}}), "pop3");
    ASSERT_TRUE(pop3.has_value());
    EXPECT_EQ(pop3->endpoints, std::vector{endpoint("pop.example.org", 995, MailSecurity::ImplicitTls)});

    const ProviderError smtp_refused = ProviderError::UnencryptedConnection{"SMTP"};
    for (const char* allow : {"", "TRUE", "yes"}) {
        std::map<std::string, std::string> endpoints{{"smtp_url", "smtp://mail.example.org"}};
        // The empty string stands for leaving the entry out, so the loop covers a missing entry
        // and two near misses. Only the exact lower-case "true" lifts the refusal, as the call
        // after the loop shows.
        if (*allow) endpoints["allow_unencrypted"] = allow;
        auto refused = mail_connection_settings(with_endpoints(endpoints), "smtp");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), smtp_refused);
    }
    auto allowed = mail_connection_settings(
        with_endpoints({{"smtp_url", "smtp://mail.example.org"}, {"allow_unencrypted", "true"}}), "smtp");
    ASSERT_TRUE(allowed.has_value());
    EXPECT_EQ(allowed->endpoints, std::vector{endpoint("mail.example.org", 25, MailSecurity::Plain)});
    EXPECT_TRUE(allowed->allow_unencrypted);
    auto imap_refused = mail_connection_settings(with_endpoints({{"imap_url", "imap://mail.example.org"}}), "imap");
    ASSERT_FALSE(imap_refused.has_value());
    // The error names the connection in words for the user: "incoming mail" here, "SMTP" above.
    EXPECT_EQ(imap_refused.error(), ProviderError(ProviderError::UnencryptedConnection{"incoming mail"}));

    // The brackets that a host entry loses are put back here. Without them the port couldn't be
    // told from the groups of the IPv6 address.
    EXPECT_EQ(endpoint_url(endpoint("2001:db8::1", 993, MailSecurity::ImplicitTls), "imap"), "imaps://[2001:db8::1]:993");
    EXPECT_EQ(endpoint_url(endpoint("mail.example.org", 587, MailSecurity::StartTls), "smtp"),
              "smtp+starttls://mail.example.org:587");
}

TEST(ImapMessageReference, EncodesAndDecodesTheCompactArray) {
    EXPECT_EQ(encode_imap_ref("INBOX", 777, 42), R"(["INBOX",777,42])");
    const std::string odd = "A \"quoted\" \\ Ärger\x7f";
    // 4294967295 is the largest 32-bit UID and must be written in full, not as a negative number.
    const auto text = encode_imap_ref(odd, 1, 4294967295U);
    // Only the quotes and the backslash are escaped; the UTF-8 letter and the DEL go through as
    // they are. Encoding therefore doesn't check the name, and decoding has to.
    EXPECT_EQ(text, "[\"A \\\"quoted\\\" \\\\ Ärger\x7f\",1,4294967295]");
    // DEL is a control character: such a name never decodes.
    EXPECT_FALSE(decode_imap_ref(text).has_value());
    // Read alike whether written as encode_imap_ref writes it or otherwise.
    const struct {
        const char* text;
        ImapRef ref;
    } read[] = {
        {R"( [ "Sent Items" , 5 , 9 ] )", {"Sent Items", 5, 9}},
        {R"(["Sent Items",5,9])", {"Sent Items", 5, 9}},
        {R"(["a\"b\\c",1,4294967295])", {"a\"b\\c", 1, 4294967295U}},
        {"[\"\xc3\x84rger\",7,8]", {"\xc3\x84rger", 7, 8}},
    };
    // Spaces between the parts and escapes inside the name must not change the result, so
    // references are compared by value after decoding and not as text.
    for (const auto& [text, ref] : read) {
        SCOPED_TRACE(text);
        auto decoded = decode_imap_ref(text);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, ref);
    }

    // Number forms are held to JSON's rules and to the 32-bit range: no sign, leading zero or
    // fraction, and 4294967296 is one too many. A UID of 0 and an empty folder name are refused
    // although they are valid JSON. In the row with the newline, the raw string keeps the
    // backslash, so the control character appears only once the escape is resolved. The last row
    // ends in the middle of a UTF-8 sequence.
    for (const char* refused :
         {R"(["INBOX",1,2]x)", R"(["INBOX",1,2,3])", R"(["INBOX",1])", R"(["INBOX",4294967296,1])",
          R"(["INBOX",1.0,1])", R"(["INBOX",1,0])", R"(["",1,1])", R"(["a\nb",1,1])", R"(["INBOX",-1,1])", R"({"a":1})",
          R"(["INBOX",01,2])", R"(["INBOX",1,+2])", R"(["INBOX",,2])", R"(["INBOX"1,2])", "[\"a\x7f\",1,2]",
          "[\"\xc3\",1,2]"}) {
        SCOPED_TRACE(refused);
        auto decoded = decode_imap_ref(refused);
        ASSERT_FALSE(decoded.has_value());
        // The same error is given for each of these, so a caller can't tell from it which rule was
        // broken.
        EXPECT_EQ(decoded.error(), contracts::protocol_error(texts::kInvalidMessageReference));
    }
}

// COPYUID pairs each source UID with its copy in the order both sets are written; a text that does not read, sets of
// different lengths, or sets past what was asked give nothing to trust.
TEST(ImapCopyUid, PairsTheSetsInOrderAndRefusesWhatDoesNotRead) {
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // In the first row 304,319,320 meets 3956,3957,3958 position by position. In the second, the
    // range 5:3 reads as 3,4,5, but the list 10,12,11 keeps its written order, so 4 goes with 12
    // and 5 with 11. Sorting the second set would pair messages with the wrong copies. The row of
    // four billion UIDs has sets of equal length, so only the limit of 256 can refuse it.
    const struct {
        std::string_view text;
        std::size_t at_most;
        std::optional<Pairs> pairs;
    } cases[] = {
        {"38505 304,319:320 3956:3958", 10, Pairs{{304, 3956}, {319, 3957}, {320, 3958}}},
        {"7 5:3 10,12,11", 10, Pairs{{3, 10}, {4, 12}, {5, 11}}},
        {"7 1 2", 1, Pairs{{1, 2}}},
        {"7 1:3 4:5", 10, std::nullopt},
        {"7 1:4294967295 1:4294967295", 256, std::nullopt},
        {"7 1:3 4:6", 2, std::nullopt},
        {"0 1 2", 10, std::nullopt},
        {"7 0 2", 10, std::nullopt},
        {"7 1,,2 3,4", 10, std::nullopt},
        {"7 a 2", 10, std::nullopt},
        {"7 1", 10, std::nullopt},
        {"", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        auto copied = parse_copyuid(c.text, c.at_most);
        ASSERT_EQ(copied.has_value(), c.pairs.has_value()) << c.text;
        // Refused rows end here, since they have no pairs to compare.
        if (!copied) continue;
        // The expected validity is taken from the row's own text: one accepted row begins with
        // 38505, the others with 7.
        EXPECT_EQ(copied->validity, c.text.starts_with("38505") ? 38505U : 7U) << c.text;
        EXPECT_EQ(copied->pairs, *c.pairs) << c.text;
    }
}

TEST(ImapFolderNames, ModifiedUtf7) {
    // The letters between & and - are Base64 over UTF-16, with a comma in place of the slash. For
    // ü, U+00FC, the 16 bits split into 000000, 001111 and 1100 filled up with two zeros, which
    // are the values 0, 15 and 48: A, P and w. The emoji needs two UTF-16 units, D83D and DE00, in
    // one run. A plain & is written as &-.
    const std::vector<std::pair<std::string, std::string>> pairs{
        {"Entwürfe", "Entw&APw-rfe"},
        {"ärger", "&AOQ-rger"},
        {"A & B", "A &- B"},
        {"日本語", "&ZeVnLIqe-"},
        {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"😀", "&2D3eAA-"},
    };
    // Each pair is checked in both directions, so the wire form has to be exactly this one and not
    // merely some text that decodes to the name.
    for (const auto& [name, wire] : pairs) {
        EXPECT_EQ(encode_folder_name(name), wire);
        auto decoded = decode_folder_name(wire);
        ASSERT_TRUE(decoded.has_value()) << wire;
        EXPECT_EQ(*decoded, name);
    }
    // Raw UTF-8 from a server is taken as it stands. Only decoding is checked, because encoding
    // the name would give the escaped form.
    EXPECT_EQ(decode_folder_name("Posteingang-ü").value(), "Posteingang-ü");
    // In order: no closing hyphen, padding, a slash where the comma belongs, a whole spare byte
    // after the first unit, half of a surrogate pair, and an encoded tab.
    for (const char* refused : {"&AOQ", "&AO=-", "&AO/-", "&AOQA-", "&2D0-", "&AAk-"}) {
        SCOPED_TRACE(refused);
        auto decoded = decode_folder_name(refused);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), contracts::protocol_error(texts::kInvalidFolderEncoding));
    }
}

TEST(ImapFolderListing, ParentsRolesSharingAndRights) {
    // The order matters, because the checks below go by position. A/B is dropped from the result,
    // so every later entry moves up by one: A/B/C is third here and at index 1 there.
    const std::vector<ListEntry> entries{
        {"A", "/", {}},
        {"A/B", "/", {"\\Noselect"}},
        {"A/B/C", "/", {}},
        {"x/y", std::nullopt, {}},
        {"INBOX.Sent Items", ".", {"\\HasNoChildren"}},
        {"Bin", "/", {"\\HasNoChildren", "\\Trash"}},
        {"Archief", "/", {}},
        {"Posteingang", "/", {}},
        {"Shared Folders", "/", {"\\Noselect"}},
        {"Shared Folders/alice/Inbox", "/", {"\\SENT"}},
        {"Refused", "/", {"\\Noinferiors"}},
    };
    auto folders = folders_from_list(contracts::LocalId{1}, entries,
                                     [](const std::string& name) { return name == "Refused"; });
    ASSERT_TRUE(folders.has_value());
    ASSERT_EQ(folders->size(), 10U);  // A/B is hidden
    const auto& c = (*folders)[1];
    EXPECT_EQ(c.remote.remote_id, "A/B/C");
    // The direct parent A/B can't be selected and isn't in the result, so the folder is attached
    // to the nearest ancestor that is.
    EXPECT_EQ(c.parent->remote_id, "A");
    EXPECT_EQ(c.name, "C");
    EXPECT_FALSE((*folders)[2].parent.has_value());  // NIL delimiter
    EXPECT_EQ((*folders)[2].name, "x/y");
    // The entry has no attribute for sent mail, so the role comes from its name, split at this
    // entry's own delimiter, the dot.
    EXPECT_EQ((*folders)[3].role, contracts::FolderRole::Sent);
    EXPECT_EQ((*folders)[3].name, "Sent Items");
    // Here the attribute decides; the name Bin alone isn't what is being tested. Archief below has
    // no attributes and gets its role from the name.
    EXPECT_EQ((*folders)[4].role, contracts::FolderRole::Trash);
    EXPECT_EQ((*folders)[5].role, contracts::FolderRole::Archive);
    EXPECT_FALSE((*folders)[6].role.has_value());
    const auto& root = (*folders)[7];
    // This entry is \Noselect like A/B, yet it is kept, as a virtual root without owner or rights
    // for the shared folders below it.
    EXPECT_TRUE(root.is_shared && root.is_virtual);
    EXPECT_FALSE(root.owner.has_value());
    EXPECT_FALSE(root.can_write || root.can_delete || root.can_mark_seen);
    const auto& shared = (*folders)[8];
    // The owner is the component after the shared root. The attribute is recognised in capitals,
    // and its role goes into shared_role, leaving role empty so that another person's folder isn't
    // taken for the user's own sent mail.
    EXPECT_EQ(shared.owner, "alice");
    EXPECT_FALSE(shared.role.has_value());
    EXPECT_EQ(shared.shared_role, contracts::FolderRole::Sent);
    const auto& refused = (*folders)[9];
    // The callback picks out this folder by name, and the entry also carries \Noinferiors. Writing
    // and adding are lost, while marking as seen, removing, renaming and deleting remain.
    EXPECT_FALSE(refused.can_write || refused.can_add_items || refused.can_submit || refused.can_create_child);
    EXPECT_TRUE(refused.can_mark_seen && refused.can_remove_items && refused.can_rename && refused.can_delete);
}

TEST(ImapCheckpoint, WritesRangesThenDeltas) {
    Checkpoint checkpoint;
    checkpoint.validity = 1234;
    // The run 1 to 5 becomes one range and the lone 7 a range with equal ends. Fields that aren't
    // set are still written, as null.
    checkpoint.uids = {1, 2, 3, 4, 5, 7};
    EXPECT_EQ(encode_checkpoint(checkpoint).value(),
              R"({"validity":1234,"uid_ranges":[[1,5],[7,7]],"days":null,"folder":null,"anchor":null,"cutoff":null})");

    Checkpoint bounded;
    bounded.validity = 9;
    bounded.days = 30;
    bounded.folder = "INBOX";
    bounded.anchor = contracts::DateTime::from_unix(1711929600);  // 2024-04-01
    bounded.cutoff = bounded.anchor;
    EXPECT_EQ(encode_checkpoint(bounded).value(),
              R"({"validity":9,"days":30,"folder":"INBOX","anchor":"2024-04-01T00:00:00Z","cutoff":"2024-04-01T00:00:00Z"})");

    // The differences are 1, 1 and 128. Each is written in groups of seven bits, lowest first,
    // with the top bit set when more follow, so 128 takes the bytes 80 01. The four bytes 01 01 80
    // 01 make AQGAAQ in Base64 without padding.
    EXPECT_EQ(encode_uid_deltas({1, 2, 130}), "AQGAAQ");

    // Every other UID: too many runs for the range form.
    Checkpoint sparse;
    sparse.validity = 1;
    // No two of these 20,000 UIDs adjoin, so each needs a range of its own. At six characters or
    // more apiece with the comma, that is at least 120,000, well past the 65,536 allowed for the
    // range form.
    for (std::uint32_t uid = 1; uid <= 40000; uid += 2) sparse.uids.push_back(uid);
    const auto text = encode_checkpoint(sparse).value();
    EXPECT_EQ(text.find("uid_ranges"), std::string::npos);
    EXPECT_NE(text.find("uid_deltas"), std::string::npos);
    auto read = read_checkpoint(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->uids, sparse.uids);
}

TEST(ImapCheckpoint, RangeFormUpToExactly64KiB) {
    // The folder text pads the checkpoint to the exact size under test.
    Checkpoint checkpoint;
    checkpoint.validity = 1;
    checkpoint.uids = {1, 3, 5};
    // An empty name, not an absent one: null would be measured with four characters and no quotes.
    // From here each x adds exactly one byte.
    checkpoint.folder = "";
    const std::size_t base = encode_checkpoint(checkpoint).value().size();
    checkpoint.folder = std::string(65536 - base, 'x');
    const auto at_limit = encode_checkpoint(checkpoint).value();
    EXPECT_EQ(at_limit.size(), 65536U);
    EXPECT_NE(at_limit.find(R"("uid_ranges":[[1,1],[3,3],[5,5]])"), std::string::npos);
    // One more byte makes 65,537, and the writer changes over to differences: 1, 2 and 2 are the
    // bytes 01 02 02, which is AQIC.
    checkpoint.folder->push_back('x');
    const auto past_limit = encode_checkpoint(checkpoint).value();
    EXPECT_EQ(past_limit.find("uid_ranges"), std::string::npos);
    EXPECT_NE(past_limit.find(R"("uid_deltas":"AQIC")"), std::string::npos);
}

TEST(ImapCheckpoint, RefusesWhatBreaksItsRules) {
    // Wraps raw bytes in an otherwise good checkpoint, so that a refusal can only come from the
    // numbers those bytes spell.
    const auto delta_of = [](std::string bytes) {
        // Unpadded standard Base64 of raw bytes.
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::uint32_t bits = 0;
        int count = 0;
        for (unsigned char c : bytes) {
            // Bits already written are shifted up and ignored. No more than 13 are waiting at a
            // time, so the 32-bit value is wide enough.
            bits = (bits << 8) | c;
            count += 8;
            while (count >= 6) {
                count -= 6;
                out += kAlphabet[(bits >> count) & 63];
            }
        }
        // Leftover bits are filled up with zeros on the right. Other filler would break the rule
        // about the last character, and the row would be refused for the wrong reason.
        if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
        return R"({"validity":1,"uid_deltas":")" + out + R"("})";
    };
    // 50,001 UIDs are too many once the checkpoint has a span of days and a folder. The same range
    // without them is accepted further down.
    std::string fifty_thousand_and_one = R"({"validity":1,"days":7,"folder":"INBOX","uid_ranges":[[1,50001]]})";
    // Each row breaks a single rule in a text that is otherwise close to good. The ranges [1,3]
    // and [3,4] share the UID 3. The bytes ff ff ff ff 0f spell 4294967295, so the difference of 1
    // after them would overflow. Strings with a zero byte are given their length, because a plain
    // literal would stop there.
    const std::vector<std::string> refused{
        "",
        R"({"uids":[1]})",
        R"({"validity":-1})",
        R"({"validity":1,"days":70000})",
        R"({"validity":1,"folder":"a","folder":"b"})",
        R"({"validity":1,"uids":[1],"uid_ranges":[[2,3]]})",
        R"({"validity":1,"uid_ranges":[[0,3]]})",
        R"({"validity":1,"uid_ranges":[[5,3]]})",
        R"({"validity":1,"uid_ranges":[[1,3],[3,4]]})",
        R"({"validity":1,"uid_ranges":[[1,2,3]]})",
        R"({"validity":1} x)",
        R"({"validity":1,"uid_deltas":"AQGAAQ=="})",
        R"({"validity":1,"uid_deltas":"AQGAAR"})",  // non-zero bits after the last byte
        delta_of(std::string("\x81\x00", 2)),      // a padded 1
        delta_of(std::string("\x01\x00", 2)),      // a zero difference
        delta_of("\xff\xff\xff\xff\x0f\x01"),       // past 4294967295
        delta_of("\x80"),                           // ends inside a number
        fifty_thousand_and_one,
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_checkpoint(text).has_value());
    }

    // Ranges may touch as long as they don't overlap, and an unknown key is skipped together with
    // its nested value.
    auto adjoining = read_checkpoint(R"({"validity":1,"uid_ranges":[[1,3],[4,4]],"unknown":{"a":[1,{"b":2}]}})");
    ASSERT_TRUE(adjoining.has_value());
    EXPECT_EQ(adjoining->uids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    auto unbounded = read_checkpoint(R"({"validity":1,"uid_ranges":[[1,50001]]})");
    ASSERT_TRUE(unbounded.has_value());
    EXPECT_EQ(unbounded->uids.size(), 50001U);
    // A plain list may come unsorted and with duplicates; it is put in ascending order and 5 is
    // kept once.
    auto explicit_uids = read_checkpoint(R"({"validity":4294967295,"uids":[5,1,5]})");
    ASSERT_TRUE(explicit_uids.has_value());
    EXPECT_EQ(explicit_uids->uids, (std::vector<std::uint32_t>{1, 5}));
}

TEST(ImapMessageChanges, SharedOwnersMovePlansAndAppendDates) {
    // An empty owner and no owner are different results: with two slashes in a row the component
    // is there but empty, while the shared root on its own has none.
    const std::vector<std::pair<std::string, std::optional<std::string>>> owners{
        {"INBOX", std::nullopt},
        {"Shared Folders/alice/Projects", "alice"},
        {"Shared Folders/alice", std::nullopt},  // the owner's root counts as the user's own
        {"Shared Folders//x", ""},
        {"Shared Folders", std::nullopt},
    };
    for (const auto& [mailbox, owner] : owners) EXPECT_EQ(shared_owner(mailbox), owner) << mailbox;

    // The quotes and the ä in the second folder's name are there to test the escaping on the way
    // out and back.
    const MovePlan plan{1, "Work", "Trash/Work_quillpost_0123456789abcdef0123456789abcdef", "Trash", "/",
                        {{"Work", "Trash/Work_quillpost_0123456789abcdef0123456789abcdef", 7},
                         {"Work/\"ä\"", "Trash/Work_quillpost_0123456789abcdef0123456789abcdef/\"ä\"", 9}}};
    const std::string text = write_move_plan(plan);
    EXPECT_TRUE(text.starts_with(R"({"version":1,"source":"Work","target":"Trash/Work_quillpost_)")) << text;
    EXPECT_EQ(parse_move_plan(text), plan);
    // The third text is two literals joined by the compiler. It has all the fields that the second
    // lacks, but a negative version.
    for (const std::string broken : {"[]", R"({"version":1})", R"({"version":-1,"source":"","target":"","trash":"",)"
                                     R"("delimiter":"/","witnesses":[]})"}) {
        EXPECT_FALSE(parse_move_plan(broken).has_value()) << broken;
    }
    // The delimiter has to follow the parent's name, so sharing the first letters, as Trashcan
    // does, isn't enough.
    EXPECT_TRUE(lies_below("Trash/", "Trash", "/"));
    EXPECT_FALSE(lies_below("Trashcan", "Trash", "/"));
    EXPECT_EQ(last_component("A.B.C", "."), "C");

    // The 0.75 seconds are cut off, not rounded: rounding would give 14:03:10.
    EXPECT_EQ(quoted_internal_date(contracts::DateTime::from_unix(1709647389, 750000000)),
              "\"05-Mar-2024 14:03:09 +0000\"");
    EXPECT_EQ(quoted_internal_date(contracts::DateTime::from_unix(-62198755200)), std::nullopt);  // year 0
}

TEST(ImapSyncRound, SearchCriterionStartsTheDayBeforeTheAnchor) {
    EXPECT_EQ(search_criterion(std::nullopt).value(), "ALL");
    // The anchor is midnight UTC on 1 April, and stepping back a day crosses into March. SINCE
    // looks only at the date of a message, without its time or zone, so the extra day covers
    // servers whose local date is behind UTC.
    EXPECT_EQ(search_criterion(contracts::DateTime::from_unix(1711929600)).value(), "SINCE 31-Mar-2024");
    // This is 10 January at 01:00. The hour is dropped, and the day keeps its leading zero.
    EXPECT_EQ(search_criterion(contracts::DateTime::from_unix(1704067200 + 86400 * 9 + 3600)).value(),
              "SINCE 09-Jan-2024");
}

TEST(ImapFetchItems, InternalDatesAndFlags) {
    // The offset is subtracted to reach UTC: 02:44:25 at -0700 is 09:44:25. In the next line the
    // day has a space in place of its first digit, and 10:00 at +0200 is 08:00.
    EXPECT_EQ(parse_internal_date("17-Jul-1996 02:44:25 -0700"), contracts::DateTime::from_unix(837596665));
    EXPECT_EQ(parse_internal_date(" 7-Jul-2024 10:00:00 +0200"), contracts::DateTime::from_unix(1720339200));
    for (const char* bad : {"", "17-Foo-1996 02:44:25 -0700", "17-Jul-1996 02:44:25", "2024-07-07T10:00:00Z"}) {
        EXPECT_FALSE(parse_internal_date(bad).has_value()) << bad;
    }
    // Ten names go in. Seven set a flag, $Junk and $Forwarded among them, \Recent is dropped, and
    // the remaining two are kept as keywords in their order.
    auto reading = read_flags(std::vector<std::string>{"\\Seen", "\\Recent", "$Junk", "$Forwarded", "Work",
                                                       "\\Answered", "\\Draft", "\\Deleted", "\\Flagged", "$label1"});
    EXPECT_EQ(reading.flags, (contracts::Flags{true, true, true, true, true, true, true}));
    EXPECT_EQ(reading.keywords, (std::vector<std::string>{"Work", "$label1"}));
    EXPECT_EQ(read_flags(std::nullopt).flags, contracts::Flags{});
    const std::vector<std::uint32_t> uids{1, 2, 130};
    // uid_set lists each UID even where 1 and 2 adjoin; ranges are the work of compact_uid_sets.
    EXPECT_EQ(uid_set(uids), "1,2,130");
}

// Runs of consecutive UIDs become ranges, and a set past its length starts another that goes on where it stopped.
TEST(ImapFetchItems, CompactUidSets) {
    std::vector<std::uint32_t> whole(100'000);
    for (std::uint32_t i = 0; i < whole.size(); ++i) whole[i] = i + 1;
    EXPECT_EQ(compact_uid_sets(whole), std::vector<std::string>{"1:100000"});
    EXPECT_EQ(compact_uid_sets(std::vector<std::uint32_t>{3, 5, 6, 7, 9, 4294967295u}),
              (std::vector<std::string>{"3,5:7,9,4294967295"}));
    EXPECT_TRUE(compact_uid_sets({}).empty());
    // With four bytes to a set, "1,3" has no room for ",5:6". After "5:6" the text ",8" would make
    // five, so 8 starts a third set.
    EXPECT_EQ(compact_uid_sets(std::vector<std::uint32_t>{1, 3, 5, 6, 8}, 4),
              (std::vector<std::string>{"1,3", "5:6", "8"}));
    // Every other UID of 200,000: each set within the limit, together naming each UID once, in order.
    std::vector<std::uint32_t> odd;
    for (std::uint32_t uid = 1; uid <= 200'000; uid += 2) odd.push_back(uid);
    const auto sets = compact_uid_sets(odd);
    EXPECT_GT(sets.size(), 1u);
    std::vector<std::uint32_t> named;
    for (const auto& set : sets) {
        EXPECT_LE(set.size(), kMaxUidSetBytes);
        for (std::size_t at = 0; at < set.size();) {
            // Without a further comma find gives npos, which min turns into the end of the text.
            // Reading one number per piece is enough here, because odd UIDs never adjoin and so no
            // ranges are written.
            const auto comma = std::min(set.find(',', at), set.size());
            named.push_back(static_cast<std::uint32_t>(std::stoul(set.substr(at, comma - at))));
            at = comma + 1;
        }
    }
    EXPECT_EQ(named, odd);
}

// The untagged responses of `lines` (each ending in CRLF).
std::vector<Response> responses(std::string_view lines) {
    ResponseParser parser(ParserLimits{1024, 1 << 20, 8});
    std::vector<Response> out;
    while (!lines.empty()) {
        // Each call is expected to take what it has read off the front of the lines; the loop ends
        // when nothing is left. Input that doesn't parse breaks out, since it might otherwise be
        // tried forever.
        auto next = parser.next(lines);
        EXPECT_TRUE(next.has_value());
        if (!next) break;
        // The inner value is empty when a call has not completed a response, and then the loop
        // simply goes on.
        if (*next) out.push_back(std::move(**next));
    }
    return out;
}

// A search answered as ranges (ESEARCH) names the same UIDs as one answered UID by UID; an answer that could read
// as fewer messages than the server holds (message numbers, a broken set) or that names more than the command can
// (a range of four billion) is refused, never read in part.
TEST(ImapFetchItems, SearchAnswersInRangesNameEveryUid) {
    struct Case {
        std::string lines;
        std::optional<std::vector<std::uint32_t>> uids;
    };
    // A reversed range such as 12:10 reads as 10 to 12, and results come sorted and without
    // duplicates, even across ESEARCH and SEARCH lines. An answer without ALL means that nothing
    // matched, but one without the word UID holds message numbers and is refused. In the last row
    // the first line already names 1,000 + 1,001 UIDs, past the 2,000 allowed below.
    const std::vector<Case> cases{
        {"* ESEARCH (TAG \"A4\") UID ALL 1:3,7,12:10\r\n", std::vector<std::uint32_t>{1, 2, 3, 7, 10, 11, 12}},
        {"* ESEARCH (TAG \"A4\") UID COUNT 2 ALL 5,3:4 MIN 3\r\n", std::vector<std::uint32_t>{3, 4, 5}},
        {"* ESEARCH (TAG \"A4\") UID\r\n", std::vector<std::uint32_t>{}},
        {"* ESEARCH UID ALL 9\r\n* SEARCH 2 9\r\n", std::vector<std::uint32_t>{2, 9}},
        {"* ESEARCH (TAG \"A4\") ALL 1:3\r\n", std::nullopt},
        {"* ESEARCH (TAG \"A4\") UID ALL 0:3\r\n", std::nullopt},
        {"* ESEARCH (TAG \"A4\") UID ALL 1:x\r\n", std::nullopt},
        {"* ESEARCH (TAG \"A4\") UID ALL 1,\r\n", std::nullopt},
        {"* ESEARCH (TAG \"A4\") UID ALL 1:4294967295\r\n", std::nullopt},
        {"* ESEARCH (TAG \"A4\") UID ALL 1:1000,2000:3000\r\n* ESEARCH UID ALL 5000:6000\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        auto read = read_search(responses(c.lines), 2'000);
        if (c.uids) {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(*read, *c.uids);
        } else {
            EXPECT_FALSE(read.has_value());
        }
    }
}

}  // namespace codecs_test
}  // namespace quillpost::imap
