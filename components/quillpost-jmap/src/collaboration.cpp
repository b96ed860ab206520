// The conditional writes of vCard and VTODO resources into the account's DAV collections.
#include "quillpost/jmap/collaboration.hpp"
#include "quillpost/contracts/texts.hpp"

#include <algorithm>

#include "errors.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

using contracts::ProviderError;
using contracts::ProviderResult;

namespace {

[[nodiscard]] ProviderError conflict() { return ProviderError(ProviderError::Conflict{}); }

bool of_kind(const JmapDavCollection& collection, DavResourceKind kind) {
    return kind == DavResourceKind::VCard ? collection.address_book : collection.tasks;
}

std::string_view content_type(DavResourceKind kind) {
    return kind == DavResourceKind::VCard ? "text/vcard; charset=utf-8" : "text/calendar; charset=utf-8";
}

std::string_view extension(DavResourceKind kind) { return kind == DavResourceKind::VCard ? "vcf" : "ics"; }

[[nodiscard]] ProviderResult<contracts::http::HttpResponse> send(const JmapConnection& connection,
                                                                 contracts::http::HttpRequest request,
                                                                 const contracts::CancelToken& cancel) {
    request.limits.max_response_bytes = kMaxDavBodyBytes;
    authorize_request(request, connection.credentials);
    return jmap_send_once(*connection.http, request, cancel);
}

}  // namespace

bool is_strong_entity_tag(std::string_view tag) noexcept {
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return false;
    for (char c : tag.substr(1, tag.size() - 2)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != 0x21 && (byte < 0x23 || byte > 0x7e)) return false;
    }
    return true;
}

ProviderResult<DavStored> dav_store_resource(const JmapDavClient& dav, const JmapConnection& connection,
                                             DavResourceKind kind, std::string_view collection, std::string_view uid,
                                             std::string_view body, const std::optional<contracts::RemoteRef>& current,
                                             const contracts::CancelToken& cancel) {
    if (body.size() > kMaxDavBodyBytes) return std::unexpected(too_large(kMaxDavBodyBytes));
    auto collections = dav.discover(connection, cancel);
    if (!collections) return std::unexpected(collections.error());
    const bool allowed = std::ranges::any_of(*collections, [&](const JmapDavCollection& c) {
        return c.href == collection && c.writable && of_kind(c, kind);
    });
    if (!allowed) return std::unexpected(permission_denied());
    auto base = dav.resolve(connection, collection);
    if (!base) return std::unexpected(base.error());
    if (!base->path().ends_with('/')) return std::unexpected(protocol(contracts::kInvalidDavCollectionPath));
    const std::string base_href = base->href();

    std::string target;
    if (current) {
        auto resolved = dav.resolve(connection, current->remote_id);
        if (!resolved) return std::unexpected(resolved.error());
        target = resolved->href();
        if (!target.starts_with(base_href) || target.size() <= base_href.size()) {
            return std::unexpected(permission_denied());
        }
    } else {
        const std::string name = contracts::fingerprint_to_hex(contracts::Fingerprint::of(uid)) + "." +
                                 std::string(extension(kind));
        auto joined = contracts::Url::parse(base_href + name);
        if (!joined) return std::unexpected(protocol(texts::kInvalidDavTarget));
        target = joined->href();
    }

    contracts::http::HttpRequest put;
    put.method = "PUT";
    put.url = target;
    put.headers.emplace_back("Content-Type", std::string(content_type(kind)));
    if (current) {
        if (!current->remote_rev || !is_strong_entity_tag(*current->remote_rev)) return std::unexpected(conflict());
        put.headers.emplace_back("If-Match", *current->remote_rev);
    } else {
        put.headers.emplace_back("If-None-Match", "*");
    }
    put.body = std::string(body);
    auto answer = send(connection, std::move(put), cancel);
    if (!answer) return std::unexpected(answer.error());
    const bool precondition_failed = answer->status == 412;
    if (!precondition_failed) {
        auto url = contracts::Url::parse(target);
        if (auto error = jmap_status_error(*answer, *url, connection.http->now())) return std::unexpected(*error);
    }
    auto stored = dav.get(connection, target, std::nullopt, cancel);
    if (!stored) return std::unexpected(stored.error());
    // After 412 the server either holds this very body already (an earlier attempt got through) or another one.
    if (precondition_failed && stored->body != body) return std::unexpected(conflict());
    DavStored result{target, std::nullopt};
    if (!stored->etag.empty()) result.etag = stored->etag;
    return result;
}

ProviderResult<void> dav_delete_resource(const JmapDavClient& dav, const JmapConnection& connection,
                                         DavResourceKind kind, const contracts::RemoteRef& resource,
                                         const contracts::CancelToken& cancel) {
    auto resolved = dav.resolve(connection, resource.remote_id);
    if (!resolved) return std::unexpected(resolved.error());
    const std::string target = resolved->href();
    auto collections = dav.discover(connection, cancel);
    if (!collections) return std::unexpected(collections.error());
    const bool allowed = std::ranges::any_of(*collections, [&](const JmapDavCollection& c) {
        return c.writable && of_kind(c, kind) && c.href.ends_with('/') && target.starts_with(c.href) &&
               target.size() > c.href.size();
    });
    if (!allowed) return std::unexpected(permission_denied());
    if (!resource.remote_rev || !is_strong_entity_tag(*resource.remote_rev)) return std::unexpected(conflict());
    contracts::http::HttpRequest request;
    request.method = "DELETE";
    request.url = target;
    request.headers.emplace_back("If-Match", *resource.remote_rev);
    auto answer = send(connection, std::move(request), cancel);
    if (!answer) return std::unexpected(answer.error());
    if (answer->status == 404) return {};
    if (auto error = jmap_status_error(*answer, *resolved, connection.http->now())) return std::unexpected(*error);
    return {};
}

}  // namespace quillpost::jmap
