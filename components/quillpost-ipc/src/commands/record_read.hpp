#pragma once
// One stored item read by the "id" argument of its command, as the contact and task views ask for it.

#include <utility>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/command_call.hpp"

namespace quillpost::ipc::commands {

// `Read` (core, id) is the Core operation that answers the item.
template <auto Read>
contracts::runtime::Awaitable<Answer> read_record_by_id(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<contracts::LocalId>("id");
    if (!id) co_return reject(id.error());
    auto reading = Read(**core, *id);
    auto record = co_await std::move(reading);
    co_return answer(record);
}

}  // namespace quillpost::ipc::commands
