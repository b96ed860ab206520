// People v1: the user's contacts (people/me/connections) with personFields masks, paging and sync tokens, and
// createContact, updateContact (updatePersonFields, and the contact source in metadata.sources with its current
// etag, checked) and deleteContact.

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "fakes/fake_google_state.hpp"

namespace quillpost::gmail::fakes {

using namespace detail;
using testing::TestReply;
using testing::TestRequest;
using Item = FakeGoogleData::Item;

namespace {

// Contacts are kept in the people map as finished JSON, with person_order holding the order in
// which they were added. Each write takes a new serial, which goes into the item and its etag;
// sync tokens carry serials too, so a listing can pick out what changed since a token. Writes
// check the fields with gpeople_check and then let gpeople_decorate add the server's members,
// while reads cut the stored person down to a mask. A deleted contact stays as a marked stub so
// that sync can report it. The test's methods work on the same data under the state's mutex.
const std::vector<std::string_view> kFakePeopleFields = {
    "addresses",   "ageRanges",      "biographies", "birthdays",     "calendarUrls", "clientData",
    "coverPhotos", "emailAddresses", "events",      "externalIds",   "genders",      "imClients",
    "interests",   "locales",        "locations",   "memberships",   "metadata",     "miscKeywords",
    "names",       "nicknames",      "occupations", "organizations", "phoneNumbers", "photos",
    "relations",   "sipAddresses",   "skills",      "urls",          "userDefined"};
// The fields a contact's owner can write.
const std::vector<std::string_view> kFakePeopleWritableFields = {
    "addresses",     "biographies",  "birthdays",    "calendarUrls", "clientData", "emailAddresses",
    "events",        "externalIds",  "genders",      "imClients",    "interests",  "locales",
    "locations",     "memberships",  "miscKeywords", "names",        "nicknames",  "occupations",
    "organizations", "phoneNumbers", "relations",    "sipAddresses", "urls",       "userDefined"};

// A comma-separated field mask, checked against the fields allowed; none when one is unknown.
std::optional<std::vector<std::string>> gpeople_mask(std::string_view text,
                                                     const std::vector<std::string_view>& allowed, std::string& bad) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto comma = text.find(',', at);
        std::string field(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        // Blanks and a leading person. are dropped before the lookup, so the mask names,
        // person.urls yields names and urls.
        std::erase(field, ' ');
        if (field.starts_with("person.")) field = field.substr(7);
        // Empty entries, as from a doubled or trailing comma, are passed over rather than refused.
        if (!field.empty()) {
            if (std::ranges::find(allowed, field) == allowed.end()) {
                // The first unknown name stops the parse and is handed back through bad, for the
                // caller's error text.
                bad = field;
                return std::nullopt;
            }
            out.push_back(field);
        }
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return out;
}

// A missing member and an empty one look the same to the caller; code that must tell them apart
// uses fake_string_member itself, as the etag checks in updateContact do.
std::string gpeople_text(const Object& object, std::string_view key) {
    const auto* value = fake_string_member(object, key);
    return value ? *value : std::string();
}

// Raises the first letter only: home becomes Home and homeFax becomes HomeFax. Empty text returns
// early because out[0] is written below.
std::string gpeople_type_label(std::string_view type) {
    if (type.empty()) return {};
    std::string out(type);
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// Returns what follows /c: in people/c5472 the match is at 6, so the id starts at 8 and is 5472.
// The name must contain /c, as those made by insert_person do.
std::string gpeople_source_id(std::string_view resource_name) {
    return std::string(resource_name.substr(resource_name.find("/c") + 2));
}

// The person with Google's additions: each item's metadata (the first one primary, the contact its source),
// a name's display forms, and a type's formatted form.
void gpeople_decorate(Object& person, const std::string& resource_name, const std::string& etag,
                      const std::string& updated) {
    // Changes person in place and can run again on a person decorated before, since it overwrites
    // the metadata it wrote. It must run after each change with the new serial's etag, or the
    // stored etag would still match what clients hold.
    const std::string source_id = gpeople_source_id(resource_name);
    const JsonValue source(Object{{"type", "CONTACT"}, {"id", source_id}});
    for (const auto field : kFakePeopleWritableFields) {
        auto found = person.find(field);
        // Fields that are absent or no array are left alone, so this loop relies on gpeople_check
        // for their shape.
        if (found == person.end() || !found->second.if_array()) continue;
        bool first = true;
        for (auto& item : *found->second.if_array()) {
            auto* object = item.if_object();
            if (!object) continue;
            // A fresh object replaces any metadata the client sent for the item, so a request
            // cannot choose its own source or primary mark.
            Object metadata{{"source", source}};
            if (first) metadata["primary"] = true;
            first = false;
            (*object)["metadata"] = JsonValue(std::move(metadata));
            if (const auto* type = fake_string_member(*object, "type")) {
                (*object)["formattedType"] = gpeople_type_label(*type);
            }
            if (field == "names") {
                const std::string given = gpeople_text(*object, "givenName");
                const std::string family = gpeople_text(*object, "familyName");
                // The separator appears only when both names are there: given A and family B make
                // A B and, for the last-first form, B, A, while A alone stays A. With neither, the
                // unstructured name is shown.
                std::string display = given + (given.empty() || family.empty() ? "" : " ") + family;
                if (display.empty()) display = gpeople_text(*object, "unstructuredName");
                (*object)["displayName"] = display;
                (*object)["displayNameLastFirst"] = family + (given.empty() || family.empty() ? "" : ", ") + given;
                // An unstructured name that came with the item is kept; the composed one only
                // fills the gap.
                if (!object->contains("unstructuredName")) (*object)["unstructuredName"] = display;
            }
        }
    }
    person["resourceName"] = resource_name;
    person["etag"] = etag;
    // The etag is stored here as well as at the top level, because updateContact requires the
    // client to send it back inside metadata.sources.
    person["metadata"] = JsonValue(
        Object{{"sources", JsonValue(Array{JsonValue(Object{
                               {"type", "CONTACT"}, {"id", source_id}, {"etag", etag}, {"updateTime", updated}})})},
               {"objectType", "PERSON"}});
}

// The person as a read with this mask shows it.
JsonValue gpeople_masked(const Object& person, const std::vector<std::string>& fields) {
    // Resource name and etag are shown whatever the mask says. Fields the person lacks are left
    // out rather than shown empty, and naming a field twice changes nothing.
    Object out;
    for (const char* always : {"resourceName", "etag"}) {
        if (const auto found = person.find(always); found != person.end()) out[always] = found->second;
    }
    for (const auto& field : fields) {
        if (const auto found = person.find(field); found != person.end()) out[field] = found->second;
    }
    return JsonValue(std::move(out));
}

// The serial is the only part that varies, so each new serial gives a new etag: serial 5 ends in
// 7340000005. Callers only compare etags for equality.
std::string gpeople_etag(std::uint64_t serial) {
    return "%EgUBAgMFLhoEAQIFByIM" + std::to_string(7340000000ULL + serial);
}

// The mark is written by deleteContact alone. gpeople_decorate builds the person's metadata anew
// without it, so a decorated person counts as present.
bool gpeople_deleted(const Object& person) {
    const auto* metadata = person.find("metadata") != person.end() ? person.at("metadata").if_object() : nullptr;
    return metadata && fake_bool_member(*metadata, "deleted").value_or(false);
}

// Returns the error reply for the first field that fails, or nullopt when the person may be
// stored.
std::optional<TestReply> gpeople_check(const Object& person) {
    for (const auto& [key, value] : person) {
        // These three are let through so that a client can send back a person as it read it; their
        // values are set by the server.
        if (key == "etag" || key == "resourceName" || key == "metadata") continue;
        if (std::ranges::find(kFakePeopleWritableFields, key) == kFakePeopleWritableFields.end()) {
            return fake_bad_request("Invalid JSON payload received. Unknown name \"" + key + "\" at 'person'");
        }
        if (!value.if_array()) return fake_bad_request("Invalid value at 'person." + key + "'");
    }
    if (const auto birthdays = person.find("birthdays"); birthdays != person.end()) {
        // The loop above has already returned for a field that is no array, so if_array cannot be
        // null here. An empty list passes.
        if (birthdays->second.if_array()->size() > 1) {
            return fake_bad_request("Only one birthday can be set.");
        }
    }
    return std::nullopt;
}

}  // namespace

// Stores a new contact and returns its resource name, or the error reply. The check comes before
// next_serial, so a refused person uses up no serial and leaves no trace.
std::variant<std::string, TestReply> FakeGoogleData::insert_person(Object person) {
    if (auto bad = gpeople_check(person)) return *bad;
    person.erase("etag");
    person.erase("metadata");
    const std::uint64_t serial = next_serial();
    // Multiplying the serial spreads the ids while keeping them distinct: serial 2 adds 15838 and
    // gives people/c5472893710000015838.
    const std::string resource_name = "people/c" + std::to_string(5472893710000000000ULL + serial * 7919ULL);
    gpeople_decorate(person, resource_name, gpeople_etag(serial), fake_rfc3339(now()));
    // The name goes into both the order list and the map. Listings call people.at for each name in
    // the order list, which throws if the map has no such entry.
    person_order.push_back(resource_name);
    people[resource_name] = Item{JsonValue(std::move(person)), serial};
    return resource_name;
}

TestReply FakeGoogleData::people_api(const TestRequest& request, const std::vector<std::string>& segments) {
    const FakeQuery query(request.target);
    const std::string& method = request.method;
    std::string bad_field;
    // Gives the parsed mask or a reply to send at once. An absent optional mask comes back as an
    // empty list, which createContact and updateContact take to mean the whole person.
    const auto read_mask = [&](std::string_view key,
                               bool required) -> std::variant<std::vector<std::string>, TestReply> {
        const auto text = query.first(key);
        if (!text || text->empty()) {
            if (!required) return std::vector<std::string>{};
            return fake_bad_request(std::string(key) +
                                    " mask is required. Please specify one or more valid paths. Valid paths are "
                                    "documented at https://developers.google.com/people/api/rest/v1/people.");
        }
        auto mask = gpeople_mask(*text, kFakePeopleFields, bad_field);
        if (!mask) return fake_bad_request("Invalid " + std::string(key) + " mask path: \"" + bad_field + "\".");
        return *mask;
    };

    // ---- connections ----
    if (segments.size() == 3 && segments[0] == "people" && segments[1] == "me" && segments[2] == "connections") {
        if (method != "GET") return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
        auto mask = read_mask("personFields", true);
        if (auto* reply = std::get_if<TestReply>(&mask)) return *reply;
        const auto& fields = std::get<std::vector<std::string>>(mask);
        const auto sync_token = query.first("syncToken");
        // Zero stands for a full listing; a token's serial makes the listing incremental.
        std::uint64_t since = 0;
        if (sync_token && !sync_token->empty()) {
            const auto decoded = fake_page_offset("peoplesync", *sync_token);
            // A token that cannot be decoded and one below the oldest serial still accepted get
            // the same reply, which tells the client to start over with a full sync.
            if (!decoded || *decoded < sync_tokens_valid_from) {
                return fake_google_error(400, "FAILED_PRECONDITION", "failedPrecondition",
                                         "Sync token is expired. Clear local cache and retry call without the sync "
                                         "token.");
            }
            since = *decoded;
        }
        std::vector<const Item*> selected;
        for (const auto& name : person_order) {
            const Item& item = people.at(name);
            // An incremental listing takes each item whose serial has reached the token's, deleted
            // ones included, so the client learns of deletions. A full listing leaves the deleted
            // ones out.
            if (since != 0) {
                if (item.serial >= since) selected.push_back(&item);
            } else if (!gpeople_deleted(*item.json.if_object())) {
                selected.push_back(&item);
            }
        }
        std::size_t offset = 0;
        if (const auto token = query.first("pageToken"); token && !token->empty()) {
            const auto decoded = fake_page_offset("connections", *token);
            if (!decoded) return fake_bad_request("Page token is not valid.");
            offset = *decoded;
        }
        std::size_t asked = 0;
        // An absent or non-numeric pageSize leaves asked at 0, as strtoul returns 0 when it finds
        // no digits; page_size then settles the size from that and its two limits.
        if (const auto text = query.first("pageSize")) asked = std::strtoul(text->c_str(), nullptr, 10);
        const std::size_t size = page_size(asked, 100, 1000);
        Array page;
        for (std::size_t i = offset; i < selected.size() && page.size() < size; ++i) {
            const Object& person = *selected[i]->json.if_object();
            // A contact deleted since the token comes back as its name and a deleted mark only.
            page.push_back(gpeople_deleted(person) ? gpeople_masked(person, {"metadata"})
                                                   : gpeople_masked(person, fields));
        }
        Object out;
        // An empty page leaves the member out instead of sending an empty list.
        if (!page.empty()) out["connections"] = JsonValue(std::move(page));
        // Both totals count everything selected, not just this page.
        out["totalPeople"] = selected.size();
        out["totalItems"] = selected.size();
        // With 250 contacts and a size of 100, offsets 0 and 100 give page tokens for 100 and 200;
        // at offset 200 the sum 300 is past the end. Only that last page carries a sync token, and
        // only if the client asked for one or is already syncing.
        if (offset + size < selected.size()) {
            out["nextPageToken"] = fake_page_token("connections", offset + size);
        } else if (query.flag("requestSyncToken") || since != 0) {
            out["nextSyncToken"] = fake_page_token("peoplesync", serial);
        }
        return fake_json_reply(200, JsonValue(std::move(out)));
    }

    // ---- createContact ----
    if (segments.size() == 1 && segments[0] == "people:createContact") {
        if (method != "POST") return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
        auto body = fake_json_object(request.body);
        if (!body) return fake_bad_request("Invalid JSON payload received.");
        // The read mask is parsed before the insert, so a bad personFields creates no contact.
        auto mask = read_mask("personFields", false);
        if (auto* reply = std::get_if<TestReply>(&mask)) return *reply;
        auto inserted = insert_person(std::move(*body));
        if (auto* reply = std::get_if<TestReply>(&inserted)) return *reply;
        const auto& fields = std::get<std::vector<std::string>>(mask);
        // The reply is built from the stored person, so it shows the resource name, etag and
        // metadata that were added to the request's fields.
        const Object& stored = *people.at(std::get<std::string>(inserted)).json.if_object();
        return fake_json_reply(200, fields.empty() ? JsonValue(stored) : gpeople_masked(stored, fields));
    }

    // ---- one contact: get, updateContact, deleteContact ----
    if (segments.size() != 2 || segments[0] != "people") return fake_not_found();
    std::string id = segments[1];
    std::string verb;
    // The action follows a colon in the same segment: c5472:updateContact gives the id c5472 and
    // the verb updateContact. A plain read has no colon and leaves verb empty.
    if (const auto colon = id.find(':'); colon != std::string::npos) {
        verb = id.substr(colon + 1);
        id = id.substr(0, colon);
    }
    const auto found = people.find("people/" + id);
    // A deleted contact is still in the map but answers like an unknown one, so a second
    // deleteContact is answered as not found.
    if (found == people.end() || gpeople_deleted(*found->second.json.if_object())) return fake_not_found();
    // A reference into the stored JSON: assigning to it changes the contact, and replacing
    // found->second.json ends its use.
    Object& person = *found->second.json.if_object();

    if (verb.empty() && method == "GET") {
        auto mask = read_mask("personFields", true);
        if (auto* reply = std::get_if<TestReply>(&mask)) return *reply;
        return fake_json_reply(200, gpeople_masked(person, std::get<std::vector<std::string>>(mask)));
    }
    if (verb == "deleteContact" && method == "DELETE") {
        const std::string name = found->first;
        // The new serial comes first because the stub's etag is made from it, and because it
        // brings the deletion into the next incremental listing. The name stays in person_order
        // for the same reason.
        found->second.serial = next_serial();
        found->second.json =
            JsonValue(Object{{"resourceName", name},
                             {"etag", gpeople_etag(found->second.serial)},
                             {"metadata", JsonValue(Object{{"deleted", true}, {"objectType", "PERSON"}})}});
        return fake_json_reply(200, JsonValue(Object{}));
    }
    if (verb == "updateContact" && method == "PATCH") {
        auto body = fake_json_object(request.body);
        if (!body) return fake_bad_request("Invalid JSON payload received.");
        const auto update_text = query.first("updatePersonFields");
        if (!update_text || update_text->empty()) {
            return fake_bad_request("updatePersonFields mask is required. Please specify one or more valid paths.");
        }
        // Checked against the writable fields, a shorter list than the one for reads, so metadata
        // or photos can be read but not updated.
        auto update = gpeople_mask(*update_text, kFakePeopleWritableFields, bad_field);
        if (!update) return fake_bad_request("Invalid updatePersonFields mask path: \"" + bad_field + "\".");
        // The contact source being updated must be named, with the etag it was read under.
        const std::string current = gpeople_text(person, "etag");
        const auto metadata = body->find("metadata");
        const Object* given_metadata = metadata != body->end() ? metadata->second.if_object() : nullptr;
        // The default iterator only fills the variable when there is no metadata; the next
        // statement tests given_metadata first and so never compares it.
        const auto sources = given_metadata ? given_metadata->find("sources") : Object::const_iterator{};
        const JsonValue::Array* source_list =
            given_metadata && sources != given_metadata->end() ? sources->second.if_array() : nullptr;
        const Object* contact_source = nullptr;
        if (source_list) {
            for (const auto& source : *source_list) {
                const auto* object = source.if_object();
                // Both the type and the id must fit this contact; sources of other kinds or other
                // contacts are passed over.
                if (object && gpeople_text(*object, "type") == "CONTACT" &&
                    gpeople_text(*object, "id") == gpeople_source_id(found->first)) {
                    contact_source = object;
                }
            }
        }
        if (!contact_source) {
            return fake_bad_request("Request must set person.metadata.sources with the contact source to update.");
        }
        const auto* source_etag = fake_string_member(*contact_source, "etag");
        const auto* etag = fake_string_member(*body, "etag");
        if (!source_etag) return fake_bad_request("Request must set person.metadata.sources.etag.");
        // The source's etag is required, while the one on the person is optional but must also be
        // current if sent. Any write in between has changed the stored etag, so an update based on
        // an older read is refused instead of overwriting it.
        if (*source_etag != current || (etag && *etag != current)) {
            return fake_google_error(400, "FAILED_PRECONDITION", "failedPrecondition",
                                     "Request person.etag is different than the current person.etag. Clear local "
                                     "cache and get the latest person and then try again.");
        }
        // Covers the whole body, so an unknown field is refused even when the update mask does not
        // name it.
        if (auto bad = gpeople_check(*body)) return *bad;
        // The changes are made on a copy, and the stored person is replaced only once the copy is
        // decorated.
        Object next = person;
        // The mask decides, not the body. With the mask names,urls and a body holding names and
        // phoneNumbers, names is replaced as a whole, urls is removed because the body lacks it,
        // and phoneNumbers stays as stored.
        for (const auto& field : *update) {
            if (const auto given = body->find(field); given != body->end())
                next[field] = given->second;
            else
                next.erase(field);
        }
        found->second.serial = next_serial();
        gpeople_decorate(next, found->first, gpeople_etag(found->second.serial), fake_rfc3339(now()));
        person = std::move(next);
        auto mask = read_mask("personFields", false);
        if (auto* reply = std::get_if<TestReply>(&mask)) return *reply;
        const auto& fields = std::get<std::vector<std::string>>(mask);
        return fake_json_reply(200, fields.empty() ? JsonValue(person) : gpeople_masked(person, fields));
    }
    // Reached when the contact exists but no branch above takes this pair of verb and method.
    return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
}

// ---- the test's side ----

std::string FakeGoogleApi::add_person(contracts::JsonValue person) {
    contracts::MutexLock lock(state_->mutex);
    // This test must come first, since the next step dereferences if_object.
    if (!person.if_object()) throw std::invalid_argument("add_person: no object");
    auto inserted = state_->data.insert_person(std::move(*person.if_object()));
    // A refusal that a client would get as an error reply becomes an exception here, with the
    // reply's body as its text, so a bad fixture stops the test where it is set up.
    if (auto* reply = std::get_if<TestReply>(&inserted)) throw std::invalid_argument("add_person: " + reply->body);
    return std::get<std::string>(inserted);
}

std::optional<contracts::JsonValue> FakeGoogleApi::person(const std::string& resource_name) const {
    contracts::MutexLock lock(state_->mutex);
    const auto& people = state_->data.people;
    const auto found = people.find(resource_name);
    if (found == people.end() || gpeople_deleted(*found->second.json.if_object())) return std::nullopt;
    // Returns a copy of the whole stored person, with no mask applied, which stays valid after the
    // lock is released.
    return found->second.json;
}

std::vector<std::string> FakeGoogleApi::person_names() const {
    contracts::MutexLock lock(state_->mutex);
    std::vector<std::string> out;
    // The names come in the order the contacts were added, whether by a test or through
    // createContact; deleted ones are still in the list and are skipped.
    for (const auto& name : state_->data.person_order) {
        if (!gpeople_deleted(*state_->data.people.at(name).json.if_object())) out.push_back(name);
    }
    return out;
}

void FakeGoogleApi::change_person(const std::string& resource_name, contracts::JsonValue patch) {
    contracts::MutexLock lock(state_->mutex);
    auto& data = state_->data;
    const auto found = data.people.find(resource_name);
    if (found == data.people.end() || gpeople_deleted(*found->second.json.if_object()) || !patch.if_object()) {
        throw std::invalid_argument("change_person: no such person, or no object");
    }
    // The patch is applied to a copy and checked before anything is stored, so an exception leaves
    // the contact, its serial and its etag as they were.
    Object next = *found->second.json.if_object();
    fake_apply_change(next, *patch.if_object());
    if (auto bad = gpeople_check(next)) throw std::invalid_argument("change_person: " + bad->body);
    // Stands for a change made elsewhere: the new serial makes the contact show up in incremental
    // listings, and the new etag makes a client's updateContact with the earlier one fail.
    found->second.serial = data.next_serial();
    gpeople_decorate(next, resource_name, gpeople_etag(found->second.serial), fake_rfc3339(data.now()));
    found->second.json = JsonValue(std::move(next));
}

}  // namespace quillpost::gmail::fakes
