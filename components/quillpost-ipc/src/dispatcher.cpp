/*
 * Routes an invoked command to its registered handler and sees that the answer reaches the reply.
 * The command table fixes whether a name runs as a task or inline; the registry keeps one slot per
 * table entry and accepts only a handler of that kind. Task commands are spawned on the executor
 * and reply later, inline ones reply before dispatch returns. In both, a std::exception becomes a
 * rejection. Registration has to be finished before make_dispatcher, which moves the registry into
 * const shared state.
 */
#include "quillpost/ipc/dispatcher.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/ipc/command_registry.hpp"

namespace quillpost::ipc {

namespace rt = contracts::runtime;

struct Dispatcher::Impl {
    CommandRegistry registry;
    std::shared_ptr<const ManagedState> states;
    rt::Executor executor;
};

namespace {

// The body of one command task: owns the call and the reply until it has answered.
rt::Awaitable<void> run_command_task(TaskCommand command, CommandCall call, Reply reply) {
    Answer answer;
    try {
        // `command` is a by-value parameter and so stays in this coroutine's frame while its work
        // is suspended.
        auto work = command(std::move(call));
        answer = co_await std::move(work);
    } catch (const std::exception& failure) {
        answer = reject(FrameError{failure.what()});
    }
    // Outside the try block, so an exception from the reply itself does not lead to a second
    // reply.
    reply(std::move(answer));
}

}  // namespace

bool CommandRegistry::add_task(std::string_view name, TaskCommand command) {
    auto index = find_command(name);
    // Alternative 0 of the slot means empty: a second handler for a name is refused and the first
    // one stays. Unknown names, the wrong mode and an empty function are refused too.
    if (!index || command_table()[*index].mode != CommandMode::Task || slots_[*index].index() != 0 || !command)
        return false;
    slots_[*index] = std::move(command);
    return true;
}

bool CommandRegistry::add_inline(std::string_view name, InlineCommand command) {
    auto index = find_command(name);
    if (!index || command_table()[*index].mode != CommandMode::Inline || slots_[*index].index() != 0 || !command)
        return false;
    slots_[*index] = std::move(command);
    return true;
}

bool CommandRegistry::serves(std::string_view name) const {
    auto index = find_command(name);
    return index && slots_[*index].index() != 0;
}

// False leaves `invoke` untouched, since its members are moved from only after a handler was
// found; dispatch_or_refuse needs the reply and name afterwards.
bool Dispatcher::dispatch_ipc_command(Invoke&& invoke) const {
    auto index = find_command(invoke.command);
    if (!index) return false;
    const auto& slot = impl_->registry.slot(*index);
    // Taken from the table, not from `invoke.command`, which may be gone while a detached task
    // still runs.
    const std::string_view name = command_table()[*index].name;
    if (const auto* task = std::get_if<TaskCommand>(&slot)) {
        auto body = run_command_task(*task, CommandCall(name, std::move(invoke.payload), impl_->states, std::move(invoke.window)),
                                     std::move(invoke.reply));
        rt::spawn_task(impl_->executor, std::move(body)).detach();
        return true;
    }
    if (const auto* inline_command = std::get_if<InlineCommand>(&slot)) {
        Answer answer;
        try {
            answer = (*inline_command)(CommandCall(name, std::move(invoke.payload), impl_->states, std::move(invoke.window)));
        } catch (const std::exception& failure) {
            answer = reject(FrameError{failure.what()});
        }
        invoke.reply(std::move(answer));
        return true;
    }
    return false;
}

void dispatch_or_refuse(const Dispatcher& dispatcher, Invoke invoke) {
    if (dispatcher.dispatch_ipc_command(std::move(invoke))) return;
    if (invoke.reply) invoke.reply(reject(FrameError{command_not_found_text(invoke.command)}));
}

Dispatcher make_dispatcher(CommandRegistry registry, std::shared_ptr<const ManagedState> states,
                           rt::Executor executor) {
    if (!registry.serves(kServedCommandsCommand)) {
        // The handler shares this list and is registered while it is still empty. The loop
        // afterwards therefore finds the new command served as well and lists it.
        auto served = std::make_shared<std::vector<std::string>>();
        (void)registry.add_inline(kServedCommandsCommand, [served](CommandCall) { return resolve(*served); });
        for (const auto& entry : command_table())
            if (registry.serves(entry.name)) served->emplace_back(entry.name);
    }
    auto impl = std::make_shared<Dispatcher::Impl>(
        Dispatcher::Impl{std::move(registry), std::move(states), std::move(executor)});
    return Dispatcher(std::move(impl));
}

}  // namespace quillpost::ipc
