#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>

#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/request_urgency.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/sync/body_steps.hpp"
#include "quillpost/sync/mail_round.hpp"
#include "quillpost/sync/message_download.hpp"
#include "quillpost/sync/permits.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "storage_step.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;
using contracts::LocalId;
using contracts::ProviderError;

namespace {

[[nodiscard]] bool too_large(const SyncError& error) {
    return error.is_provider(contracts::ProviderErrorKind::TooLarge);
}

}  // namespace

void report_download_progress(StatusPublisher& status, std::string_view name, std::uint64_t done, std::uint64_t total) {
    std::optional<double> progress;
    if (total != 0) progress = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    status.report_progress(contracts::text::fill(texts::kDownloadingTemplate, name, done, total), progress);
}

namespace {

// What one read of several bodies brought: an answer per message it delivered, and the failure that ended the
// read early, if one did.
struct FetchedBodies {
    std::vector<std::optional<contracts::ProviderResult<contracts::MessageBytes>>> answers;
    std::optional<ProviderError> failure;
    bool cut = false;  // stopped at a message because the permit's slice had passed
};

// Whether the batch has had its share of its permit: the slice has passed and another batch waits for one.
// Thread-safe; read between messages on the blocking pool too.
struct PermitSlice {
    std::shared_ptr<rt::FairSemaphore> permits;
    const contracts::Clock* clock = nullptr;
    std::chrono::steady_clock::time_point end;
    [[nodiscard]] bool over() const { return clock->steady_now() >= end && permits->waiting() > 0; }
};

// The candidates of the batch still to be downloaded, up to the first that no longer qualifies.
rt::Awaitable<SyncResult<std::size_t>> count_qualifying(RoundContext& round, std::vector<LocalId> messages,
                                                        std::int64_t now) {
    const auto account = round.account_id;
    auto step = run_storage_step(
        round.worker, [account, messages = std::move(messages), now](store::Store& store) -> SyncResult<std::size_t> {
            auto wanted = store::count_wanted_body_downloads(store, account, messages, now);
            if (!wanted) return std::unexpected(SyncError(std::move(wanted.error())));
            return *wanted;
        });
    co_return co_await std::move(step);
}

[[nodiscard]] bool yield_asked(const RoundContext& round) {
    return round.yield != nullptr && round.yield->requested();
}

rt::Awaitable<void> acquire_into(std::shared_ptr<rt::FairSemaphore> permits,
                                 std::optional<rt::SemaphorePermit>* out) {
    auto permit = co_await permits->acquire();
    out->emplace(std::move(permit));
}

// The read stops at the next message when the batch is asked to yield: the messages delivered by then are kept, the
// others were not read, and the call's failure is left out.
rt::Awaitable<SyncResult<FetchedBodies>> fetch_bodies(RoundContext& round, std::vector<contracts::RemoteRef> refs,
                                                      PermitSlice slice) {
    std::optional<std::stop_token> yield;
    if (round.yield != nullptr) yield = round.yield->stop.get_token();
    auto fetch = [provider = round.provider, refs = std::move(refs), yield, slice](
                     const contracts::CancelToken& cancel) -> contracts::ProviderResult<FetchedBodies> {
        // Bodies for offline use wait behind whatever else the account's server is asked meanwhile.
        const contracts::RequestUrgencyScope background(contracts::RequestUrgency::Background);
        std::stop_source reading;
        const std::stop_callback with_call(cancel, [&reading] { reading.request_stop(); });
        std::optional<std::stop_callback<std::function<void()>>> with_yield;
        if (yield) with_yield.emplace(*yield, std::function<void()>([&reading] { reading.request_stop(); }));
        FetchedBodies fetched;
        fetched.answers.resize(refs.size());
        auto deliver = [&fetched, &reading, &slice](std::size_t index,
                                                    contracts::ProviderResult<contracts::MessageBytes> raw) {
            if (index < fetched.answers.size()) fetched.answers[index] = std::move(raw);
            if (!fetched.cut && slice.over()) {
                fetched.cut = true;
                reading.request_stop();
            }
        };
        auto read = provider->mail()->fetch_raw_messages(refs, deliver, reading.get_token());
        const bool stopped_here = fetched.cut || (yield && yield->stop_requested());
        if (!read && !(stopped_here && !cancel.stop_requested())) fetched.failure = std::move(read.error());
        return fetched;
    };
    co_return co_await call_provider<FetchedBodies>(round.calls, std::move(fetch));
}

std::vector<contracts::RemoteRef> refs_of(std::span<const contracts::MessageRow> run) {
    std::vector<contracts::RemoteRef> refs;
    refs.reserve(run.size());
    for (const auto& row : run) refs.push_back(row.remote);
    return refs;
}

// The rows of a batch cut into runs of at most kOfflineFetchMessages whose recorded sizes together stay within
// kOfflineFetchBytes (a larger message runs alone), so that the bodies held in memory at once stay bounded.
std::vector<std::span<contracts::MessageRow>> fetch_runs(std::span<contracts::MessageRow> rows) {
    std::vector<std::span<contracts::MessageRow>> runs;
    std::size_t start = 0;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > start && (bytes + rows[i].size > kOfflineFetchBytes || i - start >= kOfflineFetchMessages)) {
            runs.push_back(rows.subspan(start, i - start));
            start = i;
            bytes = 0;
        }
        bytes += rows[i].size;
    }
    if (start < rows.size()) runs.push_back(rows.subspan(start));
    return runs;
}

}  // namespace

rt::Awaitable<SyncResult<std::uint64_t>> download_offline_batch(RoundContext& round, std::uint64_t batch_size) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(round.calls.timers->clock().now().time_since_epoch()).count();
    const auto account = round.account_id;
    const auto size = static_cast<std::uint32_t>(batch_size);
    auto plan_step = run_storage_step(round.worker, [account, size, now](store::Store& store) {
        return plan_offline_download(store, account, size, now);
    });
    auto plan = co_await std::move(plan_step);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    std::uint64_t done = plan->statistics.cached_messages;
    const std::uint64_t total = plan->statistics.messages;
    const std::uint64_t candidates = plan->batch.size();
    if (candidates == 0) co_return std::uint64_t{0};

    // The progress names the folder of the message at hand.
    std::vector<LocalId> folder_ids;
    for (const auto& row : plan->batch) {
        if (std::ranges::find(folder_ids, row.folder_id) == folder_ids.end()) folder_ids.push_back(row.folder_id);
    }
    auto paths_step =
        run_storage_step(round.worker, [folder_ids](store::Store& store) -> SyncResult<std::map<LocalId, std::string>> {
            std::map<LocalId, std::string> paths;
            for (const auto id : folder_ids) {
                auto path = read_folder_path(store, id);
                if (!path) return std::unexpected(std::move(path.error()));
                paths.emplace(id, std::move(*path));
            }
            return paths;
        });
    auto paths = co_await std::move(paths_step);
    if (!paths) co_return std::unexpected(std::move(paths.error()));
    const auto path_of = [&paths](const contracts::MessageRow& row) -> const std::string& {
        return paths->at(row.folder_id);
    };
    report_download_progress(round.status, path_of(plan->batch.front()), done, total);

    // One permit for the batch: its bodies come one after another over one connection, as a single download. A
    // batch asked to yield while it waits for one gives up its place.
    std::optional<rt::SemaphorePermit> permit;
    if (round.yield == nullptr) {
        permit.emplace(co_await offline_download_permits()->acquire());
    } else {
        if (round.yield->requested()) co_return std::uint64_t{0};
        auto acquiring = acquire_into(offline_download_permits(), &permit);
        auto asked = round.yield->asked.notified();
        (void)co_await rt::first_of(std::move(acquiring), std::move(asked));
        if (!permit) co_return std::uint64_t{0};
    }
    const PermitSlice slice{offline_download_permits(), &round.calls.timers->clock(),
                            round.calls.timers->clock().steady_now() + kOfflinePermitSlice};
    const auto slice_over = [&round, &slice] {
        if (!slice.over()) return false;
        if (round.yield != nullptr) round.yield->request();
        return true;
    };
    std::vector<LocalId> ids;
    for (const auto& row : plan->batch) ids.push_back(row.id);
    auto qualifying = co_await count_qualifying(round, std::move(ids), now);
    if (!qualifying) co_return std::unexpected(std::move(qualifying.error()));
    const bool stopped = *qualifying < plan->batch.size();
    if (*qualifying == 0) co_return std::uint64_t{0};
    if (round.provider->mail() == nullptr) {
        co_return std::unexpected(SyncError(ProviderError(ProviderError::Unsupported{texts::kMailFacet})));
    }

    // The next run's bodies are read while the store adopts the run before: the reading waits on the server and the
    // storing on the disk. A run whose read failed or brought a failed answer ends the batch, so none is read after it.
    const auto runs = fetch_runs(std::span(plan->batch).first(*qualifying));
    report_download_progress(round.status, path_of(runs.front().front()), done, total);
    auto first_refs = refs_of(runs.front());
    auto first_read = fetch_bodies(round, std::move(first_refs), slice);
    auto first = co_await std::move(first_read);
    if (!first) co_return std::unexpected(std::move(first.error()));
    auto fetched = std::make_shared<const FetchedBodies>(std::move(*first));
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto run = runs[r];
        // A provider stops reading at its own limit and answers TooLarge; a body past this limit that still came
        // whole is refused the same way. Either way the message waits no longer in front of the others. A message
        // gone from the server is left for the next full round to remove.
        std::vector<std::pair<LocalId, std::uint64_t>> oversized;
        std::vector<DownloadedBody> bodies;
        std::optional<SyncError> failed;
        for (std::size_t i = 0; i < run.size(); ++i) {
            auto& answer = fetched->answers[i];
            if (!answer) continue;
            if (!*answer) {
                if (too_large(SyncError(answer->error()))) {
                    oversized.emplace_back(run[i].id, kMaxBodyAdmission + 1);
                } else if (answer->error().kind() == contracts::ProviderErrorKind::NotFound) {
                    round.state.full_sync_due = true;
                } else if (!failed) {
                    failed = SyncError(answer->error());
                }
                continue;
            }
            const auto bytes = (*answer)->bytes();
            if (bytes.size() > kMaxBodyAdmission) {
                oversized.emplace_back(run[i].id, bytes.size());
                continue;
            }
            bodies.push_back(
                DownloadedBody{run[i], std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())});
        }
        if (!oversized.empty()) {
            auto aside_step = run_storage_step(round.worker, [oversized](store::Store& store) -> SyncResult<void> {
                for (const auto& [message, bytes] : oversized) {
                    if (auto ok = store::set_aside_oversized_body(store, message, bytes); !ok) {
                        return std::unexpected(SyncError(std::move(ok.error())));
                    }
                }
                return {};
            });
            if (auto ok = co_await std::move(aside_step); !ok) co_return std::unexpected(std::move(ok.error()));
        }

        // `bodies` points into `fetched`; the step holds both, so that they outlive it even if this frame stops
        // waiting for it.
        auto held = std::make_shared<const std::vector<DownloadedBody>>(std::move(bodies));
        auto store_step = run_storage_step(round.worker, [held, fetched](store::Store& store) {
            return store_message_bodies(store, *held);
        });
        const bool read_next =
            r + 1 < runs.size() && !failed && !fetched->failure && !fetched->cut && !yield_asked(round) && !slice_over();
        SyncResult<std::vector<SyncResult<bool>>> stored;
        std::optional<SyncResult<FetchedBodies>> next;
        if (read_next) {
            auto next_refs = refs_of(runs[r + 1]);
            auto next_read = fetch_bodies(round, std::move(next_refs), slice);
            auto [stored_run, next_run] = co_await rt::both_of(std::move(store_step), std::move(next_read));
            stored = std::move(stored_run);
            next = std::move(next_run);
        } else {
            stored = co_await std::move(store_step);
        }
        if (!stored) co_return std::unexpected(std::move(stored.error()));
        for (std::size_t i = 0; i < stored->size(); ++i) {
            auto& answer = (*stored)[i];
            if (answer) {
                if (*answer) ++done;
                continue;
            }
            if (answer.error().is_store(store::StoreErrorKind::CacheLimit)) {
                const auto message = (*held)[i].row.id;
                const std::uint64_t downloaded = (*held)[i].raw.size();
                report_download_progress(round.status, path_of((*held)[i].row), done, total);
                auto defer_step = run_storage_step(round.worker, [message, downloaded](store::Store& store) {
                    return defer_offline_body(store, message, downloaded);
                });
                auto deferred = co_await std::move(defer_step);
                if (!deferred) co_return std::unexpected(std::move(deferred.error()));
                co_return std::uint64_t{0};
            }
            if (!failed) failed = std::move(answer.error());
        }
        report_download_progress(round.status, path_of(run.back()), done, total);
        if (failed) co_return std::unexpected(std::move(*failed));
        if (fetched->failure) co_return std::unexpected(SyncError(std::move(*fetched->failure)));
        if (!next) {
            if (fetched->cut && round.yield != nullptr) round.yield->request();
            break;
        }
        if (!*next) co_return std::unexpected(std::move(next->error()));
        fetched = std::make_shared<const FetchedBodies>(std::move(**next));
    }
    permit.reset();
    if (stopped || yield_asked(round) || fetched->cut) co_return std::uint64_t{0};
    co_return candidates;
}

}  // namespace quillpost::sync
