#include "caldav_operations.hpp"
#include "calendar_objects.hpp"
#include "etags.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/dav/url_rules.hpp"
#include "requests.hpp"
#include "texts.hpp"

namespace quillpost::dav {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::RemoteRef;
using contracts::Url;

std::unexpected<ProviderError> fail(contracts::Text text) {
    return std::unexpected(contracts::protocol_error(text));
}

std::unexpected<ProviderError> permission_denied() {
    return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
}

std::unexpected<ProviderError> conflict() {
    return std::unexpected(ProviderError(ProviderError::Conflict{}));
}

bool is_conflict(const ProviderError& error) {
    return error.kind() == contracts::ProviderErrorKind::Conflict;
}

// A URL strictly inside the collection.
bool inside(std::string_view resource, std::string_view collection) {
    return resource.size() > collection.size() && resource.starts_with(collection);
}

bool is_collection(const Url& url) {
    auto path = url.path();
    return !path.empty() && path.back() == '/';
}

[[nodiscard]] ProviderResult<Url> writable_calendar_url(contracts::LocalId account, const CalDavSession& session,
                                                        const RemoteRef& calendar,
                                                        const contracts::CancelToken& cancel) {
    if (calendar.account_id != account) return permission_denied();
    auto url = resolve_caldav_url(session.base_url, calendar.remote_id);
    if (!url) return std::unexpected(url.error());
    if (!is_collection(*url)) return permission_denied();
    auto calendars = caldav_discover_calendars(session, cancel);
    if (!calendars) return std::unexpected(calendars.error());
    const auto text = url->href();
    for (const auto& found : *calendars) {
        if (found.url == text && found.writable) return std::move(*url);
    }
    return permission_denied();
}

[[nodiscard]] ProviderResult<Url> new_resource_url(contracts::LocalId account, const CalDavSession& session,
                                                   const RemoteRef& calendar, std::string_view uid,
                                                   const contracts::CancelToken& cancel) {
    auto collection = writable_calendar_url(account, session, calendar, cancel);
    if (!collection) return std::unexpected(collection.error());
    // The name never carries the UID itself, so any UID gives a flat, safe path.
    auto name = contracts::fingerprint_to_hex(contracts::Fingerprint::of(uid)) + ".ics";
    auto url = Url::parse(name, *collection);
    if (!url) return fail(texts::kInvalidResourcePath);
    return std::move(*url);
}

RemoteRef ref_of(contracts::LocalId account, const Url& url, std::string etag) {
    RemoteRef ref;
    ref.account_id = account;
    ref.remote_id = url.href();
    ref.remote_rev = std::move(etag);
    return ref;
}

// What a write makes of a read-back that differs from what it sent.
enum class ServerForm {
    Refused,  // a Conflict: the server stores the object in another form than the write gave
    Adopted,  // the copy the server took, in its own form: the caller verifies what it says
};

[[nodiscard]] ProviderResult<RemoteRef> put_and_verify(contracts::LocalId account, const CalDavSession& session,
                                                       const Url& url, std::string_view body, Header condition,
                                                       const contracts::CancelToken& cancel,
                                                       ServerForm server_form = ServerForm::Refused) {
    if (body.size() > kMaxCalDavBody) return std::unexpected(ProviderError(ProviderError::TooLarge{kMaxCalDavBody}));
    auto response = caldav_send(
        session, "PUT", url, {{"Content-Type", std::string(kCalendarMediaType)}, std::move(condition)}, body, cancel);
    if (!response) return std::unexpected(response.error());
    if (auto stored = caldav_read_body(std::move(*response)); !stored) return std::unexpected(stored.error());
    auto read_back = caldav_get_resource(session, url, std::nullopt, cancel);
    if (!read_back) return std::unexpected(read_back.error());
    // Servers may store the object in their own form (folding, PRODID, DTSTAMP): what counts is what it says.
    if (server_form == ServerForm::Refused && !same_calendar_object(body, read_back->body)) return conflict();
    return ref_of(account, url, std::move(read_back->etag));
}

}  // namespace

ProviderResult<FetchedResource> caldav_get_resource(const CalDavSession& session, const Url& url,
                                                    const std::optional<std::string>& expected_etag,
                                                    const contracts::CancelToken& cancel) {
    std::vector<Header> headers;
    if (expected_etag) headers.emplace_back("If-Match", *expected_etag);
    auto response = caldav_send(session, "GET", url, headers, std::nullopt, cancel);
    if (!response) return std::unexpected(response.error());
    auto etag_header = response->header("etag");
    std::optional<std::string> etag = etag_header ? caldav_strong_etag(*etag_header) : std::nullopt;
    auto body = caldav_read_body(std::move(*response));
    if (!body) return std::unexpected(body.error());
    if (!etag) return fail(texts::kResourceLacksStrongEtag);
    if (expected_etag && *etag != *expected_etag) return conflict();
    if (!contracts::text::is_valid_utf8(*body)) return fail(texts::kResourceNotUtf8);
    return FetchedResource{std::move(*body), std::move(*etag)};
}

std::string caldav_oversized_event_summary(const CalDavSession& session, const Url& url,
                                           const contracts::CancelToken& cancel) {
    // A second read of what the first one refused, kept line by line: the HTTP client keeps nothing of an answer
    // past its limit, and the title may stand after the part that made the resource too large.
    TitleScanner scanner;
    auto read = caldav_send(session, "GET", url, {}, std::nullopt, cancel,
                            [&scanner](std::string_view bytes) { return scanner.feed(bytes); });
    // Ended by the scanner, a read fails; one the server answered whole is read to its end.
    if (read && read->status >= 200 && read->status <= 299) scanner.finish();
    return scanner.title();
}

ProviderResult<std::string> caldav_fetch_event(contracts::LocalId account, const CalDavSession& session,
                                               const RemoteRef& event, const contracts::CancelToken& cancel) {
    if (event.account_id != account) return permission_denied();
    auto url = resolve_caldav_url(session.base_url, event.remote_id);
    if (!url) return std::unexpected(url.error());
    auto fetched = caldav_get_resource(session, *url, event.remote_rev, cancel);
    if (!fetched) return std::unexpected(fetched.error());
    return std::move(fetched->body);
}

ProviderResult<RemoteRef> caldav_put_event(contracts::LocalId account, const CalDavSession& session,
                                           const RemoteRef& calendar, std::string_view item,
                                           const std::optional<RemoteRef>& existing,
                                           const contracts::CancelToken& cancel) {
    auto collection = writable_calendar_url(account, session, calendar, cancel);
    if (!collection) return std::unexpected(collection.error());
    auto uid = caldav_event_uid(item);
    if (!uid) return std::unexpected(uid.error());

    Url target = *collection;
    ProviderResult<RemoteRef> written = conflict();
    if (existing) {
        if (existing->account_id != account) return permission_denied();
        auto url = resolve_caldav_url(session.base_url, existing->remote_id);
        if (!url) return std::unexpected(url.error());
        if (!inside(url->href(), collection->href())) return permission_denied();
        auto tag = existing->remote_rev ? caldav_strong_etag(*existing->remote_rev) : std::nullopt;
        if (!tag) return conflict();
        target = std::move(*url);
        written = put_and_verify(account, session, target, item, {"If-Match", *tag}, cancel);
    } else {
        auto url = Url::parse(contracts::fingerprint_to_hex(contracts::Fingerprint::of(*uid)) + ".ics", *collection);
        if (!url) return fail(texts::kInvalidResourcePath);
        target = std::move(*url);
        written = put_and_verify(account, session, target, item, {"If-None-Match", "*"}, cancel);
    }
    if (written || !is_conflict(written.error())) return written;
    // The precondition failed or the copy differs: it is done all the same when the server already holds this event.
    auto current = caldav_get_resource(session, target, std::nullopt, cancel);
    if (!current) return std::unexpected(current.error());
    if (!same_calendar_object(item, current->body)) return conflict();
    return ref_of(account, target, std::move(current->etag));
}

ProviderResult<void> caldav_delete_event(contracts::LocalId account, const CalDavSession& session,
                                         const RemoteRef& event, const contracts::CancelToken& cancel) {
    if (event.account_id != account) return permission_denied();
    auto url = resolve_caldav_url(session.base_url, event.remote_id);
    if (!url) return std::unexpected(url.error());
    auto tag = event.remote_rev ? caldav_strong_etag(*event.remote_rev) : std::nullopt;
    if (!tag) return conflict();
    auto calendars = caldav_discover_calendars(session, cancel);
    if (!calendars) return std::unexpected(calendars.error());
    const auto text = url->href();
    bool allowed = false;
    for (const auto& calendar : *calendars) allowed = allowed || (calendar.writable && inside(text, calendar.url));
    if (!allowed) return permission_denied();
    auto response = caldav_send(session, "DELETE", *url, {{"If-Match", *tag}}, std::nullopt, cancel);
    if (!response) return std::unexpected(response.error());
    if (response->status == 404) return {};
    auto done = caldav_read_body(std::move(*response));
    if (!done) return std::unexpected(done.error());
    return {};
}

ProviderResult<contracts::ImportOutcome> caldav_import_event(contracts::LocalId account, const CalDavSession& session,
                                                             const RemoteRef& calendar, std::string_view item,
                                                             std::string_view uid,
                                                             const contracts::CancelToken& cancel) {
    auto url = new_resource_url(account, session, calendar, uid, cancel);
    if (!url) return std::unexpected(url.error());
    auto current = caldav_get_resource(session, *url, std::nullopt, cancel);
    if (!current) {
        if (current.error().kind() != contracts::ProviderErrorKind::NotFound) return std::unexpected(current.error());
        // Once the server has taken the new object it holds a copy, whatever form it keeps it in (some rewrite
        // times or folding): the copy is answered as stored, and the importer verifies what it says. Calling it a
        // conflict would report a copy the server holds as one that never arrived.
        auto written =
            put_and_verify(account, session, *url, item, {"If-None-Match", "*"}, cancel, ServerForm::Adopted);
        if (written) return contracts::ImportOutcome(contracts::ImportStored{std::move(*written)});
        if (!is_conflict(written.error())) return std::unexpected(written.error());
        // Another writer created the resource meanwhile: it is this import's all the same when it says the same.
        current = caldav_get_resource(session, *url, std::nullopt, cancel);
        if (!current) return std::unexpected(current.error());
        if (!same_calendar_object(item, current->body)) return conflict();
        return contracts::ImportOutcome(contracts::ImportStored{ref_of(account, *url, std::move(current->etag))});
    }
    if (!same_calendar_object(item, current->body)) return conflict();
    return contracts::ImportOutcome(contracts::ImportExisting{ref_of(account, *url, std::move(current->etag))});
}

}  // namespace quillpost::dav
