// The accounts window's commands over a real store: accounts and their edits, signatures, preferences, sync, jobs,
// profiles, storage, automatic replies and the commands whose features are not built. Cases come in tables; what
// needs a real server (a password proved against Dovecot) is covered by the Core's own peer tests and the desktop's
// end-to-end test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_fixture.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/preferences.hpp"

namespace quillpost::ipc {
namespace account_settings_commands_test {

using contracts::AccountKind;
using contracts::FolderRole;
using contracts::LocalId;
using testing::core_error;

// A complete message with CRLF line ends; the empty line between the headers and the body is
// required by the mail format.
constexpr std::string_view kMessage =
    "From: Ann <ann@corp.example>\r\nTo: bob@corp.example\r\nSubject: Hello\r\n"
    "Date: Tue, 1 Dec 2026 10:00:00 +0000\r\nMessage-ID: <m1@corp.example>\r\n\r\nBody text\r\n";

// Tells a refusal made while reading arguments from one made by the Core: the text must hold
// "invalid args" and also name the argument.
bool refused_by_bridge(const Answer& answer, std::string_view key) {
    return !answer.resolved && answer.json.find("invalid args") != std::string::npos &&
           answer.json.find(key) != std::string::npos;
}

// Gives an empty text for a missing member as well as for one of another type, so the caller needs
// no null checks.
std::string text_of(const contracts::JsonValue& value, std::string_view key) {
    const auto* member = value.find(key);
    return member != nullptr && member->if_string() != nullptr ? std::string(*member->if_string()) : "";
}

std::string json_of(const contracts::JsonValue* value) {
    // "(none)" is not valid JSON, so a missing member cannot be mistaken for one that holds null,
    // which is written as "null".
    return value != nullptr ? contracts::json::write_json(*value) : "(none)";
}

// The base classes are built before the members, so the fixture's store and core are ready when
// add_account runs. The id texts come from the account and the core and must follow them; they are
// strings because the commands take identifiers as JSON strings.
struct AccountSettingsCommands : ::testing::Test, testing::MailFixture {
    LocalId account = add_account(AccountKind::Imap, "bob@corp.example");
    std::string id = std::to_string(account.value());
    std::string local = std::to_string(core->local_account_id().value());

    // Keeps the order of the answer, because the tests on account order and removal compare the
    // whole list.
    std::vector<std::string> listed_ids() {
        std::vector<std::string> out;
        auto list = value("accounts.list", "{}");
        if (const auto* items = list.if_array())
            for (const auto& item : *items) out.push_back(text_of(item, "id"));
        return out;
    }
};

TEST_F(AccountSettingsCommands, StatisticsCountTheAccountsLocalMail) {
    // The second folder has no role and gets no mail, so it adds to the folder count alone.
    auto folders = add_folders(account, {{"INBOX", FolderRole::Inbox}, {"Archive", std::nullopt}});
    ASSERT_EQ(folders.size(), 2u);
    // The same message is delivered twice under different identifiers, "1" and "2", and counts as
    // two although the Message-ID is the same.
    deliver(folders[0], "1", kMessage);
    deliver(folders[0], "2", kMessage);

    auto counted = value("accounts.statistics", R"({"id":")" + id + R"("})");
    EXPECT_EQ(json_of(counted.find("messages")), "2");
    EXPECT_EQ(json_of(counted.find("unread")), "2");
    EXPECT_EQ(json_of(counted.find("cached_messages")), "2");
    EXPECT_EQ(json_of(counted.find("folders")), "2");
    // Only the inbox holds a sync token, so no time of the last full check is known.
    EXPECT_EQ(json_of(counted.find("checkpointed_folders")), "1");
    EXPECT_EQ(json_of(counted.find("last_checked_at")), "null");

    // An identifier that is well formed but unknown gets the Core's NotFound; the three below,
    // missing, a number and not numeric, fail earlier while the arguments are read.
    EXPECT_EQ(call("accounts.statistics", R"({"id":"999"})"), core_error("NotFound", "Item not found"));
    for (auto args : {"{}", R"({"id":7})", R"({"id":"x"})"})
        EXPECT_TRUE(refused_by_bridge(call("accounts.statistics", args), "id")) << args;
}

TEST_F(AccountSettingsCommands, PatchesAreCheckedBeforeAnyRoad) {
    // The refusals fall in groups: a patch that is no object, a null value, an unknown member or a
    // value out of its range, and members that must be saved separately. 4294967296 is one more
    // than 32 bits hold and 65536 one more than 16 bits hold, so both must be refused and not
    // wrapped to 0.
    const struct {
        std::string patch;
        std::string_view refusal;
    } cases[] = {
        {"[]", "Provide account settings to update"},
        {R"("name")", "Provide account settings to update"},
        {R"({"display_name":null})", "Provide non-null account settings to update"},
        {R"({"displayName":"Bob"})", "Provide valid account settings or credentials"},
        {R"({"order":-1})", "Provide valid account settings or credentials"},
        {R"({"order":1.5})", "Provide valid account settings or credentials"},
        {R"({"order":4294967296})", "Provide valid account settings or credentials"},
        {R"({"sync_window":{"Days":65536}})", "Provide valid account settings or credentials"},
        {R"({"credentials":{"Password":["bob","x"]}})", "Provide valid account settings or credentials"},
        {R"({"credentials":{"Password":{"username":"bob","password":"x"}},"order":0})",
         "Save account settings separately from sign-in credentials"},
        {R"({"order":0,"display_name":"Bob"})", "Save account order separately from account settings"},
    };
    // The account exists and its id is valid, so each refusal is about the patch alone.
    for (const auto& c : cases)
        EXPECT_EQ(call("accounts.update", R"({"id":")" + id + R"(","patch":)" + c.patch + "}"),
                  core_error("Protocol", c.refusal))
            << c.patch;
    // Leaving the patch out is an argument error, whereas a patch of the wrong type, such as the
    // list in the table, is read and then refused with a Protocol error.
    EXPECT_TRUE(refused_by_bridge(call("accounts.update", R"({"id":")" + id + R"("})"), "patch"));
}

TEST_F(AccountSettingsCommands, SettingsAndOrderRoadsWriteTheAccount) {
    // Patches the fixture's account; calls for another account write out their arguments.
    const auto patch = [&](std::string_view body) {
        return call("accounts.update", R"({"id":")" + id + R"(","patch":)" + std::string(body) + "}");
    };
    // Three settings are changed in one patch, and the answer is the account as stored: "  Work  "
    // comes back trimmed to "Work".
    auto renamed = value("accounts.update", R"({"id":")" + id + R"(","patch":{"display_name":"  Work  ",)"
                                                  R"("colour":"#a1b2c3","sync_window":{"Days":30}}})");
    EXPECT_EQ(text_of(renamed, "display_name"), "Work");
    EXPECT_EQ(text_of(renamed, "colour"), "#a1b2c3");
    EXPECT_EQ(json_of(renamed.find("sync_window")), R"({"Days":30})");

    // These patches have the right shape but values that are not allowed. The name of 257 letters
    // is one byte over the limit, and the one of three spaces is empty once trimmed; the colours
    // lack the # or three of the six digits.
    const struct {
        std::string patch;
        std::string_view refusal;
    } refused[] = {
        {R"({"sync_window":{"Days":0}})", "Choose at least one day of offline mail"},
        {R"({"colour":"a1b2c3"})", "Account colour must be a six-digit hex colour"},
        {R"({"colour":"#abc"})", "Account colour must be a six-digit hex colour"},
        {R"({"display_name":")" + std::string(257, 'n') + R"("})", "Enter an account name of 1 to 256 bytes"},
        {R"({"display_name":"   "})", "Enter an account name of 1 to 256 bytes"},
    };
    for (const auto& c : refused) EXPECT_EQ(patch(c.patch), core_error("Protocol", c.refusal)) << c.patch;
    // Local Folders is refused even with a name that would be valid for a server account.
    EXPECT_EQ(call("accounts.update", R"({"id":")" + local + R"(","patch":{"display_name":"Mine"}})"),
              core_error("Protocol", "Local Folders settings are managed by Quillpost"));

    // An empty patch writes the stored values back.
    EXPECT_EQ(text_of(value("accounts.update", R"({"id":")" + id + R"(","patch":{}})"), "display_name"), "Work");

    // Order: a second server account moves in front; Local Folders stays last and cannot be passed.
    const LocalId other = add_account(AccountKind::Pop3, "carol@corp.example");
    const std::string other_id = std::to_string(other.value());
    // The starting order is that of creation, with Local Folders last although it existed first.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{id, other_id, local}));
    // Only the effect on the list matters here; value still fails the test if the command is
    // refused.
    value("accounts.update", R"({"id":")" + other_id + R"(","patch":{"order":0}})");
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{other_id, id, local}));
    // Two server accounts have the positions 0 and 1; position 2 belongs to Local Folders, so it
    // is out of range.
    EXPECT_EQ(patch(R"({"order":2})"), core_error("Protocol", "Account position is out of range"));
    // Position 0 is valid, so the refusal can only be about the unknown account.
    EXPECT_EQ(call("accounts.update", R"({"id":"999","patch":{"order":0}})"), core_error("NotFound", "Item not found"));
}

TEST_F(AccountSettingsCommands, NewCredentialsAreProvedBeforeTheyAreSaved) {
    // Servers where nothing listens: nothing is saved and the account keeps no password.
    execute("UPDATE accounts SET settings_json=?2 WHERE id=?1",
            {account, std::string(R"({"kind":"Imap","email":"bob@corp.example","display_name":"bob@corp.example",)"
                                  R"("colour":"#0078d4","sync_window":"All","endpoints":{"imap_url":)"
                                  R"("imaps://127.0.0.1:1","smtp_url":"smtps://127.0.0.1:1"}})")});
    // The user name and password are well formed, so the command gets as far as trying them
    // against the servers set above.
    auto refused = call("accounts.update",
                        R"({"id":")" + id + R"(","patch":{"credentials":{"Password":{"username":"bob","password":"new"}}}})");
    // Only the refusal is checked, not its words, which depend on how the connection failed.
    EXPECT_FALSE(refused.resolved);
    // The column must still be null: a reference here would mean that the password was kept
    // although no server had accepted it.
    EXPECT_EQ(query<std::optional<std::string>>("SELECT credential_ref FROM accounts WHERE id=?1", {account}),
              std::nullopt);
    // A bearer token is a readable form of credentials, so this is refused as unsupported and not
    // as an invalid patch.
    EXPECT_EQ(call("accounts.update", R"({"id":")" + id + R"(","patch":{"credentials":{"Bearer":{"access_token":"t"}}}})"),
              core_error("Unsupported", "Not supported: OAuth account setup"));
}

TEST_F(AccountSettingsCommands, AddTakesOnlyPasswordKindsAndChecksTheProfileChoiceFirst) {
    // The Gmail kind is chosen because a password cannot set it up; the endpoints can stay empty,
    // since no server is contacted.
    const std::string settings =
        R"({"kind":"Gmail","email":"ann@gmail.com","display_name":"Ann","colour":"#0078d4","sync_window":"All",)"
        R"("endpoints":{}})";
    const std::string password = R"({"Password":{"username":"ann","password":"secret"}})";
    const auto before = listed_ids();
    EXPECT_EQ(call("accounts.add", R"({"settings":)" + settings + R"(,"credentials":)" + password + "}"),
              core_error("Unsupported",
                         "Not supported: Account setup supports JMAP, Exchange EWS, IMAP/SMTP, and standalone CalDAV"));
    // The same Gmail settings with a profile that does not exist. The answer changes from
    // Unsupported to NotFound, which proves that the profile choice is checked before the kind of
    // account.
    auto unknown_profile = call("accounts.add", R"({"settings":)" + settings + R"(,"credentials":)" + password +
                                                    R"(,"profileSelection":{"profile_ids":["77"],"new_profile":null}})");
    EXPECT_EQ(unknown_profile, core_error("NotFound", "Item not found"));
    EXPECT_TRUE(refused_by_bridge(call("accounts.add", R"({"credentials":)" + password + "}"), "settings"));
    // None of the three refused calls left an account behind.
    EXPECT_EQ(listed_ids(), before);
}

TEST_F(AccountSettingsCommands, SignaturesNeedExactlyOneIdentityOfTheAddress) {
    // The signature is placed into the JSON without escaping, so callers write JSON escapes
    // themselves: "\\n" in the C++ source is \n in the JSON and a line break once read.
    const auto args = [&](std::string_view account_id, std::string_view email, const std::string& text) {
        return R"({"account":")" + std::string(account_id) + R"(","identityEmail":")" + std::string(email) +
               R"(","signatureText":")" + text + R"("})";
    };
    // A line break and a tab are both kept as they are, while the table below shows that a
    // carriage return is refused.
    auto saved = value("accounts.set_signature", args(id, "bob@corp.example", "Bob\\n\\tCorp"));
    EXPECT_EQ(text_of(saved.find("identities")->if_array()->at(0), "signature_text"), "Bob\n\tCorp");
    // An empty signature is valid and removes the one saved just before.
    EXPECT_EQ(text_of(value("accounts.set_signature", args(id, "bob@corp.example", "")).find("identities")->if_array()->at(0),
                      "signature_text"),
              "");
    // The address must match in letter case, so Bob@ finds no identity, and an empty address finds
    // none in Local Folders. The last case has 16385 bytes, one more than 16 KiB.
    const struct {
        std::string args;
        Answer answer;
    } cases[] = {
        {args(id, "Bob@corp.example", "x"), core_error("NotFound", "Item not found")},
        {args(local, "", "x"), core_error("NotFound", "Item not found")},
        {args(id, "bob@corp.example", "a\\r\\nb"), core_error("Protocol", "Enter a signature of up to 16 KiB")},
        {args(id, "bob@corp.example", std::string(16385, 's')), core_error("Protocol", "Enter a signature of up to 16 KiB")},
    };
    // The arguments are cut to 80 characters in the failure message, because one case is over 16
    // KiB long.
    for (const auto& c : cases) EXPECT_EQ(call("accounts.set_signature", c.args), c.answer) << c.args.substr(0, 80);
    // 16384 is 16 times 1024, the longest signature that is still accepted.
    EXPECT_TRUE(value("accounts.set_signature", args(id, "bob@corp.example", std::string(16384, 's'))).if_object());

    // Two identities sharing the address: neither changes.
    execute("INSERT INTO identities(account_id,name,email,is_default,signature_text) VALUES(?1,'Bob 2',"
            "'bob@corp.example',0,'kept')",
            {account});
    // The same address worked earlier in this test; only the second identity with that address
    // makes it fail now.
    EXPECT_EQ(call("accounts.set_signature", args(id, "bob@corp.example", "new")), core_error("NotFound", "Item not found"));
    // Searches both identities for the new text, so a change to either one would be found.
    EXPECT_EQ(query<std::int64_t>("SELECT count(*) FROM identities WHERE account_id=?1 AND signature_text='new'",
                                  {account}),
              0);
}

TEST_F(AccountSettingsCommands, PreferencesAreCheckedMergedAndSurviveOtherBuilds) {
    auto defaults = value("settings.get", "{}");
    ASSERT_TRUE(defaults.if_object());
    // Counts the known preferences; adding or removing one changes this number and the same number
    // further down.
    EXPECT_EQ(defaults.if_object()->size(), 26u);
    // A case without a refusal must be accepted. The width 900 is allowed and 901 is not, 320.0
    // fails because it is not written as an integer, and "Dark" because values are compared with
    // letter case. The patch with zz.unknown also holds a valid theme, to show that a patch is
    // saved whole or not at all.
    const struct {
        std::string_view patch;
        std::optional<std::string_view> refusal;
    } cases[] = {
        {R"({"layout.list_width":900})", std::nullopt},
        {R"({"appearance.language":"ga","mail.view_sort":"subject_asc"})", std::nullopt},
        {"{}", std::nullopt},
        {R"({"layout.list_width":320.0})", "Invalid preference value"},
        {R"({"layout.list_width":901})", "Invalid preference value"},
        {R"({"appearance.theme":"Dark"})", "Invalid preference value"},
        {R"({"mail.notifications":null})", "Invalid preference value"},
        {R"({"appearance.theme":"dark","zz.unknown":1})", "Unknown or unavailable preference"},
        {"[]", "Settings must be an object"},
    };
    // All cases run in order on the same store, so the accepted patches add up and the reads below
    // see their result.
    for (const auto& c : cases) {
        auto answered = call("settings.set", R"({"patch":)" + std::string(c.patch) + "}");
        if (c.refusal)
            EXPECT_EQ(answered, core_error("Protocol", *c.refusal)) << c.patch;
        else
            EXPECT_EQ(answered, (Answer{true, "null"})) << c.patch;
    }
    auto read = value("settings.get", "{}");
    // The width from the first patch survived the accepted patches that did not mention it as well
    // as the refused ones for the same preference.
    EXPECT_EQ(json_of(read.find("layout.list_width")), "900");
    EXPECT_EQ(text_of(read, "appearance.theme"), "system");  // the refused patch changed nothing
    EXPECT_TRUE(refused_by_bridge(call("settings.set", "{}"), "patch"));

    // A member written by another build neither breaks reading nor saving, and stays stored.
    execute("UPDATE settings SET value_json=json_set(value_json,'$.\"later.build\"',1) WHERE key='ui.preferences'");
    // Still 26: the added member is left out of what the page gets.
    EXPECT_EQ(value("settings.get", "{}").if_object()->size(), 26u);
    // Saving has to merge into the stored object; writing only the known preferences would drop
    // the foreign member, which the query below would show.
    EXPECT_EQ(call("settings.set", R"({"patch":{"appearance.theme":"dark"}})"), (Answer{true, "null"}));
    EXPECT_EQ(text_of(value("settings.get", "{}"), "appearance.theme"), "dark");
    EXPECT_EQ(query<std::int64_t>(R"(SELECT json_extract(value_json,'$."later.build"') FROM settings WHERE key='ui.preferences')",
                                  {}),
              1);
}

TEST_F(AccountSettingsCommands, SyncRequestsAndStatuses) {
    // The account may be left out, be null or name Local Folders, which has no server; each of
    // these is accepted.
    EXPECT_EQ(call("sync.now", "{}"), (Answer{true, "null"}));
    EXPECT_EQ(call("sync.now", R"({"accountId":null})"), (Answer{true, "null"}));
    EXPECT_EQ(call("sync.now", R"({"accountId":")" + local + R"("})"), (Answer{true, "null"}));
    // A number is refused although null is not: when an account is given, it has to be a string.
    EXPECT_TRUE(refused_by_bridge(call("sync.now", R"({"accountId":3})"), "accountId"));
    auto statuses = call("sync.status", "{}");
    ASSERT_TRUE(statuses.resolved) << statuses.json;
    // Only the type is checked, as the statuses themselves depend on how far the sync has come.
    EXPECT_TRUE(contracts::json::parse_json_value(statuses.json)->if_array());
}

TEST_F(AccountSettingsCommands, RemovalHidesTheAccountAtOnceAndSparesLocalFolders) {
    // Both ways of removing an account have to refuse Local Folders, so each is tried.
    EXPECT_EQ(call("accounts.remove", R"({"id":")" + local + R"("})"),
              core_error("Protocol", "Local Folders cannot be removed"));
    EXPECT_EQ(call("accounts.cancel_transfers_and_remove", R"({"id":")" + local + R"("})"),
              core_error("Protocol", "Local Folders cannot be removed"));
    EXPECT_EQ(call("accounts.remove", R"({"id":"999"})"), core_error("NotFound", "Item not found"));
    EXPECT_EQ(call("accounts.remove", R"({"id":")" + id + R"("})"), (Answer{true, "null"}));
    // The list is read straight after the answer, without waiting for any later clean-up of the
    // account's data.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{local}));
    // Reconnecting Local Folders is accepted, unlike removing it, although there is no server
    // behind it.
    EXPECT_EQ(call("accounts.reconnect", R"({"id":")" + local + R"("})"), (Answer{true, "null"}));
}

TEST_F(AccountSettingsCommands, JobsAndServerFeaturesOfAnAccountWithoutASession) {
    EXPECT_EQ(call("jobs.list", "{}"), (Answer{true, "[]"}));
    // The five commands must agree: "404" is a valid identifier without a job and gives NotFound,
    // whereas "0" is no valid identifier and is refused while the arguments are read.
    for (auto name : {"jobs.get", "jobs.pause", "jobs.resume", "jobs.cancel", "jobs.retry_failed"}) {
        EXPECT_EQ(call(name, R"({"id":"404"})"), core_error("NotFound", "Item not found")) << name;
        EXPECT_TRUE(refused_by_bridge(call(name, R"({"id":"0"})"), "id")) << name;
    }
    // No session, so no queue of paced requests to tell of.
    EXPECT_EQ(call("jobs.paced_requests", R"({"accountId":")" + id + R"("})"), (Answer{true, "null"}));
    // The account exists but has no session, so both automatic reply commands must give this same
    // answer.
    const auto connect_first = core_error("Network", "Connect this account before using this server feature.", true);
    EXPECT_EQ(call("oof.get", R"({"accountId":")" + id + R"("})"), connect_first);
    const std::string oof = R"({"enabled":true,"from":null,"to":null,"subject":"Away","text":"Back Monday","html":null})";
    EXPECT_EQ(call("oof.set", R"({"accountId":")" + id + R"(","settings":)" + oof + "}"), connect_first);
    // Here "enabled" is a text and not a boolean; the argument error in place of connect_first
    // shows that the settings are read before the session is looked for.
    EXPECT_TRUE(refused_by_bridge(call("oof.set", R"({"accountId":")" + id + R"(","settings":{"enabled":"yes"}})"),
                                  "settings"));
}

TEST_F(AccountSettingsCommands, ProfilesStorageAndSharing) {
    auto state = value("profiles.get", "{}");
    EXPECT_EQ(state.find("icons")->if_array()->size(), 64u);
    EXPECT_EQ(state.find("colours")->if_array()->size(), 64u);
    // A null id asks for a new profile. The spaces around the name are there to be trimmed, as the
    // check of "Work" below shows.
    auto saved = value("profiles.save", R"({"input":{"id":null,"name":" Work ","icon":"briefcase","colour":"#E1190E",)"
                                        R"("account_ids":[")" + id + R"("]}})");
    ASSERT_EQ(saved.find("profiles")->if_array()->size(), 1u);
    // A reference into saved, so saved must not be changed or replaced while profile is in use.
    const auto& profile = saved.find("profiles")->if_array()->at(0);
    EXPECT_EQ(text_of(profile, "name"), "Work");
    const std::string profile_id = text_of(profile, "id");
    EXPECT_EQ(text_of(value("profiles.select", R"({"id":")" + profile_id + R"("})"), "active_profile_id"), profile_id);
    // Selecting without an id clears the choice, so the active profile becomes null again.
    EXPECT_EQ(json_of(value("profiles.select", "{}").find("active_profile_id")), "null");
    // The answer to a deletion is the new state, so the empty list can be checked without another
    // call.
    EXPECT_EQ(value("profiles.delete", R"({"id":")" + profile_id + R"("})").find("profiles")->if_array()->size(), 0u);
    EXPECT_TRUE(refused_by_bridge(call("profiles.reorder", R"({"ids":"1"})"), "ids"));

    auto storage = value("storage.status", "{}");
    EXPECT_NE(storage.find("cache_limit"), nullptr) << json_of(&storage);
    // Zero is a readable number and is refused by the Core as a budget; the negative, fractional
    // and quoted values below do not even read as an argument.
    EXPECT_EQ(call("storage.set_cache_limit", R"({"bytes":0})"), core_error("Protocol", "Invalid content budget"));
    // 1048576 bytes are 1 MiB; the answer already shows the new limit.
    auto limited = value("storage.set_cache_limit", R"({"bytes":1048576})");
    EXPECT_EQ(json_of(limited.find("cache_limit")), "1048576");
    for (auto bad : {R"({"bytes":-1})", R"({"bytes":1.5})", R"({"bytes":"100"})"})
        EXPECT_TRUE(refused_by_bridge(call("storage.set_cache_limit", bad), "bytes")) << bad;

    // This build shares no configuration: switching off is accepted, anything else is not.
    EXPECT_TRUE(value("configuration.configure", R"({"enabled":false})").if_object());
    EXPECT_EQ(call("configuration.configure", R"({"enabled":true})"),
              core_error("Unsupported", "Not supported: iCloud configuration synchronization on this platform"));
    // The directory alone causes this refusal, since the same call without it was accepted above.
    EXPECT_EQ(call("configuration.configure", R"({"enabled":false,"directory":"/tmp"})"),
              core_error("Unsupported", "Not supported: iCloud configuration synchronization on this platform"));
    EXPECT_TRUE(refused_by_bridge(call("configuration.configure", R"({"enabled":"no"})"), "enabled"));
    // With sharing switched off, a request to sync is still accepted and answers null.
    EXPECT_EQ(call("configuration.sync_now", "{}"), (Answer{true, "null"}));
}

// What an unbuilt feature says: the feature in the user's words, never a command name or a plan's stage.
std::string unavailable_text(std::string_view command) {
    // Whole groups of commands share a text, so the part before the dot decides; app.reveal_log is
    // compared in full.
    if (command.starts_with("rules.")) return "Mail rules are not available yet";
    if (command.starts_with("quicksteps.")) return "Quick steps are not available yet";
    if (command.starts_with("categories.")) return "Categories are not available yet";
    if (command.starts_with("ossearch.")) return "Desktop search indexing is not available yet";
    if (command == "app.reveal_log") return "Showing the log folder is not available yet";
    // In the table below only accounts.oauth_start matches none of the tests above and gets here;
    // a new command of another group would need its own line.
    return "Signing in through the browser this way is not available yet";
}

TEST_F(AccountSettingsCommands, UnbuiltFeaturesReadTheirArgumentsThenRefuse) {
    // Where bad_key is set, the arguments are wrong and must be refused by that name, even though
    // the feature would refuse the call anyway. The two rules.run_now cases show the difference:
    // without folderId the argument is named, with it the feature is said to be unavailable.
    const struct {
        std::string_view name;
        std::string_view args;
        std::string_view bad_key;  // empty: the arguments read
    } cases[] = {
        {"rules.list", R"({"accountId":"1"})", ""},
        {"rules.run_now", R"({"ruleId":"1"})", "folderId"},
        {"rules.run_now", R"({"ruleId":"1","folderId":"2"})", ""},
        {"quicksteps.run", R"({"qsId":"1","messageIds":["2","3"]})", ""},
        {"quicksteps.run", R"({"qsId":"1","messageIds":"2"})", "messageIds"},
        {"categories.list", "{}", ""},
        {"ossearch.rebuild", "{}", ""},
        {"ossearch.rebuild", R"({"accountId":null})", ""},
        {"ossearch.status", "{}", ""},
        {"app.reveal_log", "{}", ""},
        {"accounts.oauth_start", R"({"kind":"Imap","email":"a@b.c"})", ""},
        {"accounts.oauth_start", R"({"kind":"Carrier pigeon","email":"a@b.c"})", "kind"},
    };
    for (const auto& c : cases) {
        auto answered = call(std::string(c.name), c.args);
        // An unbuilt feature still has to check its arguments, so the two kinds of refusal are
        // told apart here.
        if (c.bad_key.empty())
            EXPECT_EQ(answered, core_error("Unsupported", "Not supported: " + unavailable_text(c.name)))
                << c.name << " " << c.args;
        else
            EXPECT_TRUE(refused_by_bridge(answered, c.bad_key)) << c.name << " " << c.args << ": " << answered.json;
    }
}

}  // namespace account_settings_commands_test
}  // namespace quillpost::ipc
