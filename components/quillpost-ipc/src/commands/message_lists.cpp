// The message list and the reading pane: a page by offset with the total, a page by cursor, the number of
// matches, the ids of the matches alone (what Ctrl+A chooses), and one message with its rendered body. They read
// the store only.

#include "commands/subjects.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/core/message_detail.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;
using contracts::MessageQuery;

CommandTask<contracts::MessagePage> list_messages(CommandCall call, MessageQuery query) {
    auto core = core_of(call);
    auto work = core::list_messages(*core, std::move(query));
    co_return co_await std::move(work);
}

CommandTask<contracts::CursorMessagePage> message_page(CommandCall call, MessageQuery query,
                                                       std::optional<std::string> cursor) {
    auto core = core_of(call);
    auto work = core::list_message_page(*core, std::move(query), std::move(cursor));
    co_return co_await std::move(work);
}

CommandTask<std::uint32_t> count_messages(CommandCall call, MessageQuery query) {
    auto core = core_of(call);
    auto work = core::count_messages(*core, std::move(query));
    co_return co_await std::move(work);
}

CommandTask<std::vector<LocalId>> message_ids(CommandCall call, MessageQuery query) {
    auto core = core_of(call);
    auto work = core::list_message_ids(*core, std::move(query));
    co_return co_await std::move(work);
}

CommandTask<contracts::MessageDetail> get_message(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::load_message_detail(*core, id);
    co_return co_await std::move(work);
}

}  // namespace

bool register_message_list_commands(CommandRegistry& registry) {
    bool ok = add_typed<"messages.list", list_messages>(registry);
    ok = add_typed<"messages.page", message_page>(registry) && ok;
    ok = add_typed<"messages.count", count_messages>(registry) && ok;
    ok = add_typed<"messages.ids", message_ids>(registry) && ok;
    ok = add_typed<"messages.get", get_message>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
