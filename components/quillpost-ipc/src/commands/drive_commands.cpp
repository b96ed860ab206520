// The page's drive commands: the link (status, address, sign-in, unlink), browsing, share links, attaching a drive
// file to a draft, opening an item and saving messages to the drive.

#include <optional>
#include <string>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/drive.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/drive.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

constexpr std::string_view kShortSearch = "Enter a short Drive search";
constexpr std::size_t kMaxSearchBytes = 200;

Answer status_answer(const std::expected<contracts::DriveLinkStatus, CoreError>& status) {
    if (!status) return reject(status.error());
    return resolve_json(core::serialize_drive_link_status(*status));
}

Answer json_answer(const std::expected<std::string, CoreError>& json) {
    if (!json) return reject(json.error());
    return resolve_json(*json);
}

bool blank(std::string_view text) {
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
    return true;
}

rt::Awaitable<Answer> drive_status(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto run = core::drive_link_status(**core, *account);
    co_return status_answer(co_await std::move(run));
}

rt::Awaitable<Answer> drive_unlink(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto run = core::unlink_drive(**core, *account);
    co_return status_answer(co_await std::move(run));
}

rt::Awaitable<Answer> drive_set_url(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto url = call.arg<std::string>("url");
    if (!url) co_return reject(url.error());
    auto confirm = call.optional_arg<bool>("confirmHost");
    if (!confirm) co_return reject(confirm.error());
    auto run = core::set_drive_url(**core, *account, std::move(*url), confirm->value_or(false));
    co_return status_answer(co_await std::move(run));
}

rt::Awaitable<Answer> drive_start_link(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto run = core::start_drive_sign_in(**core, *account);
    co_return status_answer(co_await std::move(run));
}

rt::Awaitable<Answer> drive_spaces(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto run = core::list_drive_spaces(**core, *account);
    co_return json_answer(co_await std::move(run));
}

rt::Awaitable<Answer> drive_recent_folders(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto run = core::list_drive_recent_folders(**core, *account);
    co_return json_answer(co_await std::move(run));
}

rt::Awaitable<Answer> drive_children(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto folder = call.arg<std::string>("folder");
    if (!folder) co_return reject(folder.error());
    auto token = call.optional_arg<std::string>("pageToken");
    if (!token) co_return reject(token.error());
    auto run = core::list_drive_children(**core, *account, std::move(*folder), std::move(*token));
    co_return json_answer(co_await std::move(run));
}

rt::Awaitable<Answer> drive_search(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto query = call.arg<std::string>("query");
    if (!query) co_return reject(query.error());
    auto gate = core::load_drive_link(**core, *account);
    if (auto settings = co_await std::move(gate); !settings) co_return reject(settings.error());
    if (blank(*query) || query->size() > kMaxSearchBytes)
        co_return reject(contracts::protocol_core_error(kShortSearch));
    auto run = core::search_drive(**core, *account, std::move(*query));
    co_return json_answer(co_await std::move(run));
}

rt::Awaitable<Answer> drive_create_link(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto node = call.arg<std::string>("node");
    if (!node) co_return reject(node.error());
    auto days = call.arg<std::uint8_t>("days");
    if (!days) co_return reject(days.error());
    auto run = core::create_drive_link(**core, *account, std::move(*node), *days);
    co_return answer(co_await std::move(run));
}

rt::Awaitable<Answer> drive_open_item(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto node = call.arg<std::string>("node");
    if (!node) co_return reject(node.error());
    auto run = core::open_drive_item(**core, *account, std::move(*node));
    co_return answer(co_await std::move(run));
}

rt::Awaitable<Answer> drive_attach_copy(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto node = call.arg<contracts::DriveNode>("node");
    if (!node) co_return reject(node.error());
    auto draft = call.arg<LocalId>("draft");
    if (!draft) co_return reject(draft.error());
    auto run = core::attach_drive_copy(**core, *account, std::move(*node), *draft);
    co_return answer(co_await std::move(run));
}

rt::Awaitable<Answer> drive_save_messages(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto ids = call.arg<std::vector<LocalId>>("ids");
    if (!ids) co_return reject(ids.error());
    auto folder = call.arg<std::string>("folder");
    if (!folder) co_return reject(folder.error());
    auto run = core::queue_drive_save(**core, *account, std::move(*ids), std::move(*folder));
    co_return answer(co_await std::move(run));
}

}  // namespace

bool register_drive_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("drive.status", drive_status);
    ok = registry.add_task("drive.unlink", drive_unlink) && ok;
    ok = registry.add_task("drive.set_url", drive_set_url) && ok;
    ok = registry.add_task("drive.start_link", drive_start_link) && ok;
    ok = registry.add_task("drive.spaces", drive_spaces) && ok;
    ok = registry.add_task("drive.recent_folders", drive_recent_folders) && ok;
    ok = registry.add_task("drive.children", drive_children) && ok;
    ok = registry.add_task("drive.search", drive_search) && ok;
    ok = registry.add_task("drive.create_link", drive_create_link) && ok;
    ok = registry.add_task("drive.open_item", drive_open_item) && ok;
    ok = registry.add_task("drive.attach_copy", drive_attach_copy) && ok;
    ok = registry.add_task("drive.save_messages", drive_save_messages) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
