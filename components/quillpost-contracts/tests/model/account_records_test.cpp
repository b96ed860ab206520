/*
 * Checks the account records of the contract model from three sides: the exact JSON they write and
 * accept, the store spellings and columns they convert to, and the rules computed from them, such
 * as the sync cut-off, identity matching and granted scopes. The capability text near the top is
 * shared: gmail_capabilities parses it, one test compares it with the writer's output, and the
 * account test embeds it in a larger text. Failed reads are checked by error kind, often with the
 * names the error must carry, so renaming a key or a variant changes these expectations too.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace account_records_test {

using json::JsonErrorKind;
using testing::fails_with;
using testing::read_value;

// A capability text as the store keeps it, in the writer's exact form.
constexpr std::string_view kGmailCapabilities =
    R"({"mail":true,"mail_import":true,"mail_push":true,"server_threads":true,"server_search":true,)"
    R"("arbitrary_keywords":true,"keyword_limit":10000,"max_message_size":36700160,"folder_hierarchy":false,)"
    R"("multi_folder_message":true,"move_within_account":true,"drafts_on_server":true,"sent_on_server":true,)"
    R"("vacation_response":true,"server_rules":true,"shared_mailboxes":false,"calendar":false,)"
    R"("calendar_ical_native":false,"freebusy":false,"scheduling":false,"tasks":false,"contacts":false,)"
    R"("directory_search":false,"oauth":true})";

// Parses the shared text for tests that need a filled set. ASSERT_TRUE cannot be used in a
// function that returns a value, so a bad text is recorded as a failure and an empty set is
// returned, letting the caller run on. The error is read only when the check fails, because the
// streamed message is not evaluated otherwise.
CapabilitySet gmail_capabilities() {
    auto caps = json::read_json_text<CapabilitySet>(kGmailCapabilities);
    EXPECT_TRUE(caps) << caps.error().message();
    return caps.value_or(CapabilitySet{});
}

TEST(CapabilitySet, StoredTextIsExactlyTheWritersAndReadsBack) {
    const auto caps = gmail_capabilities();
    EXPECT_EQ(caps.keyword_limit, 10000U);
    EXPECT_EQ(caps.max_message_size, 36700160U);
    EXPECT_TRUE(caps.multi_folder_message);
    EXPECT_FALSE(caps.folder_hierarchy);
    // Text to record to text must give back the same bytes, so a key added, moved or renamed in
    // the record shows up here.
    EXPECT_EQ(json::write_json(caps), kGmailCapabilities);
}

TEST(CapabilitySet, LimitsMayBeMissingButEveryBooleanIsRequired) {
    std::string text(kGmailCapabilities);
    // Writes the leading booleans by hand up to arbitrary_keywords, then appends the shared text
    // from "folder_hierarchy" onwards. The two limits lie between those points and so drop out.
    const auto without_limits = std::string(R"({"mail":true,"mail_import":true,"mail_push":true,)") +
                                R"("server_threads":true,"server_search":true,"arbitrary_keywords":true,)" +
                                text.substr(text.find(R"("folder_hierarchy")"));
    const auto caps = json::read_json_text<CapabilitySet>(without_limits);
    ASSERT_TRUE(caps) << caps.error().message();
    EXPECT_EQ(caps->keyword_limit, std::nullopt);
    EXPECT_EQ(caps->max_message_size, std::nullopt);

    // Reading lets the limits be missing, but writing still gives both keys, with null.
    EXPECT_NE(
        json::write_json(CapabilitySet{})
            .find(
                R"("arbitrary_keywords":false,"keyword_limit":null,"max_message_size":null,"folder_hierarchy":false)"),
        std::string::npos);

    // Cuts at the comma before the last key, which also removes the closing brace, so one is put
    // back to keep the text valid JSON. The failure is then about the missing key and not about
    // syntax.
    const auto without_oauth = text.substr(0, text.find(R"(,"oauth")")) + "}";
    EXPECT_TRUE(fails_with(json::read_json_text<CapabilitySet>(without_oauth), JsonErrorKind::MissingKey, {"oauth"}));
}

// Compares the whole text, so this is the place that fixes the key order of an account.
TEST(Account, IsWrittenWithEveryKeyInOrderAndNullsForAbsentValues) {
    Account account;
    account.id = LocalId{7};
    account.kind = AccountKind::Imap;
    account.display_name = "Work";
    account.email = "ann@example.org";
    account.colour = "#E1190E";
    // A negative position shows that the order is signed.
    account.order = -2;
    account.sync_window = SyncWindowDays{30};
    account.capabilities = gmail_capabilities();
    account.identities = {Identity{"Ann", "ann@example.org", std::nullopt, std::nullopt, std::nullopt, true}};
    // An error with an empty detail is still written as {"Error":""}; it does not shrink to a bare
    // name.
    account.status = AccountError{""};

    // The capability text is inserted unchanged, since a nested record is written just as it is on
    // its own. The credential reference and the OAuth state were never set and appear as null.
    const std::string expected =
        R"({"id":"7","kind":"Imap","display_name":"Work","email":"ann@example.org","colour":"#E1190E",)"
        R"("order":-2,"sync_window":{"Days":30},"capabilities":)" +
        std::string(kGmailCapabilities) +
        R"(,"identities":[{"name":"Ann","email":"ann@example.org","signature_html":null,"signature_text":null,)"
        R"("reply_to":null,"is_default":true}],"credential_ref":null,"oauth":null,"status":{"Error":""}})";
    EXPECT_EQ(json::write_json(account), expected);
}

TEST(Account, OAuthStateAndVaultEntryAreWrittenInPlace) {
    Account account;
    // The largest signed 64-bit identifier must come out digit for digit, which the quoted form
    // allows.
    account.id = LocalId{9223372036854775807};
    account.kind = AccountKind::MicrosoftGraph;
    account.credential_ref = "quillpost/account-9";
    account.oauth = OAuthState{"microsoft", {"Mail.ReadWrite", "User.Read"}, DateTime::from_unix(1714557600)};
    account.status = AccountAuthRequired{};
    const auto text = json::write_json(account);
    EXPECT_NE(text.find(R"("id":"9223372036854775807")"), std::string::npos) << text;
    // The fragment ends with the closing brace, so it also checks that status is the last key and
    // that a status without detail is a bare name.
    EXPECT_NE(text.find(R"("credential_ref":"quillpost/account-9","oauth":{"provider":"microsoft",)"
                        R"("scopes":["Mail.ReadWrite","User.Read"],"expires_at":"2024-05-01T10:00:00Z"},)"
                        R"("status":"AuthRequired"})"),
              std::string::npos)
        << text;
}

struct KindCase {
    AccountKind kind;
    std::string_view json_name;
    std::string_view store_name;
};

TEST(AccountKind, JsonNamesAndStoreSpellings) {
    // Store spellings cannot be derived by lower-casing the JSON names: ExchangeEws is stored as
    // "ews" and MicrosoftGraph as "graph". Both columns have to be kept by hand when a kind is
    // added.
    const KindCase cases[] = {
        {AccountKind::Ruzuvir, "Ruzuvir", "ruzuvir"},
        {AccountKind::ExchangeEws, "ExchangeEws", "ews"},
        {AccountKind::MicrosoftGraph, "MicrosoftGraph", "graph"},
        {AccountKind::Imap, "Imap", "imap"},
        {AccountKind::CalDav, "CalDav", "caldav"},
        {AccountKind::Pop3, "Pop3", "pop3"},
        {AccountKind::Gmail, "Gmail", "gmail"},
        {AccountKind::Local, "Local", "local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json_name);
        EXPECT_EQ(json::write_json(c.kind), "\"" + std::string(c.json_name) + "\"");
        EXPECT_EQ(json::enum_store_name(c.kind), c.store_name);
        // Goes back from the store name, so two kinds sharing a spelling would fail for at least
        // one of them.
        EXPECT_EQ(json::enum_from_store_name<AccountKind>(c.store_name), c.kind);
        EXPECT_EQ(read_value<AccountKind>("\"" + std::string(c.json_name) + "\""), c.kind);
        // The store spelling is not a JSON name (except where the two coincide in letters and case).
        if (c.store_name != c.json_name) {
            // The spellings differ in every row of this table, at least by case, so the refusal is
            // checked for all eight kinds.
            EXPECT_TRUE(fails_with(read_value<AccountKind>("\"" + std::string(c.store_name) + "\""),
                                   JsonErrorKind::UnknownVariant));
        }
    }
}

TEST(AccountKind, UnknownNameListsAllEightInOrder) {
    // The expected names start with the refused one, followed by the accepted names in order, so
    // adding a kind changes this list.
    EXPECT_TRUE(fails_with(
        read_value<AccountKind>(R"("Exchange")"), JsonErrorKind::UnknownVariant,
        {"Exchange", "Ruzuvir", "ExchangeEws", "MicrosoftGraph", "Imap", "CalDav", "Pop3", "Gmail", "Local"}));
    // The store lookup reports an unknown spelling as nullopt, where reading JSON gives an error
    // with a kind.
    EXPECT_EQ(json::enum_from_store_name<AccountKind>("exchange"), std::nullopt);
}

TEST(AccountStatus, JsonFormsAndStoreColumns) {
    // A status is stored as two columns, a fixed word and an optional detail. In these cases only
    // the error carries a detail; the others must give nullopt and not an empty text.
    struct Case {
        AccountStatus status;
        std::string_view json;
        std::string_view column;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {AccountConnected{}, R"("Connected")", "connected", std::nullopt},
        {AccountOffline{}, R"("Offline")", "offline", std::nullopt},
        {AccountAuthRequired{}, R"("AuthRequired")", "auth_required", std::nullopt},
        {AccountError{"Login failed: \"bad\""}, R"({"Error":"Login failed: \"bad\""})", "error",
         "Login failed: \"bad\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json::write_json(c.status), c.json);
        const auto columns = account_status_columns(c.status);
        EXPECT_EQ(columns.status, c.column);
        EXPECT_EQ(columns.detail, c.detail);
        // Rebuilding from both columns must give an equal status, so the error's text may not be
        // lost or altered on the way.
        const auto back = account_status_from_columns(columns.status, columns.detail);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.status);
    }
    // An unknown word gives no status at all, while an error whose detail column is null is still
    // an error, with an empty text.
    EXPECT_EQ(account_status_from_columns("broken", std::nullopt), std::nullopt);
    EXPECT_EQ(account_status_from_columns("error", std::nullopt), AccountStatus{AccountError{""}});
    // An account whose state nobody has set yet claims no connection.
    EXPECT_EQ(Account{}.status, AccountStatus{AccountOffline{}});
}

TEST(SyncWindow, WrittenForms) {
    EXPECT_EQ(json::write_json(SyncWindow{SyncWindowDays{30}}), R"({"Days":30})");
    EXPECT_EQ(json::write_json(SyncWindow{SyncWindowDays{0}}), R"({"Days":0})");
    EXPECT_EQ(json::write_json(SyncWindow{SyncWindowAll{}}), R"("All")");
}

TEST(SyncWindow, ReadingAcceptsTheEnumerationFormsWithinSixteenBits) {
    // 65535 is the largest 16-bit value and is accepted; 65536 below is one too many and gives
    // WrongValue, as does -1.
    EXPECT_EQ(read_value<SyncWindow>(R"({"Days":65535})"), SyncWindow{SyncWindowDays{65535}});
    EXPECT_EQ(read_value<SyncWindow>(R"({"Days":0})"), SyncWindow{SyncWindowDays{0}});
    EXPECT_EQ(read_value<SyncWindow>(R"("All")"), SyncWindow{SyncWindowAll{}});
    // A variant without a value may also be given as an object, provided that the value is null.
    EXPECT_EQ(read_value<SyncWindow>(R"({"All":null})"), SyncWindow{SyncWindowAll{}});
    EXPECT_EQ(json::read_json_text<SyncWindow>(R"({"Days":7})"), SyncWindow{SyncWindowDays{7}});

    EXPECT_TRUE(fails_with(read_value<SyncWindow>(R"({"Days":65536})"), JsonErrorKind::WrongValue));
    EXPECT_TRUE(fails_with(read_value<SyncWindow>(R"({"Days":-1})"), JsonErrorKind::WrongValue));
    // "Days" needs a number, so the bare name is a known variant in the wrong form: WrongType, not
    // UnknownVariant. The lower-case "all" below is not known, since names are matched with case.
    EXPECT_TRUE(fails_with(read_value<SyncWindow>(R"("Days")"), JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(read_value<SyncWindow>(R"("all")"), JsonErrorKind::UnknownVariant, {"Days", "All"}));
}

TEST(SyncWindow, DaysColumn) {
    EXPECT_EQ(sync_window_days_column(SyncWindowDays{30}), 30);
    EXPECT_EQ(sync_window_days_column(SyncWindowDays{0}), 0);
    // A null column stands for the whole mailbox, which keeps it distinct from a stored 0, a
    // window of zero days.
    EXPECT_EQ(sync_window_days_column(SyncWindowAll{}), std::nullopt);
    EXPECT_EQ(sync_window_from_days_column(std::nullopt), SyncWindow{SyncWindowAll{}});
    EXPECT_EQ(sync_window_from_days_column(90), SyncWindow{SyncWindowDays{90}});
}

// Binds the reader for credentials to the test helper, so the tests below can pass text and get
// either the credentials or the error.
std::expected<Credentials, json::JsonError> read_credentials_text(std::string_view text) {
    return testing::read_value_with(read_credentials, text);
}

// Seconds and nanoseconds are fixed at zero. The optional result is dereferenced without a check,
// so the arguments must name a real date and time.
DateTime at(int year, unsigned month, unsigned day, int hour, int minute) {
    return *DateTime::from_civil(CivilDateTime{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day),
                                               static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute), 0,
                                               0});
}

TEST(SyncWindow, CutOffIsTheStartOfTheUtcDayNDaysBack) {
    struct Case {
        std::uint16_t days;
        DateTime now;
        DateTime cutoff;
    };
    // The time of day is dropped and whole days are counted back, so 09:30 on 2 May less one day
    // gives 00:00 on 1 May. Three days before 1 March 2024 is 27 February, because that year has a
    // 29th. Going 365 days back from 1 January 2025 reaches 2 January 2024, since 2024 has 366
    // days. The last row gives a time before 1970, which is negative as a Unix count.
    const Case cases[] = {
        {1, at(2024, 5, 2, 9, 30), at(2024, 5, 1, 0, 0)},   {3, at(2024, 3, 1, 0, 10), at(2024, 2, 27, 0, 0)},
        {30, at(2024, 5, 31, 0, 0), at(2024, 5, 1, 0, 0)},  {365, at(2025, 1, 1, 23, 59), at(2024, 1, 2, 0, 0)},
        {2, at(1970, 1, 1, 12, 0), at(1969, 12, 30, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(format_rfc3339(c.now) + " less " + std::to_string(c.days) + " days");
        const auto cutoff = sync_window_cutoff(SyncWindowDays{c.days}, c.now);
        // The result has two layers: the outer one says whether the window was accepted, the inner
        // one whether there is a cut-off at all.
        ASSERT_TRUE(cutoff.has_value());
        EXPECT_EQ(*cutoff, c.cutoff);
    }
    const auto all = sync_window_cutoff(SyncWindowAll{}, at(2024, 5, 2, 9, 30));
    ASSERT_TRUE(all.has_value());
    // An unlimited window is a success with an empty cut-off, which a caller must not mistake for
    // the refusal tested below.
    EXPECT_EQ(*all, std::nullopt);
}

TEST(SyncWindow, ZeroDaysIsRefusedAsAProtocolError) {
    // Zero days can be written, read and stored, as the tests above show; it is refused here, when
    // a cut-off is asked for.
    const auto cutoff = sync_window_cutoff(SyncWindowDays{0}, at(2024, 5, 2, 9, 30));
    ASSERT_FALSE(cutoff.has_value());
    EXPECT_EQ(cutoff.error().kind(), ProviderErrorKind::Protocol);
    const auto* protocol = cutoff.error().get_if<ProviderError::Protocol>();
    // The pointer is null if the error holds another alternative, so this check must come before
    // the detail is read.
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(protocol->detail, "Mail period must be positive");
}

TEST(Identity, Lookups) {
    const std::vector<Identity> identities{
        {"Ann", "Ann@Example.org", std::nullopt, std::nullopt, std::nullopt, false},
        {"Ann (work)", "ann@work.example", "<p>A</p>", "A", "team@work.example", true},
        {"Ann again", "ann@work.example", std::nullopt, std::nullopt, std::nullopt, false},
    };
    // The domain is compared without regard to case, but the part before the @ must match exactly.
    // A display name is not an address and finds nothing.
    EXPECT_TRUE(has_matching_identity(identities, "Ann@EXAMPLE.ORG"));
    EXPECT_FALSE(has_matching_identity(identities, "ann@example.org"));  // local parts differ in case
    EXPECT_FALSE(has_matching_identity(identities, "Ann"));
    EXPECT_FALSE(has_matching_identity({}, "Ann@Example.org"));

    // The exact lookup takes case into account in the domain too, and an absent address matches no
    // identity.
    EXPECT_TRUE(has_exact_identity(identities, "Ann@Example.org"));
    EXPECT_FALSE(has_exact_identity(identities, "Ann@EXAMPLE.ORG"));
    EXPECT_FALSE(has_exact_identity(identities, std::nullopt));

    // Two identities share this address and the first one wins. The result points into the vector,
    // so it stays valid only while the vector lives and is not resized.
    EXPECT_EQ(find_exact_identity(identities, "ann@work.example"), &identities[1]);
    EXPECT_EQ(find_exact_identity(identities, "ann@WORK.example"), nullptr);

    EXPECT_EQ(json::write_json(identities[0]),
              R"({"name":"Ann","email":"Ann@Example.org","signature_html":null,"signature_text":null,)"
              R"("reply_to":null,"is_default":false})");
}

TEST(OAuthState, MicrosoftGrantTests) {
    using Scopes = std::vector<std::string>;
    const std::string graph = "https://graph.microsoft.com/";
    struct Case {
        Scopes scopes;
        bool read_only;
        bool full;
    };
    // A scope counts the same with or without the Graph prefix, but another host's prefix or a
    // change of case does not count. The read-only test needs Mail.Read and User.Read and fails
    // once Mail.Send is present, though offline_access does no harm. The full test needs
    // Mail.ReadWrite, Mail.Send, Calendars.ReadWrite and User.Read together, and tolerates extra
    // scopes.
    const Case cases[] = {
        {{"Mail.Read", "User.Read"}, true, false},
        {{graph + "Mail.Read", graph + "User.Read", "offline_access"}, true, false},
        {{"Mail.Read", "User.Read", "Mail.Send"}, false, false},
        {{"Mail.Read"}, false, false},
        {{"Mail.ReadWrite", "Mail.Send", "Calendars.ReadWrite", "User.Read"}, false, true},
        {{graph + "Mail.ReadWrite", graph + "Mail.Send", graph + "Calendars.ReadWrite", "User.Read", "openid",
          "Contacts.ReadWrite"},
         false,
         true},
        {{"Mail.ReadWrite", "Mail.Send", "User.Read"}, false, false},
        {{"https://other.example/Mail.ReadWrite", "Mail.Send", "Calendars.ReadWrite", "User.Read"}, false, false},
        {{"mail.read", "user.read"}, false, false},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& s : c.scopes) trace += s + " ";
        SCOPED_TRACE(trace);
        // Both functions run on every row, and no row passes both, so a grant can also fail the
        // two of them.
        EXPECT_EQ(microsoft_read_only_grant_passes(c.scopes), c.read_only);
        EXPECT_EQ(microsoft_full_grant_passes(c.scopes), c.full);
    }
}

TEST(Credentials, AcceptedForms) {
    const auto none = read_credentials_text(R"("None")");
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(std::holds_alternative<CredentialsNone>(*none));
    // The variant without a value is accepted as an object with null as well as by its bare name.
    const auto none_object = read_credentials_text(R"({"None":null})");
    ASSERT_TRUE(none_object) << none_object.error().message();
    EXPECT_TRUE(std::holds_alternative<CredentialsNone>(*none_object));

    const auto password = read_credentials_text(R"({"Password":{"username":"ann","password":"s3cret"}})");
    ASSERT_TRUE(password) << password.error().message();
    // Checked with ASSERT because std::get throws when another alternative is held.
    ASSERT_TRUE(std::holds_alternative<CredentialsPassword>(*password));
    EXPECT_EQ(std::get<CredentialsPassword>(*password).username, "ann");
    EXPECT_EQ(std::get<CredentialsPassword>(*password).password, "s3cret");

    // The "refresh" key is not part of this form; it is ignored and does not fail the read.
    const auto bearer = read_credentials_text(R"({"Bearer":{"access_token":"tok","refresh":"x"}})");
    ASSERT_TRUE(bearer) << bearer.error().message();
    ASSERT_TRUE(std::holds_alternative<CredentialsBearer>(*bearer));
    EXPECT_EQ(std::get<CredentialsBearer>(*bearer).access_token, "tok");
}

TEST(Credentials, RefusedForms) {
    EXPECT_TRUE(fails_with(read_credentials_text(R"({"Password":{"username":"ann"}})"), JsonErrorKind::MissingKey,
                           {"password"}));
    // The wrapper's name is checked against the known variants, and the error lists the refused
    // name before the accepted ones.
    EXPECT_TRUE(fails_with(read_credentials_text(R"({"Token":{"access_token":"x"}})"), JsonErrorKind::UnknownVariant,
                           {"Token", "None", "Password", "Bearer"}));
    // The fields must be given by name; an array holding the same values in order is refused as
    // the wrong type.
    EXPECT_TRUE(fails_with(read_credentials_text(R"({"Password":["ann","s3cret"]})"), JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(read_credentials_text(R"({"Bearer":["tok"]})"), JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(read_credentials_text(R"("Password")"), JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(read_credentials_text(R"("Bearer")"), JsonErrorKind::WrongType));
    // "None" takes null and nothing else, so even a plain true is refused.
    EXPECT_TRUE(fails_with(read_credentials_text(R"({"None":true})"), JsonErrorKind::WrongType));
}

TEST(AccountStatistics, WrittenWithNullCheckTime) {
    AccountStatistics stats;
    // The largest count the page reads exactly; a larger one is refused for the page (page_precision_test).
    stats.messages = json::kMaxExactInteger;
    // Counts are bare numbers here, unlike identifiers, which are quoted. The check time is
    // written as null until one is set.
    EXPECT_EQ(json::write_json(stats),
              R"({"messages":9007199254740991,"unread":0,"cached_messages":0,"known_message_bytes":0,)"
              R"("cached_message_bytes":0,"folders":0,"checkpointed_folders":0,"last_checked_at":null})");
    // A negative time is written as it stands, with its sign and without quotes. The brace in the
    // fragment shows that this is the last key.
    stats.last_checked_at = -5;
    EXPECT_NE(json::write_json(stats).find(R"("last_checked_at":-5})"), std::string::npos);
}

}  // namespace account_records_test
}  // namespace quillpost::contracts
