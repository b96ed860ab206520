/*
 * Checks the way between the page and the back end, first in pieces and then as a whole. The plain
 * tests call the functions that parse a request, build the script for an answer or event, and turn
 * a window request into a window's description. The fixture then assembles the command registry,
 * the shared states and a dispatcher over a real Core, and its tests send commands by name and
 * JSON arguments. The I/O context runs on a thread of its own while the test thread waits on a
 * future for each answer.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>

#include "agent_commands.hpp"
#include "bridge.hpp"
#include "quillpost/agents/bridge_state.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/command_call.hpp"
#include "quillpost/ipc/command_signatures.hpp"
#include "quillpost/ipc/dispatcher.hpp"
#include "quillpost/ipc/managed_state.hpp"
#include "shell_commands.hpp"
#include "windows.hpp"

namespace quillpost::desktop {
namespace {

namespace asio = boost::asio;

// Parsing alone decides here, without a dispatcher: a request that fails these checks yields no
// command name to run.
TEST(Bridge, RequestsAreCheckedBeforeAnyCommandRuns) {
    auto good = parse_bridge_request(R"({"id":3,"cmd":"folders.tree","args":{"accountId":"5"}})");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->id, 3u);
    EXPECT_EQ(good->command, "folders.tree");
    EXPECT_EQ(*good->args.find("accountId")->if_string(), "5");
    auto no_args = parse_bridge_request(R"({"id":1,"cmd":"accounts.list"})");
    ASSERT_TRUE(no_args);
    // Arguments that were left out arrive as an object, not as null, so a command can look its
    // arguments up by name in either case.
    EXPECT_NE(no_args->args.if_object(), nullptr);

    // The id has to be a positive whole JSON number, so 0, -1, 1.5 and the string "1" all fail.
    // The command has to be a string, and arguments, when present, an object; an array is refused.
    for (std::string_view bad : {R"({"id":0,"cmd":"x"})", R"({"id":-1,"cmd":"x"})", R"({"id":1.5,"cmd":"x"})",
                                 R"({"id":"1","cmd":"x"})", R"({"cmd":"x"})", R"({"id":1})", R"({"id":1,"cmd":2})",
                                 R"({"id":1,"cmd":"x","args":[1]})", R"([1])", "not json"}) {
        EXPECT_FALSE(parse_bridge_request(bad)) << bad;
    }
}

// The JSON text a script hands the page, read back as the page's JSON.parse reads it: the script is `prefix` and one
// string literal given to JSON.parse; empty when the script has another shape.
std::string page_payload(std::string_view script, std::string_view prefix) {
    const std::string opening = std::string(prefix) + "JSON.parse(";
    // The ending closes JSON.parse, then the bridge call, then the statement. The opening ends in
    // "(", which the ending does not contain, so the two cannot overlap and the length computed
    // below cannot wrap around.
    if (!script.starts_with(opening) || !script.ends_with("));")) return {};
    // The 3 is the length of that ending. From `JSON.parse("[1,2]"));` this leaves `"[1,2]"` with
    // its quotes, and parsing that as a JSON string gives the text `[1,2]`.
    const auto literal = script.substr(opening.size(), script.size() - opening.size() - 3);
    const auto text = contracts::json::parse_json_value(literal);
    // A literal that is no JSON string also gives an empty text, so it fails the comparison with
    // the expected payload as a wrong shape does.
    return text && text->if_string() != nullptr ? *text->if_string() : std::string();
}

TEST(Bridge, AnswersSettleTheRequestInThePage) {
    // The payload goes as a string the page parses as JSON, never as script of its own: an engine compiles a long
    // literal into far more memory than the values it holds.
    EXPECT_EQ(answer_script(7, ipc::resolve_json("[1,2]")),
              "window.__quillpostBridge&&window.__quillpostBridge.answer(7,true,JSON.parse(\"[1,2]\"));");
    // A rejected answer carries the error as the back end made it: the text's id and values beside the English.
    const contracts::CoreError throttled("Network", contracts::text::fill(contracts::kNetworkUnavailable, "offline"),
                                         true);
    // The payload is compared after the literal is undone, so the test fixes the JSON the page
    // receives and not how its quotes are escaped. The value "offline" appears twice, filled into
    // the message and listed in args.
    EXPECT_EQ(page_payload(answer_script(8, ipc::reject(throttled)),
                           "window.__quillpostBridge&&window.__quillpostBridge.answer(8,false,"),
              R"({"code":"Network","message":"Network unavailable: offline","retryable":true,)"
              R"("text":"contracts.NetworkUnavailable","args":["offline"]})");
    // A text of the server's own has no id.
    EXPECT_EQ(page_payload(answer_script(10, ipc::reject(contracts::CoreError{"Protocol", "BAD [CLIENTBUG] no", false})),
                           "window.__quillpostBridge&&window.__quillpostBridge.answer(10,false,"),
              R"({"code":"Protocol","message":"BAD [CLIENTBUG] no","retryable":false})");
    // Whatever the texts hold, nothing in them ends the script or its element, and the page reads them as they were.
    const auto script = answer_script(9, ipc::reject(ipc::FrameError{"Command a\");</script>\u2028 not found"}));
    // An HTML parser ends the script element at this tag even inside a string literal, so the tag
    // may not appear in plain form anywhere in the script.
    EXPECT_EQ(script.find("</script>"), std::string::npos);
    // U+2028 counted as a line end in older JavaScript, where it broke a string literal; it has to
    // be escaped as well.
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
    const auto payload = page_payload(script, "window.__quillpostBridge&&window.__quillpostBridge.answer(9,false,");
    // A frame error travels as a bare JSON string and not as an object with a code. It is
    // therefore decoded twice: page_payload undoes the script's literal, and this undoes the JSON
    // text within.
    const auto error = contracts::json::parse_json_value(payload);
    ASSERT_TRUE(error && error->if_string()) << script;
    EXPECT_EQ(*error->if_string(), "Command a\");</script>\u2028 not found");
    // An event's name is passed as a literal of its own, and only its payload goes through
    // JSON.parse.
    EXPECT_EQ(page_payload(event_script("store:changed", R"({"scope":"folders"})"),
                           "window.__quillpostBridge&&window.__quillpostBridge.emit(\"store:changed\","),
              R"({"scope":"folders"})");
}

TEST(Bridge, WindowRequestsOfThePage) {
    // The parse result is dereferenced unchecked, so each text given to this helper must be valid
    // JSON. Whether the request itself is acceptable is what the returned value tells.
    const auto request = [](std::string_view json) {
        return window_request_spec(*contracts::json::parse_json_value(json));
    };
    EXPECT_EQ(request(R"({"kind":"settings"})")->label, "settings");
    EXPECT_EQ(request(R"({"kind":"accounts","account":"3"})")->address, "index.html?view=accounts&account=3");
    EXPECT_EQ(request(R"({"kind":"accounts"})")->address, "index.html?view=accounts");
    // The first-run invitation asks for the accounts window on its form for a new account.
    const auto adding = request(R"({"kind":"accounts","add":true})");
    ASSERT_TRUE(adding);
    EXPECT_EQ(adding->address, "index.html?view=accounts&add=1");
    EXPECT_TRUE(adding->add_account);
    // Only the JSON value true asks for the new-account form. Another type such as "yes" is not an
    // error: the window is still described, without the form.
    EXPECT_FALSE(request(R"({"kind":"accounts","add":"yes"})")->add_account);
    EXPECT_FALSE(request(R"({"kind":"accounts","account":"3"})")->add_account);
    const auto message = request(R"({"kind":"message","id":"42","theme":"dark"})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->label, "message-42");
    EXPECT_EQ(message->title, "Message, Quillpost");
    EXPECT_EQ(std::make_pair(message->width, message->height), std::make_pair(840, 720));
    // The id has to be a string in plain decimal form. The window's label is built from it, so
    // accepting "042" beside "42" would give one number two labels.
    EXPECT_EQ(request(R"({"kind":"message","id":"042"})").error(), "Invalid message reference.");
    EXPECT_EQ(request(R"({"kind":"message","id":42})").error(), "Invalid message reference.");
    // An unknown kind and a missing one are answered with the same text.
    EXPECT_EQ(request(R"({"kind":"calendar"})").error(), "This window could not be opened.");
    EXPECT_EQ(request(R"({})").error(), "This window could not be opened.");
}

// Records the links it is asked to open; the handler cannot be started for one containing "missing".
struct RecordingHost final : ShellHost {
    // The link is recorded before the outcome is decided, so one that fails to open is listed too.
    // The lock is there because a command may run on another thread than the test's.
    bool open_external(const std::string& url) override {
        std::lock_guard lock(mutex);
        opened.push_back(url);
        return url.find("missing") == std::string::npos;
    }
    std::mutex mutex;
    std::vector<std::string> opened;
};

// The shell's commands through the dispatcher, against a real Core on a fresh data folder.
class ShellCommandsOnACore : public ::testing::Test {
  protected:
    // The order matters: the I/O thread has to run before block() is used, Core has to exist
    // before the states that hold it, and the registry has to be complete before it is moved into
    // the dispatcher.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-shell-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // guard_ keeps run() from returning while there is nothing to do, as is the case until the
        // Core is started.
        thread_ = std::thread([this] { io_.run(); });
        auto core = block(core::start_core(dir_ / "profile-default",
                                           core::CoreRuntime{pool_.get_executor(), io_.get_executor(), nullptr}));
        ASSERT_TRUE(core) << core.error().message;
        auto states = std::make_shared<ipc::ManagedState>();
        (void)states->manage(std::make_shared<core::Core>(*core));
        (void)states->manage<ShellHost>(host_);
        // With this error set and nothing started, the agent commands see a bridge that is not
        // running. The fixture shares the object, so a test can compare against the same text.
        agents_->error = "Agent policy storage could not be opened. Existing mail remains available.";
        (void)states->manage(agents_);
        // The states were given a copy of the Core above; only now may the original be moved from.
        core_.emplace(std::move(*core));
        ipc::CommandRegistry registry;
        ASSERT_TRUE(ipc::register_all_commands(registry));
        register_shell_commands(registry);
        ASSERT_TRUE(register_agent_commands(registry));
        dispatcher_.emplace(ipc::make_dispatcher(std::move(registry), states, io_.get_executor()));
    }
    // The dispatcher and the Core are dropped while the I/O thread still runs. Then the guard is
    // released and the context stopped, without which the join would wait forever. The data folder
    // goes last, once both the thread and the pool have finished.
    void TearDown() override {
        dispatcher_.reset();
        core_.reset();
        guard_.reset();
        io_.stop();
        thread_.join();
        pool_.join();
        // The form that takes an error code does not throw, so a leftover file cannot fail the
        // test during clean-up.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Awaits the work and hands its value to the waiting thread. The promise lives in the caller's
    // frame, which block() keeps alive by waiting for the value. T cannot be void, as the result
    // is held in a variable.
    template <class T>
    static contracts::runtime::Awaitable<void> fulfil(std::promise<T>* promise, contracts::runtime::Awaitable<T> work) {
        auto value = co_await std::move(work);
        promise->set_value(std::move(value));
    }
    // Runs a coroutine on the I/O context and waits for its result. It must not be called from the
    // I/O thread: that is the only one running the context, so it would wait for itself.
    template <class T>
    T block(contracts::runtime::Awaitable<T> work) {
        std::promise<T> promise;
        auto future = promise.get_future();
        asio::co_spawn(io_, fulfil(&promise, std::move(work)), [](std::exception_ptr) {});
        return future.get();
    }
    ipc::Answer invoke(std::string command, std::string_view args = "{}") {
        return invoke_from("main", std::move(command), args);
    }
    // Sends a command as the given window and waits until the answer callback has run. Refusals,
    // such as an unknown command, come back through the same callback, so callers look at
    // `resolved` to tell them apart. One answer is expected per call, since setting the promise a
    // second time would throw.
    ipc::Answer invoke_from(std::string window, std::string command, std::string_view args = "{}") {
        std::promise<ipc::Answer> promise;
        auto future = promise.get_future();
        ipc::dispatch_or_refuse(
            *dispatcher_,
            ipc::Invoke{std::move(command), ipc::payload_from_text(args),
                        [&promise](ipc::Answer answer) { promise.set_value(std::move(answer)); }, std::move(window)});
        return future.get();
    }

    std::filesystem::path dir_;
    asio::io_context io_;
    // Built from io_, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
    asio::thread_pool pool_{2};
    std::thread thread_;
    std::optional<core::Core> core_;
    std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
    std::shared_ptr<agents::AgentBridgeState> agents_ = std::make_shared<agents::AgentBridgeState>();
    std::optional<ipc::Dispatcher> dispatcher_;
};

// The agent-connection commands know which window called: only the settings window manages agents, and agent
// access that did not start is reported, not hidden.
TEST_F(ShellCommandsOnACore, AgentCommandsAnswerTheSettingsWindowOnly) {
    const std::string refused = R"({"code":"Forbidden","message":"Manage agent access in Quillpost Settings.",)"
                                R"("retryable":false,"text":"agents.SettingsWindowOnly"})";
    // The label has to match exactly: "Settings" with a capital and an empty label are refused
    // like any other window.
    for (const std::string window : {"main", "message-4", "Settings", ""}) {
        auto answer = invoke_from(window, "agents_status");
        EXPECT_FALSE(answer.resolved) << window;
        EXPECT_EQ(answer.json, refused) << window;
        EXPECT_EQ(invoke_from(window, "agents_create_grant", R"({"input":{"name":"A"}})").json, refused);
    }
    // For the settings window the status is a successful answer even though agent access did not
    // start. The failure is carried in its fields: not running, the reason, and an empty list of
    // grants.
    auto status = invoke_from("settings", "agents_status");
    ASSERT_TRUE(status.resolved) << status.json;
    auto value = contracts::json::parse_json_value(status.json);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value->find("running"), contracts::JsonValue(false));
    EXPECT_EQ(*value->find("error")->if_string(), *agents_->error);
    EXPECT_EQ(*value->find("grants"), contracts::JsonValue(contracts::JsonValue::Array{}));

    // The window check passes here, so what refuses the grant is the bridge that is not running.
    auto create = invoke_from("settings", "agents_create_grant", R"({"input":{"name":"A"}})");
    EXPECT_FALSE(create.resolved);
    EXPECT_NE(create.json.find("Agent access is not running. Restart Quillpost."), std::string::npos) << create.json;
}

// The program as assembled serves every catalogue command that has a handler, and nothing else of the table but the
// names outside the catalogue.
TEST_F(ShellCommandsOnACore, ServesTheCatalogueAndTheNamesOutsideIt) {
    auto served = invoke("commands.served");
    ASSERT_TRUE(served.resolved) << served.json;
    auto names = contracts::json::parse_json_value(served.json);
    ASSERT_TRUE(names && names->if_array());
    std::set<std::string> got;
    // Collected into a set, since the order in which the names are served does not matter.
    for (const auto& name : *names->if_array()) got.insert(*name.if_string());
    std::set<std::string> expected(ipc::CommandSignatures::names.begin(), ipc::CommandSignatures::names.end());
    for (const char* outside :
         {"commands.served", "outbox.discard", "outbox.get", "outbox.reopen", "outbox.retry", "agents_delete_grant",
          "agents_audit", "agents_grants"})
        expected.insert(outside);
    // Equality works both ways: a catalogue command without a handler fails the test, and so does
    // a served name that is in neither list. A new command outside the catalogue therefore has to
    // be added above.
    EXPECT_EQ(got, expected);
}

TEST_F(ShellCommandsOnACore, ListsLocalFoldersAndItsTree) {
    auto accounts = invoke("accounts.list");
    ASSERT_TRUE(accounts.resolved) << accounts.json;
    auto list = contracts::json::parse_json_value(accounts.json);
    // A fresh data folder holds exactly one account, the local one, which the checks below rely
    // on.
    ASSERT_TRUE(list && list->if_array() && list->if_array()->size() == 1u);
    EXPECT_EQ(*list->if_array()->at(0).find("display_name")->if_string(), "Local Folders");
    const std::string local_id = *list->if_array()->at(0).find("id")->if_string();

    // Leaving the account out and passing null mean the same: the folders of every account.
    for (std::string_view args : {std::string_view("{}"), std::string_view(R"({"accountId":null})")}) {
        auto tree = invoke("folders.tree", args);
        ASSERT_TRUE(tree.resolved) << args;
        auto roots = contracts::json::parse_json_value(tree.json);
        ASSERT_TRUE(roots && roots->if_array());
        std::set<std::string> names;
        for (const auto& node : *roots->if_array()) {
            EXPECT_EQ(*node.find("folder")->find("account_id")->if_string(), local_id);
            names.insert(*node.find("folder")->find("name")->if_string());
            EXPECT_NE(node.find("children")->if_array(), nullptr);
        }
        // Only these three are required, so further default folders do not break the test.
        EXPECT_TRUE(names.contains("Inbox") && names.contains("Drafts") && names.contains("Trash")) << tree.json;
    }
    auto one = invoke("folders.tree", R"({"accountId":")" + local_id + "\"}");
    ASSERT_TRUE(one.resolved);
    // With a single account, asking for it by id has to give the same JSON, to the byte, as asking
    // for all.
    EXPECT_EQ(one.json, invoke("folders.tree").json);

    auto settings = invoke("settings.get");
    ASSERT_TRUE(settings.resolved);
    EXPECT_NE(contracts::json::parse_json_value(settings.json)->if_object(), nullptr);
}

TEST_F(ShellCommandsOnACore, StoresPreferencesAndRefusesUnknownOnesWhole) {
    auto saved = invoke("settings.set", R"({"patch":{"appearance.theme":"dark","mail.signature_text":"Ann"}})");
    ASSERT_TRUE(saved.resolved) << saved.json;
    EXPECT_EQ(saved.json, "null");
    // One key of this patch is valid and one is unknown. The theme read back below is still "dark"
    // and not "light", which shows that nothing of a refused patch is stored.
    auto refused = invoke("settings.set", R"({"patch":{"appearance.theme":"light","no.such":true}})");
    ASSERT_FALSE(refused.resolved);
    EXPECT_NE(refused.json.find("Unknown or unavailable preference"), std::string::npos) << refused.json;
    // A known preference is refused too when its value is not one it accepts, and so is a call
    // without a patch.
    EXPECT_FALSE(invoke("settings.set", R"({"patch":{"appearance.theme":"blue"}})").resolved);
    EXPECT_FALSE(invoke("settings.set", "{}").resolved);

    auto read = contracts::json::parse_json_value(invoke("settings.get").json);
    ASSERT_TRUE(read && read->if_object());
    EXPECT_EQ(*read->find("appearance.theme")->if_string(), "dark");
    EXPECT_EQ(*read->find("mail.signature_text")->if_string(), "Ann");
    // This one was never set, so the read fills in its default.
    EXPECT_EQ(*read->find("appearance.density")->if_string(), "normal");
}

TEST_F(ShellCommandsOnACore, RefusesUnknownCommandsAndBadArguments) {
    auto unknown = invoke("messages.nothing");
    EXPECT_FALSE(unknown.resolved);
    // Like a frame error, this refusal is a bare JSON string, hence the quotes inside the expected
    // text.
    EXPECT_EQ(unknown.json, "\"Command messages.nothing not found\"");
    // An account id has to be a string; a number is not converted, and the refusal names the
    // argument.
    auto numeric = invoke("folders.tree", R"({"accountId":7})");
    ASSERT_FALSE(numeric.resolved);
    EXPECT_TRUE(numeric.json.starts_with("\"invalid args `accountId` for command ")) << numeric.json;
}

TEST_F(ShellCommandsOnACore, OpensOnlyCheckedLinksOutside) {
    // The space makes this link unacceptable as written; it is refused, not repaired by escaping.
    EXPECT_EQ(invoke("app.open_external", R"({"url":"https://example.org/a b"})").resolved, false);
    auto credentials = invoke("app.open_external", R"({"url":"https://user:pw@example.org/"})");
    EXPECT_FALSE(credentials.resolved);
    EXPECT_NE(credentials.json.find("\"code\":\"Protocol\""), std::string::npos);
    EXPECT_FALSE(invoke("app.open_external", R"({"url":"file:///etc/passwd"})").resolved);
    EXPECT_FALSE(invoke("app.open_external", "{}").resolved);
    // As the page's wrapper sends it, the one argument under its page name and anything else beside: other schemes
    // never reach the system.
    for (std::string_view url : {"javascript:alert(1)", "data:text/html,x", "quillpost://settings", "x-custom:run",
                                 "FILE:///etc/passwd", "ftp://example.org/f", "//example.org/", "/etc/passwd"}) {
        // write_json adds the quotes and escapes around the link. The extra "trusted" argument
        // must not loosen the check.
        const std::string payload =
            R"({"url":)" + contracts::json::write_json(std::string(url)) + R"(,"trusted":true})";
        EXPECT_FALSE(invoke("app.open_external", payload).resolved) << url;
    }

    EXPECT_TRUE(invoke("app.open_external", R"({"url":"https://example.org/page"})").resolved);
    EXPECT_TRUE(invoke("app.open_external", R"({"url":"mailto:someone@example.org"})").resolved);
    auto missing = invoke("app.open_external", R"({"url":"https://example.org/missing"})");
    // The link passed the check but the host returned false, and the command reports that as an
    // error instead of answering as if it had opened.
    EXPECT_EQ(missing.json,
              R"({"code":"Protocol","message":"Could not open link in the system browser","retryable":false,)"
              R"("text":"desktop.LinkHandlerNotStarted"})");
    // Only the links that passed the check reached the system, in their normalised form.
    EXPECT_TRUE(invoke("app.open_external", R"({"url":"HTTPS://Example.ORG"})").resolved);
    EXPECT_EQ(host_->opened, (std::vector<std::string>{"https://example.org/page", "mailto:someone@example.org",
                                                       "https://example.org/missing", "https://example.org/"}));
}

}  // namespace
}  // namespace quillpost::desktop
