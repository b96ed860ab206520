#pragma once
// The plain lists most views start from (accounts, folders, background jobs) and the guards of an account's life:
// starting its removal, refusing accounts removed on another device, restarting its synchronisation after a
// settings change, and waking synchronisation after a local change. Removal, refresh and sync requests hold the
// Core's account sync gate for their whole run, so they never interleave. Brings in Boost.Asio.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// How many jobs the job list shows, newest first.
inline constexpr std::uint32_t kJobListSize = 500;
// The waits before the repeated attempts to mark an account for removal while the store reports it busy.
inline constexpr std::array<std::chrono::milliseconds, 4> kRemovalBusyWaits{
    std::chrono::milliseconds(100), std::chrono::milliseconds(200), std::chrono::milliseconds(300),
    std::chrono::milliseconds(400)};

// Accounts not marked for removal, Local Folders last, each with its identities.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Account>, contracts::CoreError>>
list_accounts(const Core& core);
// The folders of the account, or of every account for none, unfiltered and in the store's order (the agent tools
// list folders with this one too).
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Folder>, contracts::CoreError>>
list_folders(const Core& core, std::optional<contracts::LocalId> account);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Job>, contracts::CoreError>> list_jobs(
    const Core& core);

[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Job, contracts::CoreError>> get_job(
    const Core& core, contracts::LocalId job_id);
// The same without the jobs' options (an empty object in their place), for what shows a job's state and progress:
// a job's plan names each of its messages.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Job>, contracts::CoreError>>
list_job_summaries(const Core& core);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Job, contracts::CoreError>> get_job_summary(
    const Core& core, contracts::LocalId job_id);

// Marks the account for removal, takes it out of synchronisation and wakes the account cleanup.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> begin_account_removal(
    const Core& core, contracts::LocalId account);
// Conflict when the shared configuration says another device removed the account.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> check_account_not_removed(
    const Core& core, contracts::LocalId account);
// After the account's settings or credentials changed: its synchronisation starts over with a new provider.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> refresh_account_lifecycle(
    const Core& core, contracts::LocalId account);
// Wakes the synchronisation of one account, or of every account that may synchronise. Local Folders and
// accounts removed on another device are never woken.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> request_account_sync(
    const Core& core, std::optional<contracts::LocalId> account);

}  // namespace quillpost::core
