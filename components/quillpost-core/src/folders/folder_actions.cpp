#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "core/flag_rights.hpp"
#include "core/store_results.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/folders/shared_subscription.hpp"
#include "quillpost/store/mail/folder_purge.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::AccountKind;
using contracts::CoreError;
using contracts::FolderRole;
using contracts::LocalId;

namespace {

using Children = std::map<std::optional<LocalId>, std::vector<const contracts::Folder*>>;

// Each folder appears once, under its one parent, so walking down from the roots never meets a cycle.
std::vector<contracts::FolderNode> nodes_under(const Children& children, std::optional<LocalId> parent) {
    std::vector<contracts::FolderNode> out;
    auto found = children.find(parent);
    if (found == children.end()) return out;
    out.reserve(found->second.size());
    for (const contracts::Folder* folder : found->second)
        out.push_back(contracts::FolderNode{*folder, nodes_under(children, folder->id)});
    return out;
}

}  // namespace

std::vector<contracts::FolderNode> build_folder_tree(const std::vector<contracts::Folder>& folders,
                                          std::optional<LocalId> parent) {
    // Grouped by parent in one pass, keeping list order, so a large tree costs linear time.
    Children children;
    for (const auto& folder : folders) children[folder.parent_id].push_back(&folder);
    return nodes_under(children, parent);
}

rt::Awaitable<std::expected<std::vector<contracts::FolderNode>, CoreError>> folder_tree(const Core& core,
                                                                             std::optional<LocalId> account) {
    auto folders = co_await list_folders(core, account);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    auto accounts = co_await list_accounts(core);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    // The rights as the Core grants them: in an account whose kind keeps no flags, no flag may change.
    for (auto& folder : *folders) {
        const auto owner = std::find_if(accounts->begin(), accounts->end(),
                                        [&](const contracts::Account& each) { return each.id == folder.account_id; });
        if (owner != accounts->end() && !account_kind_keeps_flags(owner->kind)) {
            folder.can_mark_seen = false;
            folder.can_mark_keywords = false;
        }
    }
    co_return build_folder_tree(*folders, std::nullopt);
}

rt::Awaitable<std::expected<void, CoreError>> set_shared_folder_sync(const Core& core, LocalId folder_id,
                                                                     bool enabled) {
    auto account_read =
        core.run_storage([folder_id, enabled](store::Store& store) -> std::expected<LocalId, CoreError> {
            auto folder = to_core(store::get_folder_record(store, folder_id));
            if (!folder) return std::unexpected(std::move(folder.error()));
            if (!folder->is_shared || !folder->owner) return std::unexpected(permission_denied_core_error());
            if (auto set = to_core(store::set_folder_subscription(store, folder_id, enabled)); !set)
                return std::unexpected(std::move(set.error()));
            return folder->account_id;
        });
    auto account = co_await std::move(account_read);
    if (!account) co_return std::unexpected(std::move(account.error()));
    if (enabled) (void)co_await request_account_sync(core, *account);
    co_return std::expected<void, CoreError>{};
}

namespace {

using UnsentWait = rt::Awaitable<void> (*)(const Core&, LocalId, LocalId);

// The removals for good of the folder's messages that are still on their way to the server (which hold those
// messages out of every view), or none.
rt::Awaitable<std::expected<std::optional<store::UnsentFolderRemovals>, CoreError>> unsent_removals(const Core& core,
                                                                                                    LocalId folder_id) {
    auto read = core.run_storage(
        [folder_id](store::Store& store) { return to_core(store::unsent_folder_removals(store, folder_id)); });
    co_return co_await std::move(read);
}

// The whole folder in one action, stored in one transaction: a quit or a crash leaves it emptied or not, never a
// part of it, and the action's jobs are counted as one. `earlier`: removals for good of the folder's messages still
// on their way to the server (an emptying of it, permanent deletions), waited for with `earlier_wait`; their messages
// are not taken again, and they are answered as part of this emptying, so that one asked again while they are
// unsent says what they delete, never 0. For good in a server account, they are looked up here when not given.
rt::Awaitable<std::expected<ServerChangeAnswer, CoreError>> empty_message_by_message(
    const Core& core, LocalId folder_id, LocalId account, bool permanent,
    std::optional<store::UnsentFolderRemovals> earlier = std::nullopt, UnsentWait earlier_wait = nullptr) {
    const bool on_server = permanent && account != core.local_account_id();
    if (on_server && !earlier) {
        // Read before the folder's list: a removal that ends between the two reads is then counted, never taken.
        auto held = co_await unsent_removals(core, folder_id);
        if (!held) co_return std::unexpected(std::move(held.error()));
        earlier = std::move(*held);
        earlier_wait = &wait_until_messages_deleted;
    }
    auto id_read = core.run_storage([folder_id](store::Store& store) {
        return to_core(store::list_folder_action_messages(store, folder_id, false));
    });
    auto ids = co_await std::move(id_read);
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    if (earlier)
        std::erase_if(*ids, [&](LocalId id) { return std::ranges::binary_search(earlier->messages, id); });
    ServerChangeAnswer answer;
    if (ids->empty() && !earlier) co_return answer;
    answer.count = static_cast<std::uint32_t>(ids->size() + (earlier ? earlier->messages.size() : 0));
    auto latest = co_await latest_local_op(core);
    if (!latest) co_return std::unexpected(std::move(latest.error()));
    if (!ids->empty()) {
        // A message the server files here besides its own folder leaves this one.
        MoveOrigin origin{folder_id, std::nullopt};
        auto done = co_await trash_or_delete_messages(core, std::move(*ids), permanent, std::move(origin));
        if (!done) co_return std::unexpected(std::move(done.error()));
    }
    if (!on_server) co_return answer;
    auto last = co_await latest_local_op(core);
    if (!last) co_return std::unexpected(std::move(last.error()));
    // Deleted only once the server has the deletions, as an emptying its server purges: answered when it has them,
    // or with what is still unsent once the wait ends, and a deletion the server refused (its messages kept) is
    // that refusal.
    LocalId after = *latest;
    if (earlier) {
        after = LocalId(earlier->first.value() - 1);
        co_await earlier_wait(core, account, after);
    }
    if (*last > *latest) co_await wait_until_messages_deleted(core, account, *latest);
    const LocalId through = earlier ? std::max(*last, earlier->last) : *last;
    std::vector<LocalId> accounts{account};
    co_return co_await server_change_answer(core, std::move(accounts), after, through, answer.count);
}

}  // namespace

rt::Awaitable<std::expected<ServerChangeAnswer, CoreError>> mark_folder_read(const Core& core, LocalId folder_id) {
    auto id_read = core.run_storage([folder_id](store::Store& store) -> std::expected<std::vector<LocalId>, CoreError> {
        auto folder = to_core(store::get_folder_record(store, folder_id));
        if (!folder) return std::unexpected(std::move(folder.error()));
        if (!folder->can_mark_seen) return std::unexpected(permission_denied_core_error());
        return to_core(store::list_folder_action_messages(store, folder_id, true));
    });
    auto ids = co_await std::move(id_read);
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    if (ids->empty()) co_return ServerChangeAnswer{};
    auto latest = co_await latest_local_op(core);
    if (!latest) co_return std::unexpected(std::move(latest.error()));
    // The whole folder in one change, stored in one transaction (a quit or a crash leaves it marked or not, never a
    // part), and queued before the account is woken, so that its round sends it to the server as one.
    contracts::FlagsPatch patch;
    patch.seen = true;
    auto to_wake = co_await queue_flag_changes_unwoken(core, *ids, patch);
    if (!to_wake) co_return std::unexpected(std::move(to_wake.error()));
    auto last = co_await latest_local_op(core);
    if (!last) co_return std::unexpected(std::move(last.error()));
    std::expected<void, CoreError> done;
    for (LocalId account : *to_wake) {
        if (auto woken = co_await request_account_sync(core, account); !woken && done)
            done = std::unexpected(std::move(woken.error()));
    }
    if (!done) co_return std::unexpected(std::move(done.error()));
    // Answered once the server has the change, so that its notice never says done before (a paced account sends
    // it behind its earlier requests), or with what is still unsent once the wait ends.
    co_await wait_until_flag_changes_sent(core, *to_wake, *latest);
    co_return co_await server_change_answer(core, std::move(*to_wake), *latest, *last,
                                            static_cast<std::uint32_t>(ids->size()));
}

rt::Awaitable<std::expected<ServerChangeAnswer, CoreError>> empty_mail_folder(const Core& core, LocalId folder_id,
                                                                              bool permanent) {
    auto folder_read = core.run_storage(
        [folder_id](store::Store& store) { return to_core(store::get_folder_record(store, folder_id)); });
    auto folder = co_await std::move(folder_read);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    if (!folder->can_remove_items) co_return std::unexpected(permission_denied_core_error());
    if (!permanent) co_return co_await empty_message_by_message(core, folder_id, folder->account_id, false);
    if (folder->role != FolderRole::Trash && folder->shared_role != FolderRole::Trash)
        co_return std::unexpected(contracts::protocol_core_error(texts::kPermanentEmptyOnlyInTrash));
    if (folder->account_id == core.local_account_id())
        co_return co_await empty_message_by_message(core, folder_id, folder->account_id, true);

    auto settings_read = core.run_storage([account = folder->account_id](store::Store& store) {
        return to_core(store::get_account_settings(store, account));
    });
    auto settings = co_await std::move(settings_read);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    if (settings->kind == AccountKind::Gmail) {
        auto access_check = core.run_storage([account = folder->account_id, owner = core](store::Store& store) {
            return owner.google_deletion().google_deletion_access(store, account);
        });
        auto access = co_await std::move(access_check);
        if (!access) co_return std::unexpected(std::move(access.error()));
    }
    const bool server_purge =
        !folder->is_shared && (settings->kind == AccountKind::ExchangeEws || settings->kind == AccountKind::Imap ||
                               settings->kind == AccountKind::Gmail);
    if (!server_purge) co_return co_await empty_message_by_message(core, folder_id, folder->account_id, true);

    auto latest = co_await latest_local_op(core);
    if (!latest) co_return std::unexpected(std::move(latest.error()));
    store::FolderPurgeRequest request;
    request.folder_id = folder_id;
    request.delete_root = false;
    request.move_to_trash = false;
    auto queueing =
        core.run_storage([request](store::Store& store) { return to_core(store::queue_folder_purge(store, request)); });
    auto queued = co_await std::move(queueing);
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    // The same emptying already waits for the server: this one takes what came into the folder since, and is
    // answered with it.
    if (queued->marked == 0) {
        auto held = co_await unsent_removals(core, folder_id);
        if (!held) co_return std::unexpected(std::move(held.error()));
        if (*held)
            co_return co_await empty_message_by_message(core, folder_id, queued->account_id, true, std::move(**held),
                                                        &wait_until_trash_emptied);
    }
    auto last = co_await latest_local_op(core);
    if (!last) co_return std::unexpected(std::move(last.error()));
    (void)co_await request_account_sync(core, queued->account_id);
    // Answered once the server has purged it, so that its notice never says done before (a paced account sends it
    // behind its earlier requests); at most as long as a flag change waits, and then with the purge still to come,
    // never as messages deleted. A purge the server refused shows its messages again: that is a failure.
    co_await wait_until_trash_emptied(core, queued->account_id, *latest);
    std::vector<LocalId> accounts{queued->account_id};
    co_return co_await server_change_answer(core, std::move(accounts), *latest, *last, queued->marked);
}

}  // namespace quillpost::core
