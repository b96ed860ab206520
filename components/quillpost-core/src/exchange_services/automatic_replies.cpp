/*
 * Reads and writes an account's automatic replies through its connected provider. Both operations
 * pass one gate first, which refuses a local account, an account without a connected provider and
 * a provider whose capabilities lack the feature, and which hands back a shared pointer to the
 * live provider. Each then checks that the provider has mailbox services and makes its call; a
 * write also takes the account's outbound lock before that. A failure at any step ends the
 * operation with that step's error.
 */
#include "quillpost/core/automatic_replies.hpp"

#include <memory>
#include <utility>

#include "accounts/account_kind.hpp"
#include "folders/provider_calls.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/mailbox_services_provider.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;
using Provider = std::shared_ptr<contracts::AccountProvider>;

namespace {

// The account's live provider, when it declares automatic replies.
rt::Awaitable<std::expected<Provider, CoreError>> replying_provider(const Core& core, LocalId account) {
    // Local Folders never has a connected provider; it is no account to connect first.
    auto kind = co_await listed_account_kind(core, account);
    if (!kind) co_return std::unexpected(std::move(kind.error()));
    if (*kind == contracts::AccountKind::Local)
        co_return std::unexpected(unsupported_core_error(texts::kAutomaticReplies));
    auto provider = co_await require_connected_provider(core, account);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    Provider live = std::move(*provider);
    // The closure holds its own shared pointer, so the provider outlives the call even if the
    // account drops it meanwhile.
    auto asked = detail::call_provider(core, [live](std::stop_token cancel) { return live->capabilities(cancel); });
    auto capabilities = co_await std::move(asked);
    if (!capabilities) co_return std::unexpected(std::move(capabilities.error()));
    // The capabilities are asked for anew on each operation, so a provider that stops declaring
    // the feature is refused the next time.
    if (!capabilities->vacation_response) co_return std::unexpected(unsupported_core_error(texts::kAutomaticReplies));
    co_return live;
}

}  // namespace

rt::Awaitable<std::expected<contracts::OofSettings, CoreError>> read_automatic_replies(const Core& core,
                                                                                      LocalId account) {
    auto provider = co_await replying_provider(core, account);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    Provider live = std::move(*provider);
    // The declared capability and the services pointer are separate answers; without this check a
    // null pointer would be dereferenced inside the closure below.
    if (live->mailbox_services() == nullptr)
        co_return std::unexpected(unsupported_core_error(texts::kAutomaticReplies));
    auto reading = detail::call_provider(
        core, [live](std::stop_token cancel) { return live->mailbox_services()->get_out_of_office(cancel); });
    co_return co_await std::move(reading);
}

rt::Awaitable<std::expected<void, CoreError>> write_automatic_replies(const Core& core, LocalId account,
                                                                     contracts::OofSettings settings) {
    auto provider = co_await replying_provider(core, account);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    Provider live = std::move(*provider);
    // Taken only after the gate, so a refused account never waits for it. The result stays in a
    // local of this coroutine and so lasts until the provider has answered the write.
    auto locking = acquire_outbound_lock(core, account);
    auto lock = co_await std::move(locking);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    if (live->mailbox_services() == nullptr)
        co_return std::unexpected(unsupported_core_error(texts::kAutomaticReplies));
    // The settings move into the closure, which owns them for as long as the call runs.
    auto writing = detail::call_provider(core, [live, settings = std::move(settings)](std::stop_token cancel) {
        return live->mailbox_services()->set_out_of_office(settings, cancel);
    });
    co_return co_await std::move(writing);
}

}  // namespace quillpost::core
