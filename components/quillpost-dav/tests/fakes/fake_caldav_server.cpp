/*
 * Answers CalDAV requests from two maps, collections and resources, both keyed by full path and
 * filled by the test. A request is recorded first, then offered to the script, then checked for
 * authorisation, and only then handled by its method. PROPFIND leads from /dav/ to the principal,
 * on to the calendar home and its calendars; REPORT lists the tags in one calendar; GET, PUT and
 * DELETE work on single resources. One mutex guards the shared state, and the order of locking
 * matters because it is not recursive.
 */
#include "fake_caldav_server.hpp"

#include <algorithm>

namespace quillpost::dav::testing {
namespace {

using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;

constexpr std::string_view kPrincipal = "/dav/principals/alice/";
constexpr std::string_view kHome = "/dav/calendars/alice/";
// "alice:secret" in Base64.
constexpr std::string_view kAuthorization = "Basic YWxpY2U6c2VjcmV0";

// A reply with no headers and no body, so a successful PUT tells the client no new ETag.
TestReply status(int code) {
    return TestReply{code, {}, {}};
}

TestReply multistatus(const std::string& responses) {
    return TestReply{207,
                     {{"Content-Type", "application/xml; charset=utf-8"}},
                     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" "
                     "xmlns:C=\"urn:ietf:params:xml:ns:caldav\">\n" +
                         responses + "</D:multistatus>\n"};
}

std::string propstat(const std::string& props, std::string_view code = "200 OK") {
    return "  <D:propstat><D:prop>" + props + "</D:prop><D:status>HTTP/1.1 " + std::string(code) +
           "</D:status></D:propstat>\n";
}

// Splits the properties as a server does: those found under status 200, those lacking under 404.
// An empty string leaves its propstat out.
std::string response(std::string_view href, const std::string& found, const std::string& missing) {
    std::string out = " <D:response>\n  <D:href>" + std::string(href) + "</D:href>\n";
    if (!found.empty()) out += propstat(found);
    if (!missing.empty()) out += propstat(missing, "404 Not Found");
    return out + " </D:response>\n";
}

// Gives a stored body different bytes from those the client sent, so a client cannot rely on
// reading back its own text.
std::string rewritten(const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Drops a CR only in front of an LF. The searches below look for lines ending in LF alone,
        // so this loop has to run first.
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        out.push_back(body[i]);
    }
    auto begin = out.find("BEGIN:VEVENT\n");
    // The offset 13 is the length of "BEGIN:VEVENT" plus its line end, and 12 below is that of
    // "VERSION:2.0" plus its own, so the new line lands directly after the matched one. Only the
    // first VEVENT gets a DTSTAMP.
    if (begin != std::string::npos) out.insert(begin + 13, "DTSTAMP:20300101T000000Z\n");
    auto version = out.find("VERSION:2.0\n");
    if (version != std::string::npos) out.insert(version + 12, "PRODID:-//Fake CalDAV//EN\n");
    return out;
}

}  // namespace

// Names are compared exactly, case included, and the first match wins when a header is repeated.
std::optional<std::string> FakeCalDavServer::Seen::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// The server starts after the other members are ready, since its handler uses them through this.
// It is also the last member declared, so it is destroyed before them.
FakeCalDavServer::FakeCalDavServer() : certificates_(quillpost::testing::make_test_certificates()) {
    server_ = std::make_unique<quillpost::testing::HttpsTestServer>(
        certificates_, [this](const TestRequest& request) { return handle(request); });
}

void FakeCalDavServer::add_collection(const std::string& name, FakeCollection collection) {
    std::lock_guard lock(mutex_);
    // The slash at the end belongs to the key: PUT looks up its collection by the path up to and
    // including the last slash, and REPORT and PROPFIND compare the whole path.
    collections_[std::string(kHome) + name + "/"] = std::move(collection);
}

// A given tag is stored as it stands, quotes included, which allows weak or repeated tags. The
// collection need not exist, but REPORT answers 404 until it does.
void FakeCalDavServer::put_resource(const std::string& path, std::string body, std::optional<std::string> etag) {
    std::lock_guard lock(mutex_);
    resources_[path] = FakeResource{std::move(body), etag ? *etag : next_etag()};
}

void FakeCalDavServer::remove_resource(const std::string& path) {
    std::lock_guard lock(mutex_);
    resources_.erase(path);
}

std::optional<FakeResource> FakeCalDavServer::resource(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = resources_.find(path);
    if (found == resources_.end()) return std::nullopt;
    return found->second;
}

void FakeCalDavServer::rewrite_stored_bodies(bool on) {
    std::lock_guard lock(mutex_);
    rewrite_ = on;
}

// An empty function turns scripting off again.
void FakeCalDavServer::set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::vector<FakeCalDavServer::Seen> FakeCalDavServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void FakeCalDavServer::forget_requests() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

std::size_t FakeCalDavServer::count(std::string_view method) const {
    std::lock_guard lock(mutex_);
    return std::count_if(seen_.begin(), seen_.end(), [&](const Seen& seen) { return seen.method == method; });
}

// Takes no lock, so the caller must hold mutex_. The counter only rises, giving "e1", "e2" and so
// on with the quotes as part of the tag.
std::string FakeCalDavServer::next_etag() {
    return "\"e" + std::to_string(++etag_counter_) + "\"";
}

TestReply FakeCalDavServer::handle(const TestRequest& request) {
    Script script;
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(Seen{request.method, request.path(), request.headers, request.body});
        // The script is copied and run outside the lock. It may therefore call back into this
        // object, for instance to change a resource between two requests, or stall without
        // blocking the test's own calls.
        script = script_;
    }
    // A script comes before authorisation and may answer any request; returning no value lets the
    // normal handling go on.
    if (script) {
        if (auto scripted = script(request)) return *scripted;
    }
    if (request.header("authorization") != kAuthorization) {
        return TestReply{401, {{"WWW-Authenticate", "Basic realm=\"fake\""}}, {}};
    }
    // Both of these lock the mutex themselves, so they have to be called before the lock below is
    // taken.
    if (request.method == "PROPFIND") return propfind(request);
    if (request.method == "REPORT") return report(request);

    std::lock_guard lock(mutex_);
    const auto path = request.path();
    auto found = resources_.find(path);
    auto if_match = request.header("if-match");
    auto if_none_match = request.header("if-none-match");
    // Checked ahead of the method, so If-Match on a missing resource gives 412 and not 404, for
    // GET, PUT and DELETE alike.
    if (if_match && (found == resources_.end() || found->second.etag != *if_match)) return status(412);
    if (request.method == "GET") {
        if (found == resources_.end()) return status(404);
        return TestReply{
            200, {{"Content-Type", "text/calendar; charset=utf-8"}, {"ETag", found->second.etag}}, found->second.body};
    }
    if (request.method == "PUT") {
        // With "*" the client asks to create only, so an existing resource stops the PUT.
        if (if_none_match == "*" && found != resources_.end()) return status(412);
        // For /dav/calendars/alice/work/a.ics this yields /dav/calendars/alice/work/, which must
        // be a known collection or the PUT ends in 409.
        auto slash = path.rfind('/');
        auto collection = collections_.find(path.substr(0, slash + 1));
        if (collection == collections_.end()) return status(409);
        if (!collection->second.writable) return status(403);
        // Only the start is compared, so a charset parameter may follow the type.
        if (request.header("content-type").value_or("").find("text/calendar") != 0) return status(415);
        bool created = found == resources_.end();
        // Rewriting applies to bodies that arrive by PUT; those set through put_resource stay as
        // given. Either way the resource gets a fresh tag.
        resources_[path] = FakeResource{rewrite_ ? rewritten(request.body) : request.body, next_etag()};
        return status(created ? 201 : 204);
    }
    if (request.method == "DELETE") {
        if (found == resources_.end()) return status(404);
        resources_.erase(found);
        return status(204);
    }
    return status(405);
}

TestReply FakeCalDavServer::propfind(const TestRequest& request) {
    auto depth = request.header("depth");
    if (!depth || (*depth != "0" && *depth != "1")) return status(403);  // no infinite depth, as most servers
    if (request.body.find("propfind") == std::string::npos) return status(400);
    std::lock_guard lock(mutex_);
    const auto path = request.path();
    const std::string principal =
        "<D:current-user-principal><D:href>" + std::string(kPrincipal) + "</D:href></D:current-user-principal>";
    // Describes a collection that is not a calendar. The display name is reported as missing, and
    // so is the calendar home unless this is the principal.
    auto plain = [&](std::string_view href, bool home_set) {
        std::string found = principal + "<D:resourcetype><D:collection/></D:resourcetype>";
        std::string missing = "<D:displayname/>";
        if (home_set) {
            found += "<C:calendar-home-set><D:href>" + std::string(kHome) + "</D:href></C:calendar-home-set>";
        } else {
            missing += "<C:calendar-home-set/>";
        }
        return response(href, found, missing);
    };
    // Reports the same properties whatever the request asked for. The display name goes in
    // unescaped, so it must be valid as XML text.
    auto calendar = [&](const std::string& href, const FakeCollection& collection) {
        std::string found = "<D:resourcetype><D:collection/><C:calendar/></D:resourcetype><D:displayname>" +
                            collection.display_name +
                            "</D:displayname><D:current-user-privilege-set>"
                            "<D:privilege><D:read/></D:privilege>";
        if (collection.writable) found += "<D:privilege><D:write/></D:privilege>";
        found += "</D:current-user-privilege-set>";
        if (!collection.components.empty()) {
            found += "<C:supported-calendar-component-set>";
            for (const auto& component : collection.components) found += "<C:comp name=\"" + component + "\"/>";
            found += "</C:supported-calendar-component-set>";
        }
        return response(href, found, "");
    };
    if (path == "/dav/") return multistatus(plain(path, false));
    if (path == kPrincipal) return multistatus(plain(path, true));
    if (path == kHome) {
        std::string out = plain(path, false);
        // At depth 0 the home describes only itself; the calendars appear at depth 1.
        if (*depth == "1") {
            for (const auto& [href, collection] : collections_) out += calendar(href, collection);
        }
        return multistatus(out);
    }
    auto collection = collections_.find(path);
    if (collection != collections_.end()) return multistatus(calendar(path, collection->second));
    // This also covers the well-known path and single resources, so a test that wants a redirect
    // there has to script it.
    return status(404);
}

TestReply FakeCalDavServer::report(const TestRequest& request) {
    if (request.header("depth") != "1") return status(400);
    // The query is only searched for these words and not evaluated: no time range is applied, and
    // the listing is not filtered by component.
    if (request.body.find("calendar-query") == std::string::npos ||
        request.body.find("name=\"VEVENT\"") == std::string::npos) {
        return status(400);
    }
    std::lock_guard lock(mutex_);
    const auto path = request.path();
    if (!collections_.contains(path)) return status(404);
    std::string out;
    for (const auto& [href, resource] : resources_) {
        // Keeps direct children only. Under /dav/calendars/alice/work/ the resource a.ics is
        // listed, while sub/a.ics is not because of its further slash.
        if (!href.starts_with(path) || href.find('/', path.size()) != std::string::npos) continue;
        // Only tags are returned, so the client must GET the bodies separately.
        out += response(href, "<D:getetag>" + resource.etag + "</D:getetag>", "");
    }
    return multistatus(out);
}

}  // namespace quillpost::dav::testing
