// The actions whose move jobs were stored begun and not yet sent, kept by the Core: the first of an action's runs to
// take the account's locks takes the action out, whichever of its jobs that run is for. Where the jobs' write sent
// the action's call ahead of its commit, that run settles the call's answer instead of sending it again.

#include "transfers/begun_moves.hpp"

#include <utility>

#include <boost/asio/bind_executor.hpp>

#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "transfers/transfer_engine.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::LocalId;
using contracts::ServerPlacement;
using contracts::ServerPlacementRequest;

void keep_begun_moves(const Core& core, const std::vector<contracts::Job>& jobs, std::shared_ptr<MoveCallAhead> ahead) {
    std::vector<LocalId> ids;
    ids.reserve(jobs.size());
    for (const auto& job : jobs) ids.push_back(job.id);
    core.keep_begun_moves(std::move(ids), std::move(ahead));
}

bool awaits_begun_moves(const Core& core, LocalId job_id) {
    return core.begun_moves_of(job_id, false).has_value();
}

std::optional<std::vector<LocalId>> begun_action_jobs(const Core& core, LocalId job_id) {
    return core.begun_moves_of(job_id, false);
}

std::optional<std::vector<LocalId>> take_begun_action(const Core& core, LocalId job_id) {
    return core.begun_moves_of(job_id, true);
}

std::shared_ptr<MoveCallAhead> begun_call_ahead(const Core& core, LocalId job_id) {
    return core.begun_moves_ahead(job_id);
}

rt::Awaitable<void> MoveCallAhead::answered() const {
    auto watch = answered_.subscribe();
    while (!watch.borrow_and_update()) {
        if (!co_await watch.changed()) co_return;
    }
}

std::optional<TransferResult<std::vector<ServerPlacement>>> MoveCallAhead::answers_for(
    const std::vector<LocalId>& jobs, std::span<const LocalId> parts, std::span<const std::size_t> sizes) const {
    contracts::MutexLock lock(mutex_);
    if (!placed_ || jobs.size() != part_sizes_.size() || parts.size() != sizes.size()) return std::nullopt;
    if (!*placed_) return TransferResult<std::vector<ServerPlacement>>(std::unexpected(placed_->error()));
    const std::vector<ServerPlacement>& all = **placed_;
    std::vector<ServerPlacement> answers;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        std::size_t offset = 0;
        std::size_t k = 0;
        for (; k < jobs.size() && jobs[k] != parts[at]; ++k) offset += part_sizes_[k];
        if (k == jobs.size() || part_sizes_[k] != sizes[at] || offset + sizes[at] > all.size()) return std::nullopt;
        answers.insert(answers.end(), all.begin() + static_cast<std::ptrdiff_t>(offset),
                       all.begin() + static_cast<std::ptrdiff_t>(offset + sizes[at]));
    }
    return TransferResult<std::vector<ServerPlacement>>(std::move(answers));
}

std::shared_ptr<MoveCallAhead> send_begun_moves_ahead(const Core& core,
                                                      std::shared_ptr<contracts::AccountProvider> source,
                                                      store::OutboundGuard guard,
                                                      std::span<const store::BegunMovePart> parts,
                                                      contracts::DateTime queued_at,
                                                      const std::map<LocalId, contracts::RemoteRef>& folders,
                                                      contracts::RemoteRef target) {
    if (!source || !source->mail() || parts.empty()) return nullptr;
    // As a run dates its jobs' attempts.
    const contracts::DateTime made_since = made_since_queued(queued_at);
    auto requests = std::make_shared<std::vector<ServerPlacementRequest>>();
    std::vector<std::size_t> sizes;
    for (const store::BegunMovePart& part : parts) {
        sizes.push_back(part.sources.size());
        for (std::size_t i = 0; i < part.sources.size(); ++i) {
            const auto& message = part.sources[i];
            const auto folder = folders.find(message.folder_id);
            requests->push_back(ServerPlacementRequest{message.remote, message.size, part.message_ids[i], false,
                                                       folder != folders.end() ? folder->second : contracts::RemoteRef{},
                                                       made_since, std::nullopt});
        }
    }
    auto ahead = std::make_shared<MoveCallAhead>(std::move(sizes));
    // Posted to the blocking pool from here, the call's thread answers it itself: a hop through the runtime's
    // threads first held the request back up to a millisecond on a busy machine. The lock goes before the answer:
    // the action's runs wait for the answer, not for the lock, and take it as they wake.
    auto call = [source = std::move(source), requests = std::move(requests), target = std::move(target), ahead,
                 guard = std::optional<store::OutboundGuard>(std::move(guard))](std::stop_token stop) mutable {
        TransferResult<std::vector<ServerPlacement>> answer = std::unexpected(TransferFailure(TransferStopped{}));
        try {
            auto placed = source->mail()->place_on_server(*requests, target, true, {}, stop);
            // A call the program's end cut short is no answer of the server's.
            if (!rt::blocking_work_stopped()) {
                if (placed) answer = std::move(*placed);
                else answer = std::unexpected(TransferFailure(std::move(placed.error())));
            }
        } catch (...) {
        }
        guard.reset();
        ahead->answer(std::move(answer));
        return true;
    };
    rt::async_run_blocking<bool>(core.runtime().pool, std::move(call),
                                 boost::asio::bind_executor(core.runtime().pool, [](std::optional<bool>) {}));
    return ahead;
}

}  // namespace quillpost::core
