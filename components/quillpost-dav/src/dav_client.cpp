/*
 * Talks to a DAV server over HTTP to find its address books and task lists, read single resources
 * and bring a collection up to date. Requests leave through one sender, which adds credentials,
 * limits and cancellation; a second helper turns an answer's status into a body or a provider
 * error. Multistatus bodies become entries whose URLs are resolved against the session's API URL.
 * A sync lists the collection, compares each entity tag with the token of the last run and
 * downloads what is new or differs.
 */
#include "quillpost/dav/dav_client.hpp"
#include "quillpost/contracts/texts.hpp"

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <variant>

#include "calendar_objects.hpp"
#include "etags.hpp"
#include "http_failures.hpp"
#include "multistatus_reader.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/dav/url_rules.hpp"
#include "requests.hpp"
#include "texts.hpp"

namespace quillpost::dav {

// The sync token of the DAV client: the collection reference as the caller passed it and every resource's tag.
struct DavSyncCheckpoint {
    // Compared byte for byte with the reference of the next call, so the same collection spelt
    // another way, as a path instead of a full URL, makes the token a conflict.
    std::string collection;
    // Keyed by resolved resource URL. A known resource that could not be taken in keeps its older
    // tag here; a new one is absent.
    std::map<std::string, std::string> etags;
};
QUILLPOST_RECORD(DavSyncCheckpoint, (collection, etags))

namespace {

using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::Url;
namespace http = contracts::http;

// Counts redirects followed, so one PROPFIND sends at most four requests: the fourth redirect
// answer in a row is refused.
constexpr int kMaxDavRedirects = 3;
// Bounds both the tags accepted from a token and those gathered from a listing: 10000 pass, 10001
// do not.
constexpr std::size_t kMaxDavResources = 10000;

std::unexpected<ProviderError> fail(contracts::Text text) {
    return std::unexpected(contracts::protocol_error(text));
}

ProviderError network_error(const http::HttpFailure& failure) {
    return http_failure_error(failure, kMaxDavAnswerBytes, texts::kDavTimedOut, texts::kDavConnectionFailed);
}

// A password becomes Basic with the base64 of "user:password" ("a:b" gives "YTpi"), an access
// token becomes Bearer. For any other kind of credentials no header is added and the request goes
// out without one.
void authorize(http::HttpRequest& request, const contracts::Credentials& credentials) {
    if (const auto* password = std::get_if<contracts::CredentialsPassword>(&credentials)) {
        request.headers.emplace_back(
            "Authorization", "Basic " + contracts::text::encode_base64(password->username + ":" + password->password));
    } else if (const auto* bearer = std::get_if<contracts::CredentialsBearer>(&credentials)) {
        request.headers.emplace_back("Authorization", "Bearer " + bearer->access_token);
    }
}

// One request, no redirect followed. With `body_sink`, the bytes of a 2xx answer go to it as they arrive (a false
// answer ends the transfer, which then fails), within kMaxDavStreamedBytes, and the answer keeps none.
[[nodiscard]] ProviderResult<http::HttpResponse> send(const DavClientSession& session, std::string_view method,
                                                      const Url& url, std::vector<http::Header> headers,
                                                      std::string_view body, const contracts::CancelToken& cancel,
                                                      const std::function<bool(std::string_view)>& body_sink = {}) {
    http::HttpRequest request;
    request.method = std::string(method);
    request.url = url.href();
    authorize(request, session.credentials);
    for (auto& header : headers) request.headers.push_back(std::move(header));
    request.body = std::string(body);
    request.limits.connect = session.connect_limit;
    request.limits.idle = session.idle_limit;
    request.limits.max_response_bytes = body_sink ? kMaxDavStreamedBytes : kMaxDavAnswerBytes;
    bool success = false;
    if (body_sink) {
        request.head_sink = [&success](int status, const std::vector<http::Header>&) {
            success = status >= 200 && status <= 299;
            return true;
        };
        // Chunks of an answer outside 200 to 299 are swallowed but reported as accepted, so an
        // error page never reaches the caller's sink. Both sinks refer to locals of this call and
        // must not be used after it returns.
        request.body_sink = [&success, &body_sink](std::string_view bytes) { return !success || body_sink(bytes); };
    }
    // The callback turns the caller's stop request into the flag handed to the HTTP client. It is
    // declared after the flag and so destroyed first, which keeps it from writing to a flag that
    // is gone. A token already stopped sets the flag before the request starts.
    std::atomic<bool> cancelled{false};
    std::stop_callback on_cancel(cancel, [&] { cancelled.store(true); });
    request.cancelled = &cancelled;
    auto response = session.client->perform(request);
    if (!response) return std::unexpected(network_error(response.error()));
    return std::move(*response);
}

// The body of a 2xx answer within the limit, else the error its status stands for.
[[nodiscard]] ProviderResult<std::string> read_body(const DavClientSession& session, http::HttpResponse&& response) {
    switch (response.status) {
        case 401:
            return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
        case 403:
            return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
        case 404:
            return std::unexpected(ProviderError(ProviderError::NotFound{}));
        // 412 is the answer to a failed If-Match, so a resource that changed between listing and
        // download gives the same error as the tag comparison in dav_get_resource.
        case 409:
        case 412:
            return std::unexpected(ProviderError(ProviderError::Conflict{}));
        case 429:
        case 503: {
            // Retry-After may be a date as well as a number of seconds, so the parser needs the
            // present time; a session without a clock uses the system's.
            const auto& clock = session.clock != nullptr ? *session.clock : contracts::system_clock();
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch());
            auto retry = contracts::parse_retry_after(
                response.header("retry-after"), contracts::DateTime::from_unix(now.count()), std::chrono::seconds(30));
            ProviderError::Throttled throttled;
            throttled.retry_after = retry.delay;
            throttled.retry_after_from_server = retry.from_server;
            throttled.status = static_cast<std::uint16_t>(response.status);
            return std::unexpected(ProviderError(std::move(throttled)));
        }
        default:
            break;
    }
    // A 3xx ends here too: only dav_propfind deals with redirects before calling this, so a
    // redirected GET or sync listing counts as rejected.
    if (response.status < 200 || response.status > 299) return fail(texts::kDavRejected);
    if (response.body.size() > kMaxDavAnswerBytes) {
        return std::unexpected(ProviderError(ProviderError::TooLarge{kMaxDavAnswerBytes}));
    }
    return std::move(response.body);
}

// Accepts the tab and bytes 32 to 126, so a header value with another control character or a byte
// such as 0xC3 is turned down. An empty text passes.
bool visible_ascii(std::string_view text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u != 9 && (u < 32 || u > 126)) return false;
    }
    return true;
}

// The final slash matters to the sync, which tests membership by prefix: "/tasks" would also match
// "/tasks-old/1.ics", "/tasks/" does not.
bool is_collection(const Url& url) {
    auto path = url.path();
    return !path.empty() && path.back() == '/';
}

// A fault of one resource alone (its size, its text, its tag), not of the collection or the account.
bool resource_fault(const ProviderError& error) {
    // Errors of other kinds, such as a conflict or a refused sign-in, make the sync stop instead
    // of skipping the resource.
    return error.kind() == contracts::ProviderErrorKind::Protocol ||
           error.kind() == contracts::ProviderErrorKind::TooLarge;
}

// Whatever is not an address book is read as a task list, so a new collection kind would need its
// own case here.
TitledItem titled(DavCollectionKind kind) {
    return kind == DavCollectionKind::AddressBook ? TitledItem::Card : TitledItem::Task;
}

// The title of a resource too large to take in: read a second time, line by line and never kept, as far as its
// title.
std::string oversized_title(const DavClientSession& session, const Url& url, DavCollectionKind kind,
                            const contracts::CancelToken& cancel) {
    // A failure of this second read is not passed on: the caller gets the title as far as the
    // scanner found one, perhaps an empty one.
    TitleScanner scanner(titled(kind));
    auto read = send(session, "GET", url, {}, {}, cancel, [&scanner](std::string_view bytes) {
        return scanner.feed(bytes);
    });
    // Ended by the scanner, a read fails; one the server answered whole is read to its end.
    if (read && read->status >= 200 && read->status <= 299) scanner.finish();
    return scanner.title();
}

// The members a PROPFIND or REPORT of depth 1 lists, no redirect followed.
[[nodiscard]] ProviderResult<std::vector<DavResponse>> list_members(const DavClientSession& session, const Url& url,
                                                                    std::string_view method,
                                                                    const std::vector<http::Header>& headers,
                                                                    std::string_view body,
                                                                    const contracts::CancelToken& cancel) {
    // The headers are copied into the request, so the caller can use the same vector for a second
    // listing, as dav_sync_collection does.
    auto response = send(session, method, url, headers, body, cancel);
    if (!response) return std::unexpected(response.error());
    auto text = read_body(session, std::move(*response));
    if (!text) return std::unexpected(text.error());
    return dav_multistatus_parse(session, *text);
}

// An entry without a resourcetype property counts as an ordinary resource.
bool is_subcollection(const DavResponse& response) {
    const auto* types = dav_child(response.prop, kDavNamespace, "resourcetype");
    return types != nullptr && dav_has_descendant(*types, kDavNamespace, "collection");
}

// Whether a text opens a component of that name (a line "BEGIN:<name>", in any letter case).
bool holds_component(std::string_view text, std::string_view name) {
    // Without a further line feed, find gives npos and min cuts it to the text's size, so a last
    // line with no terminator is read too. The whole line must match: "BEGIN:VTODO" has 6 + 5 = 11
    // characters, and a folded continuation that starts with a space is not taken for an opening.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() == 6 + name.size() && contracts::text::iequals_ascii(line.substr(0, 6), "BEGIN:") &&
            contracts::text::iequals_ascii(line.substr(6), name))
            return true;
        at = end + 1;
    }
    return false;
}

// A missing component set counts as no, so discovery reports a calendar as a task list only when
// it names VTODO itself. The value is compared in exact letter case.
bool lists_component(const DavResponse& response, std::string_view component) {
    const auto* set = dav_child(response.prop, kCalDavNamespace, "supported-calendar-component-set");
    if (set == nullptr) return false;
    for (const auto& comp : set->children) {
        if (comp.xml_namespace != kCalDavNamespace || comp.name != "comp") continue;
        for (const auto& attribute : comp.attributes) {
            if (attribute.name == "name" && attribute.value == component) return true;
        }
    }
    return false;
}

// A calendar collection that says it holds tasks alone; one that names no component set may hold any.
bool only_tasks(const DavResponse& collection) {
    const auto* set = dav_child(collection.prop, kCalDavNamespace, "supported-calendar-component-set");
    if (set == nullptr) return false;
    // One other component settles the matter: VTODO beside VEVENT gives false. A set that is there
    // but names nothing gives false as well, since this flag is never raised.
    bool tasks = false;
    for (const auto& comp : set->children) {
        if (comp.xml_namespace != kCalDavNamespace || comp.name != "comp") continue;
        for (const auto& attribute : comp.attributes) {
            if (attribute.name != "name") continue;
            if (attribute.value != "VTODO") return false;
            tasks = true;
        }
    }
    return tasks;
}

// A property that is there but holds no href does not end the search; the next response is tried.
std::optional<std::string> first_property_href(const std::vector<DavResponse>& responses,
                                               std::string_view xml_namespace, std::string_view name) {
    for (const auto& response : responses) {
        const auto* property = dav_child(response.prop, xml_namespace, name);
        if (property == nullptr) continue;
        if (auto href = dav_child_text(*property, kDavNamespace, "href")) return href;
    }
    return std::nullopt;
}

// The path asked first for one kind of collection, and the namespace and name of the property that
// leads to its homes.
struct DiscoveryKind {
    std::string_view entry;
    std::string_view home_namespace;
    std::string_view home_property;
};

constexpr DiscoveryKind kDiscoveryKinds[] = {
    {"/.well-known/carddav", kCardDavNamespace, "addressbook-home-set"},
    {"/.well-known/caldav", kCalDavNamespace, "calendar-home-set"},
};

}  // namespace

// The callback turns each href into full URL text. The sync compares these texts to find the
// collection's own entry, to test membership and to look up old tags, so they must all be spelt in
// this one way.
ProviderResult<std::vector<DavResponse>> dav_multistatus_parse(const DavClientSession& session, std::string_view body) {
    return detail::parse_multistatus(body, detail::kDavClientTexts,
                                     [&](std::string_view href) -> ProviderResult<std::string> {
                                         auto url = resolve_dav_url(session.api_url, href);
                                         if (!url) return std::unexpected(url.error());
                                         return url->href();
                                     });
}

// Follows redirects itself, since send follows none. Method, depth and body are repeated unchanged
// for each target, whatever the 3xx status was.
ProviderResult<std::vector<DavResponse>> dav_propfind(const DavClientSession& session, std::string_view href,
                                                      std::string_view depth, const contracts::CancelToken& cancel) {
    auto current = resolve_dav_url(session.api_url, href);
    if (!current) return std::unexpected(current.error());
    for (int redirects = 0;; ++redirects) {
        auto response = send(session, "PROPFIND", *current,
                             {{"Depth", std::string(depth)}, {"Content-Type", std::string(kDavClientXmlMediaType)}},
                             kDavClientPropfindBody, cancel);
        if (!response) return std::unexpected(response.error());
        if (response->status < 300 || response->status > 399) {
            auto body = read_body(session, std::move(*response));
            if (!body) return std::unexpected(body.error());
            return dav_multistatus_parse(session, *body);
        }
        if (redirects >= kMaxDavRedirects) return fail(texts::kDavTooManyRedirects);
        auto location = response->header("location");
        if (!location || !visible_ascii(*location)) return fail(texts::kDavRedirectNoDestination);
        // A relative destination is resolved against the URL just asked, not the API URL: "../b/"
        // from "/dav/a/" gives "/dav/b/".
        auto target = Url::parse(*location, *current);
        if (!target) return fail(texts::kDavInvalidRedirect);
        // The next request carries the credentials again, so the target must pass the same rules
        // as the first href before anything is sent to it.
        auto vetted = resolve_dav_url(session.api_url, target->href());
        if (!vetted) return std::unexpected(vetted.error());
        current = std::move(vetted);
    }
}

// For each kind the way leads from the entry path to the user's principal, from there to the home
// collections, and then to their members at depth 1. A failed request ends the whole discovery,
// save for the fallback after the first one.
ProviderResult<std::vector<DavCollection>> dav_discover_collections(const DavClientSession& session,
                                                                    const contracts::CancelToken& cancel) {
    std::vector<DavCollection> found;
    for (const auto& kind : kDiscoveryKinds) {
        auto entry = dav_propfind(session, kind.entry, "0", cancel);
        if (!entry) {
            auto k = entry.error().kind();
            // A 404, or a status such as 405 that read_body reports as rejected, leads to a second
            // try at "/dav/". Other errors, a refused sign-in among them, are returned at once.
            if (k != contracts::ProviderErrorKind::NotFound && k != contracts::ProviderErrorKind::Protocol) {
                return std::unexpected(entry.error());
            }
            entry = dav_propfind(session, "/dav/", "0", cancel);
            if (!entry) return std::unexpected(entry.error());
        }
        auto responses = std::move(*entry);
        // Without a principal the entry's own answer is searched for the home property.
        if (auto principal = first_property_href(responses, kDavNamespace, "current-user-principal")) {
            auto answer = dav_propfind(session, *principal, "0", cancel);
            if (!answer) return std::unexpected(answer.error());
            responses = std::move(*answer);
        }
        // An answer without the home property leaves this list empty, which adds no collection and
        // is no error.
        std::vector<std::string> homes;
        for (const auto& response : responses) {
            const auto* property = dav_child(response.prop, kind.home_namespace, kind.home_property);
            if (property == nullptr) continue;
            if (auto href = dav_child_text(*property, kDavNamespace, "href")) homes.push_back(*href);
        }
        for (const auto& home : homes) {
            auto listing = dav_propfind(session, home, "1", cancel);
            if (!listing) return std::unexpected(listing.error());
            for (const auto& response : *listing) {
                if (response.prop.children.empty()) continue;
                const auto* types = dav_child(response.prop, kDavNamespace, "resourcetype");
                DavCollection collection;
                collection.address_book =
                    types != nullptr && dav_has_descendant(*types, kCardDavNamespace, "addressbook");
                // A calendar that does not name VTODO fails this test. With neither flag set the
                // entry is passed over, as a home that is a plain collection is when it lists
                // itself.
                collection.tasks = types != nullptr && dav_has_descendant(*types, kCalDavNamespace, "calendar") &&
                                   lists_component(response, "VTODO");
                if (!collection.address_book && !collection.tasks) continue;
                // Both kinds may lead to the same home, whose members are then listed twice; the
                // first sighting of a URL is kept.
                bool seen = false;
                for (const auto& earlier : found) seen = seen || earlier.href == response.url;
                if (seen) continue;
                auto url = resolve_dav_url(session.api_url, response.url);
                if (!url) return std::unexpected(url.error());
                if (!is_collection(*url)) return fail(contracts::kInvalidDavCollectionPath);
                // Only "write" or "all" counts: a collection whose server gives no privilege set,
                // or names just a part such as "write-content", is shown as not writable.
                const auto* privileges = dav_child(response.prop, kDavNamespace, "current-user-privilege-set");
                collection.writable =
                    privileges != nullptr && (dav_has_descendant(*privileges, kDavNamespace, "write") ||
                                              dav_has_descendant(*privileges, kDavNamespace, "all"));
                auto name = dav_child_text(response.prop, kDavNamespace, "displayname");
                collection.name = name ? *name : std::string(contracts::kUnnamedCollection);
                collection.href = response.url;
                found.push_back(std::move(collection));
            }
        }
    }
    return found;
}

// With an expected tag, a change is caught twice: If-Match lets the server refuse with 412, and
// the tag that comes back is compared in case the server ignored the header. Both give a conflict.
ProviderResult<DavResource> dav_get_resource(const DavClientSession& session, std::string_view href,
                                             const std::optional<std::string>& expected,
                                             const contracts::CancelToken& cancel) {
    auto url = resolve_dav_url(session.api_url, href);
    if (!url) return std::unexpected(url.error());
    std::vector<http::Header> headers;
    if (expected) headers.emplace_back("If-Match", *expected);
    auto response = send(session, "GET", *url, std::move(headers), {}, cancel);
    if (!response) return std::unexpected(response.error());
    // The tag is taken before the response is moved into read_body. Its absence is reported only
    // after the status has been judged, so a 404 stays "not found" instead of becoming a complaint
    // about the tag.
    std::optional<std::string> etag;
    if (auto header = response->header("etag"); header && visible_ascii(*header)) etag = caldav_strong_etag(*header);
    auto body = read_body(session, std::move(*response));
    if (!body) return std::unexpected(body.error());
    if (!etag) return fail(texts::kDavResourceLacksStrongEtag);
    if (expected && *etag != *expected) return std::unexpected(ProviderError(ProviderError::Conflict{}));
    if (!contracts::text::is_valid_utf8(*body)) return fail(texts::kDavResourceNotUtf8);
    return DavResource{std::move(*body), std::move(*etag)};
}

// The new token starts as the whole listing and is corrected for each resource not taken in; what
// the old token has and the new one lacks is then reported as removed. On an error no token is
// returned, so the caller still has the old one to go on from.
ProviderResult<DavSyncResult> dav_sync_collection(const DavClientSession& session, std::string_view collection,
                                                  DavCollectionKind kind, const std::optional<std::string>& token,
                                                  const contracts::CancelToken& cancel, const DavResourceCheck& check) {
    auto url = resolve_dav_url(session.api_url, collection);
    if (!url) return std::unexpected(url.error());
    if (!is_collection(*url)) return fail(contracts::kInvalidDavCollectionPath);
    const auto collection_url = url->href();
    const auto conflict = std::unexpected(ProviderError(ProviderError::Conflict{}));
    std::optional<DavSyncCheckpoint> previous;
    if (token) {
        // The size is tested before the JSON is parsed. No token at all means a full sync, but one
        // that cannot be used is a conflict and does not silently become a full sync.
        if (token->size() > kMaxDavAnswerBytes) return conflict;
        auto read = contracts::json::read_json_text<DavSyncCheckpoint>(*token);
        if (!read || read->collection != collection || read->etags.size() > kMaxDavResources) return conflict;
        previous = std::move(*read);
    }
    const std::vector<http::Header> headers{{"Depth", "1"}, {"Content-Type", std::string(kDavClientXmlMediaType)}};
    // A task list is listed whole: a server's query for its VTODO resources leaves out those it cannot read itself
    // (Xandikos drops a task with an invalid date or a rule it cannot expand, or fails the whole query), which would
    // then be lost unnamed. The appointments of a list that holds both are left out by their own query; where the
    // server fails that one, each is fetched and passed over as no task.
    const bool whole = kind == DavCollectionKind::TaskList;
    auto responses = list_members(session, *url, whole ? "PROPFIND" : "REPORT", headers,
                                  whole ? kDavClientPropfindBody : kDavAddressBookReportBody, cancel);
    if (!responses) return std::unexpected(responses.error());
    std::set<std::string> events;
    if (whole) {
        // The collection's own entry, where the server lists it, tells which components it holds.
        // Unless that says tasks alone, the appointments are asked for and their URLs set aside.
        const auto own = std::ranges::find(*responses, collection_url, &DavResponse::url);
        if (own == responses->end() || !only_tasks(*own)) {
            auto listed = list_members(session, *url, "REPORT", headers, kCalDavEtagReportBody, cancel);
            // A 500 is a protocol error and is borne, leaving the set empty; a 401 or a 404 ends
            // the sync.
            if (!listed && listed.error().kind() != contracts::ProviderErrorKind::Protocol)
                return std::unexpected(listed.error());
            if (listed)
                for (auto& event : *listed) events.insert(std::move(event.url));
        }
    }

    DavSyncResult result;
    DavSyncCheckpoint next{std::string(collection), {}};
    std::uint64_t fetched_bytes = 0;
    for (const auto& item : *responses) {
        // Some servers (Xandikos) list the collection itself beside its resources; it is no resource of it.
        if (item.url == collection_url) continue;
        if (!item.url.starts_with(collection_url)) return fail(texts::kDavItemOutsideCollection);
        // These are dropped before their tag is read, so a missing tag on one of them does no
        // harm. One that the previous token recorded is reported as removed.
        if (events.contains(item.url) || is_subcollection(item)) continue;
        auto raw = dav_child_text(item.prop, kDavNamespace, "getetag");
        auto etag = raw ? caldav_strong_etag(*raw) : std::nullopt;
        if (!etag) return fail(texts::kDavMissingQueryEtag);
        // The tag is recorded before the download and taken back later if need be. The emplace
        // fails when the server lists one URL twice.
        if (!next.etags.emplace(item.url, *etag).second || next.etags.size() > kMaxDavResources) {
            return fail(texts::kDavDuplicateOrExcessive);
        }
        // Null on a first sync and for a resource the old token does not know; otherwise it points
        // into the previous token, which must stay unchanged during the loop.
        const std::string* before = nullptr;
        if (previous) {
            auto found = previous->etags.find(item.url);
            if (found != previous->etags.end()) before = &found->second;
        }
        // An unchanged resource is neither fetched nor reported; its entry in the new token keeps
        // it from counting as removed.
        if (before != nullptr && *before == *etag) continue;
        // Not taken in, so not recorded as synchronised: the next sync fetches it again.
        const auto leave_as_before = [&] {
            // With old tag "1" and listed tag "2" the token goes on saying "1", so the next
            // listing differs again. Without an old tag the entry goes, and the resource is new
            // again next time.
            if (before != nullptr) {
                next.etags[item.url] = *before;
            } else {
                next.etags.erase(item.url);
            }
        };
        // Passing the listed tag ties the body to the tag just recorded. A change since the
        // listing gives a conflict, which is no resource fault and ends the sync.
        auto resource = dav_get_resource(session, item.url, *etag, cancel);
        if (!resource && resource.error().kind() == contracts::ProviderErrorKind::NotFound) {
            // Deleted since the REPORT: gone, as the next REPORT says.
            next.etags.erase(item.url);
            continue;
        }
        if (!resource && !resource_fault(resource.error())) return std::unexpected(resource.error());
        // Starts as success, so without a check each downloaded body counts as readable.
        ProviderResult<void> readable;
        if (!resource) {
            readable = std::unexpected(resource.error());
        } else if (check) {
            readable = check(resource->body);
        }
        // Asked only after the check refused the body. One that holds a VTODO beside a VEVENT is
        // still a refused task and is reported as skipped.
        if (!readable && resource && whole && !holds_component(resource->body, "VTODO") &&
            (holds_component(resource->body, "VEVENT") || holds_component(resource->body, "VJOURNAL"))) {
            // An appointment or a journal entry, no task of the list: recorded, so that it is fetched again only
            // once it changes.
            continue;
        }
        if (!readable) {
            leave_as_before();
            std::string title;
            if (resource) {
                title = item_title(resource->body, titled(kind));
            } else if (resource.error().kind() == contracts::ProviderErrorKind::TooLarge) {
                // Of the failed downloads only one that was too large is read again; a missing tag
                // or text that is not UTF-8 leaves the title empty.
                if (auto at = Url::parse(item.url)) title = oversized_title(session, *at, kind, cancel);
            }
            result.skipped.push_back({item.url, std::move(readable.error()), std::move(title)});
            continue;
        }
        // The result holds all these bodies at once, so their sum is limited too. Skipped and
        // unchanged resources do not count towards it.
        fetched_bytes += resource->body.size();
        if (fetched_bytes > kMaxDavSyncBytes) return fail(texts::kDavSyncTooLarge);
        // The changed list holds new and altered resources alike; this set tells them apart.
        if (before == nullptr) result.new_hrefs.insert(item.url);
        result.changed.push_back(DavFetched{item.url, *etag, std::move(resource->body)});
    }
    // This needs the finished token: a known resource that was skipped kept its old tag there and
    // so is not mistaken for a deleted one.
    if (previous) {
        for (const auto& [href, tag] : previous->etags) {
            if (!next.etags.contains(href)) result.removed.push_back(href);
        }
    }
    result.checkpoint = contracts::json::write_json(next);
    return result;
}

}  // namespace quillpost::dav
