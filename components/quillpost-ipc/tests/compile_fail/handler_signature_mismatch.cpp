// Must not compile: "notes.delete" takes its revision as a signed 64-bit integer, and this handler reads an unsigned
// 32-bit one. The test that builds it expects the signature check's message.

#include "quillpost/ipc/typed_command.hpp"

namespace {

quillpost::contracts::runtime::Awaitable<std::expected<void, quillpost::contracts::CoreError>> delete_note(
    quillpost::ipc::CommandCall, std::string, std::uint32_t) {
    co_return std::expected<void, quillpost::contracts::CoreError>{};
}

}  // namespace

bool register_mismatched(quillpost::ipc::CommandRegistry& registry) {
    return quillpost::ipc::add_typed<"notes.delete", delete_note>(registry);
}
