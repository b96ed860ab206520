#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "record_checks.hpp"

namespace quillpost::contracts {
namespace {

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
    EXPECT_EQ(json::write_json(caps), kGmailCapabilities);
}

TEST(CapabilitySet, LimitsMayBeMissingButEveryBooleanIsRequired) {
    std::string text(kGmailCapabilities);
    const auto without_limits = std::string(R"({"mail":true,"mail_import":true,"mail_push":true,)") +
                                R"("server_threads":true,"server_search":true,"arbitrary_keywords":true,)" +
                                text.substr(text.find(R"("folder_hierarchy")"));
    const auto caps = json::read_json_text<CapabilitySet>(without_limits);
    ASSERT_TRUE(caps) << caps.error().message();
    EXPECT_EQ(caps->keyword_limit, std::nullopt);
    EXPECT_EQ(caps->max_message_size, std::nullopt);

    const auto without_oauth = text.substr(0, text.find(R"(,"oauth")")) + "}";
    EXPECT_TRUE(fails_with(json::read_json_text<CapabilitySet>(without_oauth), JsonErrorKind::MissingKey, {"oauth"}));
}

TEST(Account, IsWrittenWithEveryKeyInOrderAndNullsForAbsentValues) {
    Account account;
    account.id = LocalId{7};
    account.kind = AccountKind::Imap;
    account.display_name = "Work";
    account.email = "ann@example.org";
    account.colour = "#E1190E";
    account.order = -2;
    account.sync_window = SyncWindowDays{30};
    account.capabilities = gmail_capabilities();
    account.identities = {Identity{"Ann", "ann@example.org", std::nullopt, std::nullopt, std::nullopt, true}};
    account.status = AccountError{""};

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
    account.id = LocalId{9223372036854775807};
    account.kind = AccountKind::MicrosoftGraph;
    account.credential_ref = "quillpost/account-9";
    account.oauth = OAuthState{"microsoft", {"Mail.ReadWrite", "User.Read"}, DateTime::from_unix(1714557600)};
    account.status = AccountAuthRequired{};
    const auto text = json::write_json(account);
    EXPECT_NE(text.find(R"("id":"9223372036854775807")"), std::string::npos) << text;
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
        EXPECT_EQ(json::enum_from_store_name<AccountKind>(c.store_name), c.kind);
        EXPECT_EQ(read_value<AccountKind>("\"" + std::string(c.json_name) + "\""), c.kind);
        // The store spelling is not a JSON name (except where the two coincide in letters and case).
        if (c.store_name != c.json_name) {
            EXPECT_TRUE(fails_with(read_value<AccountKind>("\"" + std::string(c.store_name) + "\""),
                                   JsonErrorKind::UnknownVariant));
        }
    }
}

TEST(AccountKind, UnknownNameListsAllEightInOrder) {
    EXPECT_TRUE(fails_with(
        read_value<AccountKind>(R"("Exchange")"), JsonErrorKind::UnknownVariant,
        {"Exchange", "Ruzuvir", "ExchangeEws", "MicrosoftGraph", "Imap", "CalDav", "Pop3", "Gmail", "Local"}));
    EXPECT_EQ(json::enum_from_store_name<AccountKind>("exchange"), std::nullopt);
}

TEST(AccountStatus, JsonFormsAndStoreColumns) {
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
        const auto back = account_status_from_columns(columns.status, columns.detail);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.status);
    }
    EXPECT_EQ(account_status_from_columns("broken", std::nullopt), std::nullopt);
    EXPECT_EQ(account_status_from_columns("error", std::nullopt), AccountStatus{AccountError{""}});
}

TEST(SyncWindow, WrittenForms) {
    EXPECT_EQ(json::write_json(SyncWindow{SyncWindowDays{30}}), R"({"Days":30})");
    EXPECT_EQ(json::write_json(SyncWindow{SyncWindowDays{0}}), R"({"Days":0})");
    EXPECT_EQ(json::write_json(SyncWindow{SyncWindowAll{}}), R"("All")");
}

TEST(SyncWindow, ReadingAcceptsTheEnumerationFormsWithinSixteenBits) {
    EXPECT_EQ(read_value<SyncWindow>(R"({"Days":65535})"), SyncWindow{SyncWindowDays{65535}});
    EXPECT_EQ(read_value<SyncWindow>(R"({"Days":0})"), SyncWindow{SyncWindowDays{0}});
    EXPECT_EQ(read_value<SyncWindow>(R"("All")"), SyncWindow{SyncWindowAll{}});
    EXPECT_EQ(read_value<SyncWindow>(R"({"All":null})"), SyncWindow{SyncWindowAll{}});
    EXPECT_EQ(json::read_json_text<SyncWindow>(R"({"Days":7})"), SyncWindow{SyncWindowDays{7}});

    EXPECT_TRUE(fails_with(read_value<SyncWindow>(R"({"Days":65536})"), JsonErrorKind::WrongValue));
    EXPECT_TRUE(fails_with(read_value<SyncWindow>(R"({"Days":-1})"), JsonErrorKind::WrongValue));
    EXPECT_TRUE(fails_with(read_value<SyncWindow>(R"("Days")"), JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(read_value<SyncWindow>(R"("all")"), JsonErrorKind::UnknownVariant, {"Days", "All"}));
}

TEST(SyncWindow, DaysColumn) {
    EXPECT_EQ(sync_window_days_column(SyncWindowDays{30}), 30);
    EXPECT_EQ(sync_window_days_column(SyncWindowDays{0}), 0);
    EXPECT_EQ(sync_window_days_column(SyncWindowAll{}), std::nullopt);
    EXPECT_EQ(sync_window_from_days_column(std::nullopt), SyncWindow{SyncWindowAll{}});
    EXPECT_EQ(sync_window_from_days_column(90), SyncWindow{SyncWindowDays{90}});
}

std::expected<Credentials, json::JsonError> read_credentials_text(std::string_view text) {
    return testing::read_value_with(read_credentials, text);
}

TEST(Credentials, AcceptedForms) {
    const auto none = read_credentials_text(R"("None")");
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(std::holds_alternative<CredentialsNone>(*none));
    const auto none_object = read_credentials_text(R"({"None":null})");
    ASSERT_TRUE(none_object) << none_object.error().message();
    EXPECT_TRUE(std::holds_alternative<CredentialsNone>(*none_object));

    const auto password = read_credentials_text(R"({"Password":{"username":"ann","password":"s3cret"}})");
    ASSERT_TRUE(password) << password.error().message();
    ASSERT_TRUE(std::holds_alternative<CredentialsPassword>(*password));
    EXPECT_EQ(std::get<CredentialsPassword>(*password).username, "ann");
    EXPECT_EQ(std::get<CredentialsPassword>(*password).password, "s3cret");

    const auto bearer = read_credentials_text(R"({"Bearer":{"access_token":"tok","refresh":"x"}})");
    ASSERT_TRUE(bearer) << bearer.error().message();
    ASSERT_TRUE(std::holds_alternative<CredentialsBearer>(*bearer));
    EXPECT_EQ(std::get<CredentialsBearer>(*bearer).access_token, "tok");
}

TEST(Credentials, RefusedForms) {
    EXPECT_TRUE(fails_with(read_credentials_text(R"({"Password":{"username":"ann"}})"), JsonErrorKind::MissingKey,
                           {"password"}));
    EXPECT_TRUE(fails_with(read_credentials_text(R"({"Token":{"access_token":"x"}})"), JsonErrorKind::UnknownVariant,
                           {"Token", "None", "Password", "Bearer"}));
    EXPECT_TRUE(fails_with(read_credentials_text(R"({"Password":["ann","s3cret"]})"), JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(read_credentials_text(R"({"Bearer":["tok"]})"), JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(read_credentials_text(R"("Password")"), JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(read_credentials_text(R"("Bearer")"), JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(read_credentials_text(R"({"None":true})"), JsonErrorKind::WrongType));
}

TEST(AccountStatistics, WrittenWithNullCheckTime) {
    AccountStatistics stats;
    stats.messages = 18446744073709551615ULL;
    EXPECT_EQ(json::write_json(stats),
              R"({"messages":18446744073709551615,"unread":0,"cached_messages":0,"known_message_bytes":0,)"
              R"("cached_message_bytes":0,"folders":0,"checkpointed_folders":0,"last_checked_at":null})");
    stats.last_checked_at = -5;
    EXPECT_NE(json::write_json(stats).find(R"("last_checked_at":-5})"), std::string::npos);
}

}  // namespace
}  // namespace quillpost::contracts
