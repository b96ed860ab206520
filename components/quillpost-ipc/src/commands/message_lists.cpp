// The message list and the reading pane: a page by offset with the total, a page by cursor, the number of
// matches, and one message with its rendered body. They read the store only.

#include "commands/subjects.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/core/message_detail.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;
using contracts::MessageQuery;

rt::Awaitable<Answer> list(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto query = call.arg<MessageQuery>("query");
    if (!query) co_return reject(query.error());
    auto listing = core::list_messages(**core, std::move(*query));
    auto page = co_await std::move(listing);
    co_return answer(page);
}

rt::Awaitable<Answer> page(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto query = call.arg<MessageQuery>("query");
    if (!query) co_return reject(query.error());
    auto cursor = call.optional_arg<std::string>("cursor");
    if (!cursor) co_return reject(cursor.error());
    auto paging = core::list_message_page(**core, std::move(*query), std::move(*cursor));
    auto page = co_await std::move(paging);
    co_return answer(page);
}

rt::Awaitable<Answer> count(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto query = call.arg<MessageQuery>("query");
    if (!query) co_return reject(query.error());
    auto counting = core::count_messages(**core, std::move(*query));
    auto counted = co_await std::move(counting);
    co_return answer(counted);
}

rt::Awaitable<Answer> get(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto loading = core::load_message_detail(**core, *id);
    auto detail = co_await std::move(loading);
    co_return answer(detail);
}

}  // namespace

bool register_message_list_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("messages.list", list);
    ok = registry.add_task("messages.page", page) && ok;
    ok = registry.add_task("messages.count", count) && ok;
    ok = registry.add_task("messages.get", get) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
