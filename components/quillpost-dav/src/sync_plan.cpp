/*
 * Turns a REPORT's listing of a calendar into the work a sync step has to do. read_sync_checkpoint
 * first turns the caller's stored text into a checkpoint or refuses it, and plan_event_sync then
 * walks the answers once, comparing tags by URL. Neither touches the network, and a listing that
 * breaks a rule gives an error instead of a partial plan.
 */
#include "sync_plan.hpp"

#include "etags.hpp"
#include "texts.hpp"

namespace quillpost::dav {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

std::unexpected<ProviderError> fail(contracts::Text text) {
    return std::unexpected(contracts::protocol_error(text));
}

}  // namespace

ProviderResult<std::optional<Checkpoint>> read_sync_checkpoint(const std::optional<std::string>& text,
                                                               const std::string& calendar_url) {
    if (!text) return std::optional<Checkpoint>();
    const auto conflict = std::unexpected(ProviderError(ProviderError::Conflict{}));
    // The size is checked before parsing, so an oversized text costs no parse.
    if (text->size() > kMaxCheckpointBytes) return conflict;
    auto checkpoint = read_checkpoint(*text);
    // A checkpoint of another calendar would make that calendar's resources look removed here, so
    // it is a conflict too.
    if (!checkpoint || checkpoint->calendar != calendar_url || checkpoint->etags.size() > kMaxCalendarResources) {
        return conflict;
    }
    return std::optional<Checkpoint>(std::move(*checkpoint));
}

ProviderResult<SyncPlan> plan_event_sync(const std::string& calendar_url, const std::optional<Checkpoint>& previous,
                                         const std::vector<DavResponse>& responses) {
    SyncPlan plan;
    std::size_t listed = 0;
    auto previous_tag = [&](const std::string& url) -> const std::string* {
        if (!previous) return nullptr;
        auto found = previous->etags.find(url);
        return found == previous->etags.end() ? nullptr : &found->second;
    };
    for (const auto& response : responses) {
        // Some servers list the collection itself beside its resources; it is no resource of it.
        if (response.url == calendar_url) continue;
        if (!response.url.starts_with(calendar_url)) return fail(texts::kResourceOutsideCollection);
        // Counted before the tag is read, so resources without a usable tag use up the limit as
        // well.
        ++listed;
        if (plan.etags.contains(response.url) || listed > kMaxCalendarResources) {
            return fail(texts::kDuplicateOrExcessiveResources);
        }
        auto raw = dav_child_text(response.prop, kDavNamespace, "getetag");
        auto etag = raw ? normalize_report_etag(*raw) : std::nullopt;
        const auto* before = previous_tag(response.url);
        if (!etag) {
            // One resource the client cannot track must not stop the calendar: it is reported and left as it was.
            plan.skipped.push_back({response.url, contracts::protocol_error(raw ? texts::kResourceLacksUsableEtag
                                                                                : texts::kResourceLacksEtag)});
            // Keeping the old tag in the map also keeps the URL out of `removed` below.
            if (before != nullptr) plan.etags.emplace(response.url, *before);
            continue;
        }
        plan.etags.emplace(response.url, *etag);
        // With "1" stored, a listed "1" is left alone, "2" is fetched as changed, and a URL not
        // stored is fetched as new.
        if (before != nullptr && *before == *etag) continue;
        plan.fetch.push_back({response.url, *etag, before != nullptr});
    }
    if (previous) {
        for (const auto& [url, tag] : previous->etags) {
            if (!plan.etags.contains(url)) plan.removed.push_back(url);
        }
    }
    return plan;
}

}  // namespace quillpost::dav
