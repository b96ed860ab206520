#pragma once
// The one place where a call of the page becomes work. The transport hands every Invoke to dispatch_ipc_command(); a
// name of the command table that this build serves is taken (its answer comes later through the invoke's reply, exactly
// once), anything else is refused at once and answered by the transport with command_not_found_text(). Light
// header: build the Dispatcher with make_dispatcher (command_registry.hpp).

#include <memory>

#include "quillpost/ipc/invoke.hpp"

namespace quillpost::ipc {

class Dispatcher {
  public:
    struct Impl;
    explicit Dispatcher(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

    // True when the call was taken. A task command is started detached on the runtime and this returns at once;
    // an inline command has answered before this returns. False for a name that is not in the command table, or
    // that no command of this build serves: the invoke is then left as it was, unanswered.
    [[nodiscard]] bool dispatch_ipc_command(Invoke&& invoke) const;

  private:
    std::shared_ptr<const Impl> impl_;
};

// dispatch_ipc_command(), and the not-found rejection through the invoke's own reply when the call was not taken.
void dispatch_or_refuse(const Dispatcher& dispatcher, Invoke invoke);

}  // namespace quillpost::ipc
