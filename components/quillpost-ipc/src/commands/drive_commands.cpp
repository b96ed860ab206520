// The page's drive commands: the link (status, address, the user's confirmation of a drive host, sign-in, unlink),
// browsing, share links, attaching a drive file to a draft, opening an item and saving messages to the drive. Each
// is bound through the signature table and calls one Core operation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/drive.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::DriveLinkStatus;
using contracts::LocalId;

// The shape of every answer here: an awaitable that ends in either a T or a CoreError. Functions
// returning it can pass on a Core operation's result with co_return co_await alone.
template <class T>
using DriveAnswer = rt::Awaitable<std::expected<T, CoreError>>;

// The bound command has been refused already when the application holds no Core.
core::Core drive_core(const CommandCall& call) {
    // Dereferences twice without a test, so it may be called only from a bound command, where the
    // state is known to be present. The Core is returned by value, which gives the caller an
    // object of its own rather than a reference into the call.
    return **call.state<core::Core>("core");
}

DriveAnswer<DriveLinkStatus> drive_status(CommandCall call, LocalId account) {
    // The operation is built in this statement and awaited in the next. The Core returned by
    // drive_core is a temporary that ends with this statement, before the await begins.
    auto run = core::drive_link_status(drive_core(call), account);
    co_return co_await std::move(run);
}

// Answers with a link status, as the status, unlink and address commands do, so the page can
// redraw its drive section from any of these answers.
DriveAnswer<DriveLinkStatus> drive_start_link(CommandCall call, LocalId account) {
    auto run = core::start_drive_sign_in(drive_core(call), account);
    co_return co_await std::move(run);
}

DriveAnswer<DriveLinkStatus> drive_unlink(CommandCall call, LocalId account) {
    auto run = core::unlink_drive(drive_core(call), account);
    co_return co_await std::move(run);
}

// The address goes to the Core exactly as the page sent it; nothing is trimmed or checked on the
// way.
DriveAnswer<DriveLinkStatus> drive_set_url(CommandCall call, LocalId account, std::string url) {
    auto run = core::set_drive_url(drive_core(call), account, std::move(url));
    co_return co_await std::move(run);
}

// Takes the address again instead of relying on an earlier call, so the confirmation names the
// very host the user was shown. It is a separate command from drive_set_url, which leaves the
// confirming to an explicit second step.
DriveAnswer<DriveLinkStatus> drive_confirm_host(CommandCall call, LocalId account, std::string url) {
    auto run = core::confirm_drive_host(drive_core(call), account, std::move(url));
    co_return co_await std::move(run);
}

DriveAnswer<std::vector<contracts::DriveRecentFolder>> drive_recent_folders(CommandCall call, LocalId account) {
    auto run = core::list_drive_recent_folders(drive_core(call), account);
    co_return co_await std::move(run);
}

DriveAnswer<std::vector<contracts::DriveSpace>> drive_spaces(CommandCall call, LocalId account) {
    auto run = core::list_drive_spaces(drive_core(call), account);
    co_return co_await std::move(run);
}

// Lists one page of a folder. The token is optional, so a request without one differs from a
// request with an empty one, and it is moved on unread.
DriveAnswer<core::DriveChildrenPage> drive_children(CommandCall call, LocalId account, std::string folder,
                                                    std::optional<std::string> page_token) {
    auto run = core::list_drive_children(drive_core(call), account, std::move(folder), std::move(page_token));
    co_return co_await std::move(run);
}

// Gives its matches as one plain vector, not as a page with a token like drive_children, so there
// is nothing for the page to continue from.
DriveAnswer<std::vector<contracts::DriveNode>> drive_search(CommandCall call, LocalId account, std::string query) {
    auto run = core::search_drive(drive_core(call), account, std::move(query));
    co_return co_await std::move(run);
}

// Answers with a Job rather than with the saved files, so success here means the work was queued,
// not that the messages are already on the drive. An empty id list is not refused at this level.
DriveAnswer<contracts::Job> drive_save_messages(CommandCall call, LocalId account, std::vector<LocalId> ids,
                                                std::string folder) {
    auto run = core::queue_drive_save(drive_core(call), account, std::move(ids), std::move(folder));
    co_return co_await std::move(run);
}

// Wants the whole DriveNode, where opening and linking take only a string for the node. The answer
// is the draft, which the page should use from then on in place of the one it held.
DriveAnswer<contracts::Draft> drive_attach_copy(CommandCall call, LocalId account, contracts::DriveNode node,
                                                LocalId draft) {
    auto run = core::attach_drive_copy(drive_core(call), account, std::move(node), draft);
    co_return co_await std::move(run);
}

// The type of days limits it to 0 through 255; a narrower range, if one applies, is not enforced
// here. The answer is the link as text.
DriveAnswer<std::string> drive_create_link(CommandCall call, LocalId account, std::string node, std::uint8_t days) {
    auto run = core::create_drive_link(drive_core(call), account, std::move(node), days);
    co_return co_await std::move(run);
}

// Success carries no value: the page learns only that the operation ended without an error.
DriveAnswer<void> drive_open_item(CommandCall call, LocalId account, std::string node) {
    auto run = core::open_drive_item(drive_core(call), account, std::move(node));
    co_return co_await std::move(run);
}

}  // namespace

// Binds the thirteen drive names. If drive.status fails, ok starts false, the other twelve are
// still attempted, and the function returns false.
bool register_drive_commands(CommandRegistry& registry) {
    bool ok = add_typed<"drive.status", drive_status>(registry);
    ok = add_typed<"drive.start_link", drive_start_link>(registry) && ok;
    ok = add_typed<"drive.unlink", drive_unlink>(registry) && ok;
    ok = add_typed<"drive.set_url", drive_set_url>(registry) && ok;
    ok = add_typed<"drive.confirm_host", drive_confirm_host>(registry) && ok;
    ok = add_typed<"drive.recent_folders", drive_recent_folders>(registry) && ok;
    ok = add_typed<"drive.spaces", drive_spaces>(registry) && ok;
    ok = add_typed<"drive.children", drive_children>(registry) && ok;
    ok = add_typed<"drive.search", drive_search>(registry) && ok;
    ok = add_typed<"drive.save_messages", drive_save_messages>(registry) && ok;
    ok = add_typed<"drive.attach_copy", drive_attach_copy>(registry) && ok;
    ok = add_typed<"drive.create_link", drive_create_link>(registry) && ok;
    ok = add_typed<"drive.open_item", drive_open_item>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
