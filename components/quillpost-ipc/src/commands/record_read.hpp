#pragma once
// One stored item read by the "id" argument of its command, as the contact and task views ask for it.

#include <expected>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/command_call.hpp"
#include "quillpost/sync/core_errors.hpp"

namespace quillpost::ipc::commands {

// `Read` (store, id) answers the item or a storage error, which reaches the page as its CoreError.
template <auto Read>
contracts::runtime::Awaitable<Answer> read_record_by_id(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<contracts::LocalId>("id");
    if (!id) co_return reject(id.error());
    auto work = (*core)->run_storage([id = *id](store::Store& store) {
        auto record = Read(store, id);
        using Record = typename decltype(record)::value_type;
        if (!record) {
            return std::expected<Record, contracts::CoreError>(
                std::unexpected(sync::storage_error_to_core(record.error())));
        }
        return std::expected<Record, contracts::CoreError>(std::move(*record));
    });
    auto record = co_await std::move(work);
    co_return answer(record);
}

}  // namespace quillpost::ipc::commands
