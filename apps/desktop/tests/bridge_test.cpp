#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "bridge.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_lists.hpp"
#include "shell_commands.hpp"

namespace quillpost::desktop {
namespace {

namespace asio = boost::asio;
using contracts::LocalId;

TEST(Bridge, RequestsAreCheckedBeforeAnyCommandRuns) {
    auto good = parse_bridge_request(R"({"id":3,"cmd":"folders.tree","args":{"accountId":"5"}})");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->id, 3u);
    EXPECT_EQ(good->command, "folders.tree");
    EXPECT_EQ(*good->args.find("accountId")->if_string(), "5");
    auto no_args = parse_bridge_request(R"({"id":1,"cmd":"accounts.list"})");
    ASSERT_TRUE(no_args);
    EXPECT_NE(no_args->args.if_object(), nullptr);

    for (std::string_view bad : {R"({"id":0,"cmd":"x"})", R"({"id":-1,"cmd":"x"})", R"({"id":1.5,"cmd":"x"})",
                                 R"({"id":"1","cmd":"x"})", R"({"cmd":"x"})", R"({"id":1})", R"({"id":1,"cmd":2})",
                                 R"({"id":1,"cmd":"x","args":[1]})", R"([1])", "not json"}) {
        EXPECT_FALSE(parse_bridge_request(bad)) << bad;
    }
}

TEST(Bridge, AnswersSettleTheRequestInThePage) {
    EXPECT_EQ(answer_script(7, CommandAnswer{std::string("[1,2]")}),
              "window.__quillpostBridge&&window.__quillpostBridge.answer(7,true,[1,2]);");
    EXPECT_EQ(
        answer_script(8, CommandAnswer{std::unexpected(contracts::CoreError{"NotFound", "Item not found", false})}),
        "window.__quillpostBridge&&window.__quillpostBridge.answer(8,false,"
        "{\"code\":\"NotFound\",\"message\":\"Item not found\",\"retryable\":false});");
    // A frame error is a plain text, escaped so that nothing in it ends the script.
    EXPECT_EQ(answer_script(9, CommandAnswer::frame("Command a\");alert(1);// not found")),
              "window.__quillpostBridge&&window.__quillpostBridge.answer(9,false,"
              "\"Command a\\\");alert(1);// not found\");");
    EXPECT_EQ(event_script("store:changed", R"({"scope":"folders"})"),
              "window.__quillpostBridge&&window.__quillpostBridge.emit(\"store:changed\",{\"scope\":\"folders\"});");
}

contracts::Folder folder(std::int64_t id, std::optional<std::int64_t> parent, std::string name) {
    contracts::Folder f;
    f.id = LocalId(id);
    f.account_id = LocalId(1);
    if (parent) f.parent_id = LocalId(*parent);
    f.name = std::move(name);
    return f;
}

TEST(Bridge, FolderTreeNestsChildrenInListOrder) {
    const std::vector<contracts::Folder> folders{
        folder(1, std::nullopt, "Inbox"), folder(2, 1, "Lists"),   folder(3, 2, "Dev"),
        folder(4, 1, "Family"),           folder(5, 99, "Orphan"), folder(6, 6, "Self")};
    const auto tree = folder_tree(folders);
    ASSERT_EQ(tree.size(), 3u);  // Inbox; a folder whose parent is missing, or itself, is a root
    EXPECT_EQ(tree[0].folder.name, "Inbox");
    ASSERT_EQ(tree[0].children.size(), 2u);
    EXPECT_EQ(tree[0].children[0].folder.name, "Lists");
    EXPECT_EQ(tree[0].children[0].children.at(0).folder.name, "Dev");
    EXPECT_EQ(tree[0].children[1].folder.name, "Family");
    EXPECT_EQ(tree[1].folder.name, "Orphan");
    EXPECT_EQ(tree[2].folder.name, "Self");
}

// The shell's commands against a real Core on a fresh data folder.
class ShellCommandsOnACore : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-shell-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        thread_ = std::thread([this] { io_.run(); });
        auto core = block(core::start_core(dir_ / "profile-default",
                                           core::CoreRuntime{pool_.get_executor(), io_.get_executor(), nullptr}));
        ASSERT_TRUE(core) << core.error().message;
        core_.emplace(std::move(*core));
        commands_ = std::make_unique<ShellCommands>(*core_);
    }
    void TearDown() override {
        commands_.reset();
        core_.reset();
        guard_.reset();
        io_.stop();
        thread_.join();
        pool_.join();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    template <class T>
    static contracts::runtime::Awaitable<void> fulfil(std::promise<T>* promise, contracts::runtime::Awaitable<T> work) {
        auto value = co_await std::move(work);
        promise->set_value(std::move(value));
    }
    template <class T>
    T block(contracts::runtime::Awaitable<T> work) {
        std::promise<T> promise;
        auto future = promise.get_future();
        asio::co_spawn(io_, fulfil(&promise, std::move(work)), [](std::exception_ptr) {});
        return future.get();
    }
    CommandAnswer invoke(std::string command, std::string_view args = "{}") {
        return block(commands_->invoke(std::move(command), *contracts::json::parse_json_value(args)));
    }

    std::filesystem::path dir_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
    asio::thread_pool pool_{2};
    std::thread thread_;
    std::optional<core::Core> core_;
    std::unique_ptr<ShellCommands> commands_;
};

TEST_F(ShellCommandsOnACore, ListsLocalFoldersAndItsTree) {
    auto accounts = invoke("accounts.list");
    ASSERT_FALSE(accounts.is_frame_error);
    ASSERT_TRUE(accounts.outcome);
    auto list = contracts::json::parse_json_value(*accounts.outcome);
    ASSERT_TRUE(list && list->if_array() && list->if_array()->size() == 1u);
    EXPECT_EQ(*list->if_array()->at(0).find("display_name")->if_string(), "Local Folders");
    const std::string local_id = *list->if_array()->at(0).find("id")->if_string();

    for (std::string_view args : {std::string_view("{}"), std::string_view(R"({"accountId":null})")}) {
        auto tree = invoke("folders.tree", args);
        ASSERT_TRUE(tree.outcome) << args;
        auto roots = contracts::json::parse_json_value(*tree.outcome);
        ASSERT_TRUE(roots && roots->if_array());
        std::set<std::string> names;
        for (const auto& node : *roots->if_array()) {
            EXPECT_EQ(*node.find("folder")->find("account_id")->if_string(), local_id);
            names.insert(*node.find("folder")->find("name")->if_string());
            EXPECT_NE(node.find("children")->if_array(), nullptr);
        }
        EXPECT_TRUE(names.contains("Inbox") && names.contains("Drafts") && names.contains("Trash")) << *tree.outcome;
    }
    auto one = invoke("folders.tree", R"({"accountId":")" + local_id + "\"}");
    ASSERT_TRUE(one.outcome);
    EXPECT_EQ(*one.outcome, *invoke("folders.tree").outcome);

    auto settings = invoke("settings.get");
    ASSERT_TRUE(settings.outcome);
    EXPECT_NE(contracts::json::parse_json_value(*settings.outcome)->if_object(), nullptr);
}

TEST_F(ShellCommandsOnACore, RefusesUnknownCommandsAndBadArguments) {
    auto unknown = invoke("messages.nothing");
    ASSERT_TRUE(unknown.is_frame_error);
    EXPECT_EQ(unknown.frame_message, "Command messages.nothing not found");
    auto numeric = invoke("folders.tree", R"({"accountId":7})");
    ASSERT_TRUE(numeric.is_frame_error);
    EXPECT_TRUE(numeric.frame_message.starts_with("invalid args `accountId` for command `folders.tree`: "))
        << numeric.frame_message;
}

}  // namespace
}  // namespace quillpost::desktop
