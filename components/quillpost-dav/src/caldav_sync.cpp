#include <algorithm>
#include <chrono>

#include "caldav_operations.hpp"
#include "calendar_objects.hpp"
#include "quillpost/dav/url_rules.hpp"
#include "requests.hpp"
#include "resource_gets.hpp"
#include "sync_plan.hpp"
#include "texts.hpp"

namespace quillpost::dav {
namespace {

using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::ProviderResult;
using contracts::RemoteRef;
using contracts::Url;

// A failure that belongs to the one resource fetched (its text, its size, its tag), not to the calendar or the
// connection: the resource is skipped and reported.
bool resource_fault(const ProviderError& error) {
    return error.kind() == ProviderErrorKind::Protocol || error.kind() == ProviderErrorKind::TooLarge;
}

}  // namespace

namespace {

std::chrono::steady_clock::time_point steady_now(const CalDavSession& session) {
    return (session.clock != nullptr ? *session.clock : contracts::system_clock()).steady_now();
}

// One step from the checkpoint given, on the listing kept for it or on a new one.
[[nodiscard]] ProviderResult<contracts::ResourceDelta> sync_step(
    contracts::LocalId account, const CalDavSession& session, const Url& url, const std::string& calendar_url,
    const std::optional<std::string>& checkpoint, const std::optional<KeptListing>& kept,
    std::chrono::steady_clock::time_point started, const contracts::CancelToken& cancel) {
    if (!kept) {
        auto calendars = caldav_discover_calendars(session, cancel);
        if (!calendars) return std::unexpected(calendars.error());
        bool listed = false;
        for (const auto& found : *calendars) listed = listed || found.url == calendar_url;
        if (!listed) return std::unexpected(ProviderError(ProviderError::NotFound{}));
    }

    auto previous = read_sync_checkpoint(checkpoint, calendar_url);
    if (!previous) return std::unexpected(previous.error());

    KeptListing listing;
    if (kept) {
        listing = *kept;
    } else {
        auto response =
            caldav_send(session, "REPORT", url, {{"Depth", "1"}, {"Content-Type", std::string(kCalDavXmlMediaType)}},
                        kCalDavEtagReportBody, cancel);
        if (!response) return std::unexpected(response.error());
        auto body = caldav_read_body(std::move(*response));
        if (!body) return std::unexpected(body.error());
        auto responses = caldav_parse_multistatus(session.base_url, *body);
        if (!responses) return std::unexpected(responses.error());
        listing.responses = std::make_shared<const std::vector<DavResponse>>(std::move(*responses));
        listing.used_at = steady_now(session);
    }
    auto plan = plan_event_sync(calendar_url, *previous, *listing.responses);
    if (!plan) return std::unexpected(plan.error());

    // A resource not taken in as its listed tag keeps the tag the previous checkpoint gave it, or stays out of the
    // checkpoint when it had none, so the next run fetches it again.
    const auto leave_as_before = [&](const std::string& resource) {
        const auto held = *previous ? (*previous)->etags.find(resource) : plan->etags.end();
        if (*previous && held != (*previous)->etags.end()) {
            plan->etags[resource] = held->second;
        } else {
            plan->etags.erase(resource);
        }
    };
    contracts::ResourceDelta delta;
    delta.skipped = std::move(plan->skipped);
    if (!listing.unreadable.empty()) {
        std::erase_if(plan->fetch, [&](const ResourceToFetch& wanted) {
            const auto failed =
                std::ranges::find(listing.unreadable, wanted.url, &contracts::SkippedResource::remote_id);
            if (failed == listing.unreadable.end()) return false;
            leave_as_before(wanted.url);
            delta.skipped.push_back(*failed);
            return true;
        });
    }
    // A step ends at its bound, after at least one fetch: the resources not fetched yet keep what the previous
    // checkpoint said of them (a new one stays out of it), so the next step fetches them.
    const auto admit = [&](std::size_t position) {
        return position == 0 ||
               (position < session.step.resources && steady_now(session) - started < session.step.duration);
    };
    // A resource deleted since the REPORT, or one whose text, size or tag is at fault, is that resource's alone.
    const auto ends_step = [](const ProviderError& error) {
        return error.kind() != ProviderErrorKind::NotFound && !resource_fault(error);
    };
    auto gets = caldav_get_resources(session, plan->fetch, kGetsInFlight, admit, ends_step, cancel);
    if (gets.failure) return std::unexpected(std::move(*gets.failure));
    const std::size_t fetched_count = gets.results.size();
    if (fetched_count < plan->fetch.size()) {
        delta.more = true;
        for (auto rest = plan->fetch.begin() + static_cast<std::ptrdiff_t>(fetched_count); rest != plan->fetch.end();
             ++rest) {
            leave_as_before(rest->url);
        }
    }
    for (std::size_t position = 0; position < fetched_count; ++position) {
        const auto& wanted = plan->fetch[position];
        auto& fetched = gets.results[position];
        if (!fetched && fetched.error().kind() == ProviderErrorKind::NotFound) {
            // Deleted since the REPORT: gone, as the next REPORT would say.
            plan->etags.erase(wanted.url);
            continue;
        }
        auto uid = fetched ? caldav_event_uid(fetched->body) : std::unexpected(fetched.error());
        if (!uid) {
            // Not taken in, so not recorded as synchronised: the next run fetches it again and reports it until the
            // server serves it readably or removes it; the later steps of this run only report it.
            leave_as_before(wanted.url);
            std::string title;
            if (fetched) {
                title = caldav_event_summary(fetched->body);
            } else if (fetched.error().kind() == ProviderErrorKind::TooLarge) {
                if (auto resource = Url::parse(wanted.url))
                    title = caldav_oversized_event_summary(session, *resource, cancel);
            }
            delta.skipped.push_back({wanted.url, uid.error(), std::move(title)});
            listing.unreadable.push_back(delta.skipped.back());
            continue;
        }
        RemoteRef ref;
        ref.account_id = account;
        ref.remote_id = wanted.url;
        ref.remote_rev = fetched->etag;
        contracts::ResourceChange change{std::move(ref), std::move(*uid), std::move(fetched->body)};
        (wanted.changed ? delta.updated : delta.created).push_back(std::move(change));
    }
    if (*previous) {
        for (const auto& [resource, tag] : (*previous)->etags) {
            if (!plan->etags.contains(resource)) delta.removed.push_back(resource);
        }
    }
    delta.checkpoint = write_checkpoint(Checkpoint{calendar_url, std::move(plan->etags)});
    if (delta.more && session.listings) {
        listing.used_at = steady_now(session);
        session.listings->keep(calendar_url, delta.checkpoint, std::move(listing));
    }
    return delta;
}

}  // namespace

ProviderResult<contracts::ResourceDelta> caldav_sync_report(contracts::LocalId account, const CalDavSession& session,
                                                            const RemoteRef& calendar,
                                                            const std::optional<std::string>& checkpoint,
                                                            const contracts::CancelToken& cancel) {
    const auto started = steady_now(session);
    if (calendar.account_id != account) {
        return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    }
    auto url = resolve_caldav_url(session.base_url, calendar.remote_id);
    if (!url) return std::unexpected(url.error());
    const auto calendar_url = url->href();
    if (url->path().empty() || !calendar_url.ends_with('/') || !url->path().ends_with('/')) {
        return std::unexpected(ProviderError(ProviderError::NotFound{}));
    }
    // A step that continues from the checkpoint the previous step of the run returned takes up its listing.
    std::optional<KeptListing> kept;
    if (checkpoint && session.listings) kept = session.listings->take(calendar_url, *checkpoint, started);
    auto delta = sync_step(account, session, *url, calendar_url, checkpoint, kept, started, cancel);
    // A resource that changed since the kept listing was made: the step is taken again on a new one.
    if (!delta && kept && delta.error().kind() == ProviderErrorKind::Conflict) {
        delta = sync_step(account, session, *url, calendar_url, checkpoint, std::nullopt, started, cancel);
    }
    return delta;
}

}  // namespace quillpost::dav
