/*
 * Keeps, for each grant, counts of running calls and counted changes and a set of claimed request
 * ids, all under one mutex. Starting or claiming something records it and hands back a hold;
 * releasing the hold leads to end(), which undoes the record and wakes the waiters. The waits
 * share wait_for(), which checks its condition again after each wake.
 */
#include "access/grant_calls.hpp"

namespace quillpost::agents {

namespace rt = contracts::runtime;

GrantHold& GrantHold::operator=(GrantHold&& other) noexcept {
    if (this != &other) {
        // What this hold has must end while its own kind and ids still name it; after the
        // assignments below, the wrong record would be undone.
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        kind_ = other.kind_;
        grant_id_ = std::move(other.grant_id_);
        request_id_ = std::move(other.request_id_);
    }
    return *this;
}

void GrantHold::release() noexcept {
    // Emptying owner_ first makes a second release, or the destructor of a moved-from hold, do
    // nothing. The local pointer keeps the GrantCalls alive until end() returns.
    if (auto owner = std::exchange(owner_, nullptr)) owner->end(kind_, grant_id_, request_id_);
}

std::optional<GrantHold> GrantCalls::try_start_call(std::string_view grant_id) {
    {
        contracts::MutexLock lock(mutex_);
        auto found = grants_.find(grant_id);
        if (found == grants_.end()) found = grants_.emplace(std::string(grant_id), GrantState{}).first;
        // A new entry has no changes, so a refusal never leaves an empty entry behind.
        if (found->second.changes > 0) return std::nullopt;
        ++found->second.calls;
    }
    return GrantHold(shared_from_this(), GrantHold::Kind::Call, std::string(grant_id), {});
}

rt::Awaitable<void> GrantCalls::changes_done(std::string grant_id) {
    Awaited awaited{GrantHold::Kind::Change, std::move(grant_id), {}};
    co_await wait_for(std::move(awaited));
}

rt::Awaitable<GrantHold> GrantCalls::start_change(std::string grant_id) {
    {
        contracts::MutexLock lock(mutex_);
        ++grants_[grant_id].changes;
    }
    // Counted from here; a change whose wait is cancelled is given back with the hold.
    GrantHold hold(shared_from_this(), GrantHold::Kind::Change, grant_id, {});
    Awaited awaited{GrantHold::Kind::Call, std::move(grant_id), {}};
    // Only calls are waited for, so two changes of one grant do not hold each other up here.
    co_await wait_for(std::move(awaited));
    co_return hold;
}

std::optional<GrantHold> GrantCalls::try_claim_request(std::string_view grant_id, std::string_view request_id) {
    {
        contracts::MutexLock lock(mutex_);
        auto found = grants_.find(grant_id);
        if (found == grants_.end()) found = grants_.emplace(std::string(grant_id), GrantState{}).first;
        if (!found->second.requests.emplace(request_id).second) return std::nullopt;
    }
    return GrantHold(shared_from_this(), GrantHold::Kind::Request, std::string(grant_id), std::string(request_id));
}

rt::Awaitable<void> GrantCalls::request_done(std::string grant_id, std::string request_id) {
    Awaited awaited{GrantHold::Kind::Request, std::move(grant_id), std::move(request_id)};
    co_await wait_for(std::move(awaited));
}

std::size_t GrantCalls::running_calls(std::string_view grant_id) const {
    contracts::MutexLock lock(mutex_);
    const auto found = grants_.find(grant_id);
    return found == grants_.end() ? 0 : found->second.calls;
}

rt::Awaitable<void> GrantCalls::wait_for(Awaited awaited) {
    // Keeps the object alive while the coroutine is suspended.
    auto self = shared_from_this();
    auto executor = co_await boost::asio::this_coro::executor;
    for (;;) {
        std::shared_ptr<rt::detail::Waiter> waiter;
        {
            contracts::MutexLock lock(mutex_);
            // The check and the enqueue share one lock, so an end() cannot slip between them and
            // leave this wait asleep.
            if (settled_locked(awaited)) co_return;
            waiter = waiters_.enqueue(executor);
        }
        rt::detail::WaitGuard guard([self, waiter] {
            contracts::MutexLock lock(self->mutex_);
            self->waiters_.erase(waiter);
        });
        co_await waiter->wait();
        guard.done();
    }
}

bool GrantCalls::settled_locked(const Awaited& awaited) const {
    const auto found = grants_.find(awaited.grant_id);
    // No entry means nothing is held, because end() erases an entry once it is empty.
    if (found == grants_.end()) return true;
    switch (awaited.until_none_of) {
        case GrantHold::Kind::Call:
            return found->second.calls == 0;
        case GrantHold::Kind::Change:
            return found->second.changes == 0;
        case GrantHold::Kind::Request:
            return !found->second.requests.contains(awaited.request_id);
    }
    return true;
}

void GrantCalls::end(GrantHold::Kind kind, const std::string& grant_id, const std::string& request_id) noexcept {
    contracts::MutexLock lock(mutex_);
    const auto found = grants_.find(grant_id);
    if (found == grants_.end()) return;
    GrantState& state = found->second;
    switch (kind) {
        case GrantHold::Kind::Call:
            --state.calls;
            break;
        case GrantHold::Kind::Change:
            --state.changes;
            break;
        case GrantHold::Kind::Request:
            state.requests.erase(request_id);
            break;
    }
    // With one call and one change, ending the call leaves 0 and 1, so the entry stays and still
    // refuses new calls; ending the change then erases it.
    if (state.calls == 0 && state.changes == 0 && state.requests.empty()) grants_.erase(found);
    waiters_.wake_all();
}

}  // namespace quillpost::agents
