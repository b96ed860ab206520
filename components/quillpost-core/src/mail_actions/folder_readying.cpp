/*
 * Asks a connected account's provider, in detached coroutines, to prepare folders before their
 * messages change. One entry takes remote references the caller already holds; the other first
 * reads a stored folder and then joins the same path. Nothing is reported back, so a failed read
 * or provider call just ends the attempt.
 */
#include "mail_actions/folder_readying.hpp"

#include <memory>
#include <stop_token>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/store_results.hpp"
#include "folders/provider_calls.hpp"
#include "quillpost/store/folders/folder_records.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::LocalId;

namespace {

// Parameters are taken by value because the coroutine is detached and can outlive its caller: its
// frame holds its own Core, and the shared pointer keeps the provider alive through the call.
rt::Awaitable<void> ready_on(Core core, std::shared_ptr<contracts::AccountProvider> live,
                             std::vector<contracts::RemoteRef> folders) {
    auto call = [live, folders = std::move(folders)](std::stop_token cancel) {
        return live->mail()->prepare_flag_changes(folders, cancel);
    };
    (void)co_await detail::call_provider(core, std::move(call));
}

rt::Awaitable<void> ready_stored_folder(Core core, LocalId folder_id) {
    auto read = core.run_storage(
        [folder_id](store::Store& store) { return to_core(store::get_folder_record(store, folder_id)); });
    auto folder = co_await std::move(read);
    if (!folder || folder->is_virtual || folder->account_id == core.local_account_id()) co_return;
    ready_folders_for_change(core, folder->account_id, {folder->remote});
}

}  // namespace

void ready_folders_for_change(const Core& core, LocalId account, std::vector<contracts::RemoteRef> folders) {
    if (account == core.local_account_id() || folders.empty()) return;
    auto provider = core.account_sync().scheduled_provider(account);
    // mail() is checked here because ready_on dereferences it without a check of its own.
    if (!provider || !*provider || (*provider)->mail() == nullptr) return;
    boost::asio::co_spawn(core.runtime().executor, ready_on(core, *provider, std::move(folders)),
                          boost::asio::detached);
}

void ready_folder_for_change(const Core& core, LocalId folder) {
    boost::asio::co_spawn(core.runtime().executor, ready_stored_folder(core, folder), boost::asio::detached);
}

}  // namespace quillpost::core
