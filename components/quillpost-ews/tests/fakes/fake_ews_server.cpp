#include "fakes/fake_ews_server.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::ews::testing {
namespace {

using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;
namespace text = contracts::text;

constexpr std::string_view kSoap = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kMessages = "http://schemas.microsoft.com/exchange/services/2006/messages";
constexpr std::string_view kTypes = "http://schemas.microsoft.com/exchange/services/2006/types";
constexpr std::string_view kErrors = "http://schemas.microsoft.com/exchange/services/2006/errors";
// Exchange throttles batches past this many items in one request; a request past it is noted as a violation.
constexpr std::size_t kMaxBatchItems = 1000;

// ---- NTLM's primitives. MD4 and single DES live in OpenSSL 3's legacy provider, loaded into a library context of
// the fake's own so that nothing else in the process sees it.

OSSL_LIB_CTX* legacy_context() {
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* created = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(created, "legacy");
        OSSL_PROVIDER_load(created, "default");
        return created;
    }();
    return context;
}

std::string md4(std::string_view message) {
    EVP_MD* md = EVP_MD_fetch(legacy_context(), "MD4", nullptr);
    unsigned char out[16];
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), out, &length, md, nullptr);
    EVP_MD_free(md);
    return std::string(reinterpret_cast<char*>(out), length);
}

// DES of one block under a 7-byte key spread over the 8 bytes DES takes.
std::string des_block(std::string_view key7, std::string_view block) {
    const auto* b = reinterpret_cast<const unsigned char*>(key7.data());
    unsigned char key[8] = {b[0],
                            static_cast<unsigned char>((b[0] << 7) | (b[1] >> 1)),
                            static_cast<unsigned char>((b[1] << 6) | (b[2] >> 2)),
                            static_cast<unsigned char>((b[2] << 5) | (b[3] >> 3)),
                            static_cast<unsigned char>((b[3] << 4) | (b[4] >> 4)),
                            static_cast<unsigned char>((b[4] << 3) | (b[5] >> 5)),
                            static_cast<unsigned char>((b[5] << 2) | (b[6] >> 6)),
                            static_cast<unsigned char>(b[6] << 1)};
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(legacy_context(), "DES-ECB", nullptr);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    unsigned char out[16];
    int length = 0;
    EVP_EncryptInit_ex2(context, cipher, key, nullptr, nullptr);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_EncryptUpdate(context, out, &length, reinterpret_cast<const unsigned char*>(block.data()),
                      static_cast<int>(block.size()));
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(cipher);
    return std::string(reinterpret_cast<char*>(out), 8);
}

std::string hmac_md5(std::string_view key, std::string_view data) {
    unsigned char out[16];
    unsigned int length = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
    if (at + 4 > b.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(std::string_view b, std::size_t at) {
    if (at + 2 > b.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void put16(std::string& b, std::uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
void put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A security buffer (length, allocated, offset) of an NTLM message; none when it points outside the message.
std::optional<std::string> field(std::string_view message, std::size_t at) {
    const auto length = le16(message, at);
    const auto offset = le32(message, at + 4);
    if (static_cast<std::size_t>(offset) + length > message.size()) return std::nullopt;
    return std::string(message.substr(offset, length));
}

constexpr std::string_view kNtlmSignature{"NTLMSSP\0", 8};
constexpr std::uint32_t kFlagUnicode = 0x1;
constexpr std::uint32_t kFlagNtlm = 0x200;

// ---- The request's XML.

std::string local(std::string_view qualified) {
    auto colon = qualified.find(':');
    return std::string(colon == std::string_view::npos ? qualified : qualified.substr(colon + 1));
}

std::string namespace_of(pugi::xml_node node) {
    std::string_view name = node.name();
    auto colon = name.find(':');
    const std::string attribute =
        colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
    for (auto n = node; n; n = n.parent())
        if (auto a = n.attribute(attribute.c_str())) return a.value();
    return {};
}

pugi::xml_node child(pugi::xml_node node, std::string_view name) {
    for (auto c : node.children())
        if (c.type() == pugi::node_element && local(c.name()) == name) return c;
    return {};
}

std::vector<pugi::xml_node> children(pugi::xml_node node, std::string_view name) {
    std::vector<pugi::xml_node> out;
    for (auto c : node.children())
        if (c.type() == pugi::node_element && local(c.name()) == name) out.push_back(c);
    return out;
}

std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string envelope(std::string_view body) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
               "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header>"
               "<h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"1\" MajorBuildNumber=\"2507\" "
               "MinorBuildNumber=\"6\" Version=\"V2017_07_11\" "
               "xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\" "
               "xmlns=\"http://schemas.microsoft.com/exchange/services/2006/types\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"/></s:Header>"
               "<s:Body xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">") +
           std::string(body) + "</s:Body></s:Envelope>";
}

std::string response(std::string_view operation, std::string_view messages) {
    return envelope("<m:" + std::string(operation) + "Response xmlns:m=\"" + std::string(kMessages) +
                    "\" xmlns:t=\"" + std::string(kTypes) + "\"><m:ResponseMessages>" + std::string(messages) +
                    "</m:ResponseMessages></m:" + std::string(operation) + "Response>");
}

std::string error_message(std::string_view operation, std::string_view code, std::string_view text,
                          std::string_view extra = {}) {
    return "<m:" + std::string(operation) + "ResponseMessage ResponseClass=\"Error\"><m:MessageText>" +
           std::string(text) + "</m:MessageText><m:ResponseCode>" + std::string(code) +
           "</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey>" + std::string(extra) + "</m:" +
           std::string(operation) + "ResponseMessage>";
}

// xs:dateTime with "Z" or an offset, as UTC seconds; none when it is not one.
std::optional<std::chrono::sys_seconds> read_time(std::string_view text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, consumed = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &se, &consumed) != 6)
        return std::nullopt;
    std::string_view rest = std::string_view(copy).substr(static_cast<std::size_t>(consumed));
    int offset = 0;
    if (rest == "Z") {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        offset = (std::stoi(std::string(rest.substr(1, 2))) * 60 + std::stoi(std::string(rest.substr(4, 2)))) *
                 (rest[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                          std::chrono::day{static_cast<unsigned>(d)}};
    if (!day.ok()) return std::nullopt;
    return std::chrono::sys_days{day} + std::chrono::hours{h} + std::chrono::minutes{mi - offset} +
           std::chrono::seconds{se};
}

// "YYYY-MM-DDTHH:MM:SSZ", or iCalendar's basic form with `basic`.
std::string write_time(std::chrono::sys_seconds at, bool basic = false) {
    const char* pattern = basic ? "%04d%02d%02dT%02d%02d%02dZ" : "%04d-%02d-%02dT%02d:%02d:%02dZ";
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss time{at - day};
    char out[32];
    std::snprintf(out, sizeof out, pattern, static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return out;
}

// Windows zones without daylight saving time, by their published definitions' UTC offset (the negated Bias). An
// appointment in one of them is rendered in its zone's local time, as Exchange renders every zoned appointment;
// any other appointment is rendered in UTC.
constexpr std::array<std::pair<std::string_view, int>, 3> kFixedZones{{
    {"India Standard Time", 330},
    {"Arabian Standard Time", 240},
    {"SE Asia Standard Time", 420},
}};

std::optional<std::chrono::minutes> fixed_zone_offset(std::string_view windows_zone) {
    for (const auto& [name, minutes] : kFixedZones)
        if (name == windows_zone) return std::chrono::minutes{minutes};
    return std::nullopt;
}

std::string vtimezone(std::string_view name, std::chrono::minutes offset) {
    char text[8];
    const auto magnitude = offset.count() < 0 ? -offset.count() : offset.count();
    std::snprintf(text, sizeof text, "%c%02d%02d", offset.count() < 0 ? '-' : '+', static_cast<int>(magnitude / 60),
                  static_cast<int>(magnitude % 60));
    return "BEGIN:VTIMEZONE\r\nTZID:" + std::string(name) +
           "\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:" + text + "\r\nTZOFFSETTO:" + text +
           "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kDays{{{"Monday", "MO"},
                                                                              {"Tuesday", "TU"},
                                                                              {"Wednesday", "WE"},
                                                                              {"Thursday", "TH"},
                                                                              {"Friday", "FR"},
                                                                              {"Saturday", "SA"},
                                                                              {"Sunday", "SU"}}};

// 0 = Monday.
int day_number(std::string_view name) {
    for (std::size_t i = 0; i < kDays.size(); ++i)
        if (kDays[i].first == name) return static_cast<int>(i);
    return -1;
}

TestReply xml_reply(int status, std::string body) {
    TestReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    reply.body = std::move(body);
    return reply;
}

TestReply fault(std::string_view code, std::string_view text, std::string_view extra_detail = {}) {
    return xml_reply(
        500, "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
             "<s:Body><s:Fault><faultcode xmlns:a=\"http://schemas.microsoft.com/exchange/services/2006/types\">a:" +
                 std::string(code) + "</faultcode><faultstring xml:lang=\"en-US\">" + std::string(text) +
                 "</faultstring><detail><e:ResponseCode xmlns:e=\"" + std::string(kErrors) + "\">" +
                 std::string(code) + "</e:ResponseCode><e:Message xmlns:e=\"" + std::string(kErrors) + "\">" +
                 std::string(text) + "</e:Message>" + std::string(extra_detail) + "</detail></s:Fault></s:Body>"
                 "</s:Envelope>");
}

}  // namespace

struct FakeEwsServer::State {
    FakeAuth auth;
    std::string user;
    std::string password;

    mutable std::mutex mutex;
    std::vector<FakeFolder> folders;
    std::map<std::string, FakeItem> items;
    struct Change {
        std::string kind;  // Create, Update, ReadFlagChange, Delete
        std::string item_id;
    };
    std::map<std::string, std::vector<Change>> logs;  // folder id -> change log
    std::uint64_t next_id = 1;
    std::uint32_t generation = 1;
    std::size_t busy_left = 0;
    std::uint32_t back_off_ms = 0;
    std::optional<std::size_t> move_successes_left;
    std::string clock = "2024-05-01T08:00:00Z";  // DateTimeCreated of what is added or copied
    std::map<std::string, std::pair<std::string, std::string>> refused_items;  // item id -> code, words
    std::set<std::string> lose_answers;                                         // operations carried out, unanswered
    std::set<std::string> other_mailboxes;  // folders of another mailbox: moves and copies into them give no new id
    std::string placement_answer;           // the item every move and copy names as its new one, when not empty
    std::uint64_t last_placement_us = 0;     // see last_placement_us()
    std::uint64_t last_removal_us = 0;       // see last_removal_us()
    std::uint64_t placed_growth = 0;         // bytes an item made by MoveItem or CopyItem is larger than its source
    // operation -> the code and the words its next request is refused with, without being carried out
    std::map<std::string, std::pair<std::string, std::string>> refusals;
    bool start_end_ids = false;
    std::optional<std::uint64_t> oversized;
    std::vector<TestReply> queued;
    std::set<std::string> removed_distinguished;
    bool delegate = false;
    std::set<std::string> refused_properties;
    std::set<std::string> calendar_items;
    std::map<std::string, FakeAppointment> appointments;
    struct Busy {
        std::string start, end, type;
    };
    std::map<std::string, std::vector<Busy>> availability;
    std::vector<std::size_t> availability_batches;
    std::vector<FakeDirectoryEntry> directory;
    std::vector<std::string> resolve_queries;
    std::vector<std::pair<std::string, std::string>> meeting_responses;
    std::vector<FakeMeetingMessage> meeting_messages;
    // Occurrence item id -> (master id, instance index).
    std::map<std::string, std::pair<std::string, unsigned>> occurrence_ids;
    std::vector<std::string> violations;
    std::map<std::string, std::size_t> operations;
    bool recording = false;
    std::vector<FakeRequest> received;
    std::size_t handshakes = 0;
    // NTLM, per connection: the challenge sent there, and whether the connection is signed in.
    std::map<std::uint64_t, std::string> challenges;
    std::set<std::uint64_t> signed_in;
    // Streaming subscriptions: the folders each watches (none: all) and its event types, and how far into each
    // folder's change log it has reported. Changes made before a subscription are never reported to it.
    struct Subscription {
        std::set<std::string> folders;
        std::set<std::string> event_types;
        std::map<std::string, std::size_t> told;
        // Of the GetStreamingEvents requests that served it: a newer one ends the one before, as Exchange serves
        // a subscription on one connection at a time.
        std::uint64_t serving = 0;
    };
    std::map<std::string, Subscription> subscriptions;
    std::chrono::milliseconds streaming_minute{60'000};
    bool silent_streams = false;
    std::vector<FakeSent> sent;
    std::map<std::string, std::string> oof{{"OofState", "Disabled"}};
    const std::string property_set = "bfb67090-9b0f-4f80-884b-8c2631941e64";

    std::string folder_of(std::string_view distinguished) const {
        for (const auto& f : folders)
            if (f.distinguished == distinguished) return f.id;
        return {};
    }
    // A DistinguishedFolderId element: without a Mailbox it names a folder of the signed-in user's own mailbox,
    // which a delegate's view does not hold.
    std::string folder_of(pugi::xml_node named) const {
        if (delegate && !child(named, "Mailbox")) return {};
        return folder_of(std::string_view(named.attribute("Id").value()));
    }

    // The value an ExtendedFieldURI or FieldURI names on the item; none when the item has no such value.
    std::optional<std::string> value_of(pugi::xml_node uri, const FakeItem& item) const {
        const std::string local_name = local(uri.name());
        if (local_name == "FieldURI") {
            const std::string path = uri.attribute("FieldURI").value();
            if (path == "message:InternetMessageId") return item.message_id;
            if (path == "item:Subject") return item.subject;
            return std::nullopt;
        }
        auto found = item.properties.find(uri.attribute("PropertyName").value());
        if (found == item.properties.end()) return std::nullopt;
        return found->second;
    }

    // An IsEqualTo, or an Or of such restrictions.
    bool matches(pugi::xml_node equal, const FakeItem& item) const {
        if (local(equal.name()) == "Or") {
            for (auto c : equal.children())
                if (c.type() == pugi::node_element && matches(c, item)) return true;
            return false;
        }
        if (local(equal.name()) != "IsEqualTo") return false;
        pugi::xml_node uri;
        for (auto c : equal.children())
            if (c.type() == pugi::node_element && local(c.name()) != "FieldURIOrConstant") {
                uri = c;
                break;
            }
        const std::string constant = child(child(equal, "FieldURIOrConstant"), "Constant").attribute("Value").value();
        auto value = value_of(uri, item);
        return value && *value == constant;
    }

    // Reads a message element of a request (CreateItem, or the item of a SetItemField) into the item.
    void read_message(pugi::xml_node message, FakeItem& item) {
        for (auto c : message.children()) {
            if (c.type() != pugi::node_element) continue;
            const std::string n = local(c.name());
            if (n == "MimeContent") {
                auto decoded = text::decode_base64(c.text().get());
                if (!decoded) {
                    violations.push_back("MimeContent that is not Base64");
                    continue;
                }
                item.mime = std::string(decoded->begin(), decoded->end());
                item.size = item.mime.size();
                auto at = item.mime.find("Subject: ");
                if (at != std::string::npos)
                    item.subject = item.mime.substr(at + 9, item.mime.find("\r\n", at) - at - 9);
                at = item.mime.find("Message-ID: ");
                if (at != std::string::npos)
                    item.message_id = item.mime.substr(at + 12, item.mime.find("\r\n", at) - at - 12);
            } else if (n == "IsRead") {
                item.is_read = std::string_view(c.text().get()) == "true";
            } else if (n == "Flag") {
                item.flagged = std::string_view(child(c, "FlagStatus").text().get()) == "Flagged";
            } else if (n == "Categories") {
                item.categories.clear();
                for (auto entry : children(c, "String")) item.categories.push_back(entry.text().get());
            } else if (n == "ExtendedProperty") {
                auto uri = child(c, "ExtendedFieldURI");
                const std::string tag = uri.attribute("PropertyTag").value();
                const std::string value = child(c, "Value").text().get();
                if (tag == "0x1081") item.last_verb = std::atoi(value.c_str());
                else if (tag == "0x0E07") {
                    item.is_read = (std::atoi(value.c_str()) & 1) != 0;
                    item.is_draft = (std::atoi(value.c_str()) & 8) != 0;
                } else if (tag == "0x0E06") item.received = value;
                else if (std::string_view(uri.attribute("PropertySetId").value()) == property_set)
                    item.properties[uri.attribute("PropertyName").value()] = value;
            }
        }
    }

    void apply_update(pugi::xml_node update, FakeItem& item) {
        const std::string kind = local(update.name());
        if (kind == "DeleteItemField") {
            if (std::string_view(child(update, "FieldURI").attribute("FieldURI").value()) == "item:Categories")
                item.categories.clear();
            return;
        }
        pugi::xml_node message;
        for (auto c : update.children())
            if (c.type() == pugi::node_element && local(c.name()) != "FieldURI" &&
                local(c.name()) != "ExtendedFieldURI")
                message = c;
        if (std::string_view(child(update, "FieldURI").attribute("FieldURI").value()) == "item:Subject")
            item.subject = child(message, "Subject").text().get();
        read_message(message, item);
    }

    std::string new_id(std::string_view prefix) {
        // Shaped like Exchange's ids: opaque base64 text.
        return text::encode_base64(std::string(prefix) + "/" + std::to_string(next_id++) + "/AAMkAGI2TG93AAA=");
    }

    std::string item_id_xml(const FakeItem& item) const {
        const std::string attributes = "Id=\"" + escape(item.id) + "\" ChangeKey=\"" + escape(item.change_key) + "\"";
        return start_end_ids ? "<t:ItemId " + attributes + "></t:ItemId>" : "<t:ItemId " + attributes + "/>";
    }

    const FakeFolder* folder(std::string_view id) const {
        for (const auto& f : folders)
            if (f.id == id) return &f;
        return nullptr;
    }

    std::string sync_state(const std::string& folder_id, std::size_t position) const {
        return text::encode_base64(std::to_string(generation) + ":" + folder_id + ":" + std::to_string(position));
    }

    std::optional<std::size_t> read_sync_state(const std::string& folder_id, const std::string& state) const {
        auto decoded = text::decode_base64(state);
        if (!decoded) return std::nullopt;
        const auto first = decoded->find(':');
        const auto last = decoded->rfind(':');
        if (first == std::string::npos || first == last) return std::nullopt;
        if (decoded->substr(0, first) != std::to_string(generation)) return std::nullopt;
        if (decoded->substr(first + 1, last - first - 1) != folder_id) return std::nullopt;
        try {
            return static_cast<std::size_t>(std::stoull(decoded->substr(last + 1)));
        } catch (...) {
            return std::nullopt;
        }
    }

    // ---- Sign-in.

    std::optional<TestReply> authenticate(const TestRequest& request) {
        const auto header = request.header("authorization");
        if (auth == FakeAuth::Basic) {
            const std::string expected = "Basic " + text::encode_base64(user + ":" + password);
            if (header && *header == expected) return std::nullopt;
            return challenge_reply({"Basic realm=\"127.0.0.1\""});
        }
        if (signed_in.contains(request.connection)) {
            // An authenticated connection carries no further Authorization; a new handshake starts over.
            if (!header) return std::nullopt;
            signed_in.erase(request.connection);
        }
        if (!header || !header->starts_with("NTLM ")) return challenge_reply({"NTLM", "Negotiate"});
        auto message = text::decode_base64(header->substr(5));
        if (!message || message->size() < 12 || std::string_view(*message).substr(0, 8) != kNtlmSignature) {
            violations.push_back("malformed NTLM message");
            return challenge_reply({"NTLM"});
        }
        const auto type = le32(*message, 8);
        if (type == 1) {
            const auto flags = le32(*message, 12);
            if (!(flags & kFlagNtlm)) violations.push_back("negotiate without NTLM flag");
            std::string server_challenge;
            for (int i = 0; i < 8; ++i) server_challenge += static_cast<char>((next_id * 31 + i * 7) & 0xFF);
            ++next_id;
            challenges[request.connection] = server_challenge;
            TestReply reply;
            reply.status = 401;
            reply.headers = {{"WWW-Authenticate", "NTLM " + text::encode_base64(type2(server_challenge))}};
            return reply;
        }
        if (type == 3) {
            auto found = challenges.find(request.connection);
            if (found == challenges.end()) {
                violations.push_back("authenticate message on a connection that got no challenge");
                return challenge_reply({"NTLM"});
            }
            const std::string server_challenge = found->second;
            challenges.erase(found);
            if (verify_type3(*message, server_challenge)) {
                signed_in.insert(request.connection);
                ++handshakes;
                return std::nullopt;
            }
            TestReply reply;
            reply.status = 401;
            reply.headers = {{"WWW-Authenticate", "NTLM"}};
            return reply;
        }
        violations.push_back("unexpected NTLM message type");
        return challenge_reply({"NTLM"});
    }

    TestReply challenge_reply(std::vector<std::string> schemes) const {
        TestReply reply;
        reply.status = 401;
        for (auto& scheme : schemes) reply.headers.emplace_back("WWW-Authenticate", std::move(scheme));
        reply.body = "401 - Unauthorized: Access is denied due to invalid credentials.";
        return reply;
    }

    static std::string type2(const std::string& server_challenge) {
        const std::string target = utf16le("TEST");
        std::string info;
        put16(info, 2);  // MsvAvNbDomainName
        put16(info, static_cast<std::uint16_t>(target.size()));
        info += target;
        put16(info, 1);  // MsvAvNbComputerName
        put16(info, static_cast<std::uint16_t>(utf16le("EXCH").size()));
        info += utf16le("EXCH");
        put16(info, 0);  // MsvAvEOL
        put16(info, 0);
        constexpr std::uint32_t kHeader = 48;
        std::string out(kNtlmSignature);
        put32(out, 2);
        put16(out, static_cast<std::uint16_t>(target.size()));
        put16(out, static_cast<std::uint16_t>(target.size()));
        put32(out, kHeader);
        // Unicode, request target, NTLM, always sign, target type domain, target info.
        put32(out, 0x00818205);
        out += server_challenge;
        out += std::string(8, '\0');
        put16(out, static_cast<std::uint16_t>(info.size()));
        put16(out, static_cast<std::uint16_t>(info.size()));
        put32(out, kHeader + static_cast<std::uint32_t>(target.size()));
        out += target;
        out += info;
        return out;
    }

    // The response proves the password: NTLMv2's HMAC-MD5 keyed by the user's NTOWFv2 over the challenge and blob,
    // or NTLMv1's DES of the challenge under the password's hash.
    bool verify_type3(const std::string& message, const std::string& server_challenge) {
        const auto flags = le32(message, 60);
        auto nt = field(message, 20);
        auto domain = field(message, 28);
        auto user_field = field(message, 36);
        if (!nt || !domain || !user_field) {
            violations.push_back("authenticate message with a field outside it");
            return false;
        }
        if (!(flags & kFlagUnicode)) violations.push_back("authenticate message not in Unicode");
        if (nt->size() < 24) return false;
        std::string user_name;
        for (std::size_t i = 0; i + 1 < user_field->size(); i += 2) user_name += (*user_field)[i];
        std::string domain_name;
        for (std::size_t i = 0; i + 1 < domain->size(); i += 2) domain_name += (*domain)[i];
        // The configured user may name its domain as DOMAIN\user.
        std::string expected_user = user;
        std::string expected_domain;
        if (auto slash = user.find('\\'); slash != std::string::npos) {
            expected_domain = user.substr(0, slash);
            expected_user = user.substr(slash + 1);
        }
        if (upper(user_name) != upper(expected_user) || upper(domain_name) != upper(expected_domain)) return false;
        const std::string nt_hash = md4(utf16le(password));
        if (nt->size() == 24) {
            // NTLMv1: the challenge under three keys cut from the hash padded to 21 bytes.
            const std::string padded = nt_hash + std::string(5, '\0');
            return des_block(padded.substr(0, 7), server_challenge) + des_block(padded.substr(7, 7), server_challenge) +
                       des_block(padded.substr(14, 7), server_challenge) ==
                   *nt;
        }
        const std::string v2 = hmac_md5(nt_hash, utf16le(upper(user_name)) + *domain);
        const std::string blob = nt->substr(16);
        return hmac_md5(v2, server_challenge + blob) == nt->substr(0, 16);
    }

    // ---- Operations.

    TestReply get_folder(pugi::xml_node operation) {
        std::string messages;
        for (auto ids : children(operation, "FolderIds")) {
            for (auto id : ids.children()) {
                if (id.type() != pugi::node_element) continue;
                const std::string kind = local(id.name());
                const FakeFolder* found = nullptr;
                if (kind == "DistinguishedFolderId") {
                    const std::string name = id.attribute("Id").value();
                    if (!removed_distinguished.contains(name) && !folder_of(id).empty())
                        for (const auto& f : folders)
                            if (f.distinguished == name) found = &f;
                    auto mailbox = child(child(id, "Mailbox"), "EmailAddress");
                    if (child(id, "Mailbox") && std::string_view(mailbox.text().get()).empty())
                        violations.push_back("distinguished folder with an empty mailbox");
                } else if (kind == "FolderId") {
                    found = folder(id.attribute("Id").value());
                }
                if (!found) {
                    messages += error_message("GetFolder", "ErrorFolderNotFound",
                                              "The specified folder could not be found in the store.");
                    continue;
                }
                messages += "<m:GetFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                            "</m:ResponseCode><m:Folders><t:" +
                            found->element + "><t:FolderId Id=\"" + escape(found->id) +
                            "\" ChangeKey=\"AQAAABYAAAA\"/></t:" + found->element + "></m:Folders>"
                            "</m:GetFolderResponseMessage>";
            }
        }
        return xml_reply(200, response("GetFolder", messages));
    }

    std::string folder_xml(const FakeFolder& f) const {
        std::size_t total = 0, unread = 0;
        for (const auto& [id, item] : items)
            if (item.folder_id == f.id) {
                ++total;
                if (!item.is_read) ++unread;
            }
        std::string out = "<t:" + f.element + "><t:FolderId Id=\"" + escape(f.id) +
                          "\" ChangeKey=\"AQAAABYAAAA\"/><t:ParentFolderId Id=\"" + escape(f.parent_id) +
                          "\" ChangeKey=\"AQAAAA==\"/>";
        if (!f.folder_class.empty()) out += "<t:FolderClass>" + escape(f.folder_class) + "</t:FolderClass>";
        out += "<t:DisplayName>" + escape(f.name) + "</t:DisplayName><t:TotalCount>" + std::to_string(total) +
               "</t:TotalCount><t:ChildFolderCount>0</t:ChildFolderCount><t:EffectiveRights><t:CreateAssociated>"
               "true</t:CreateAssociated><t:CreateContents>true</t:CreateContents><t:CreateHierarchy>true"
               "</t:CreateHierarchy><t:Delete>" + std::string(f.can_delete ? "true" : "false") +
               "</t:Delete><t:Modify>true</t:Modify><t:Read>true</t:Read>"
               "<t:ViewPrivateItems>true</t:ViewPrivateItems></t:EffectiveRights><t:UnreadCount>" +
               std::to_string(unread) + "</t:UnreadCount></t:" + f.element + ">";
        return out;
    }

    bool under(const FakeFolder& f, const std::string& root) const {
        std::set<std::string> seen;
        for (const FakeFolder* at = &f; at && seen.insert(at->id).second; at = folder(at->parent_id))
            if (at->parent_id == root) return true;
        return false;
    }

    TestReply find_folder(pugi::xml_node operation) {
        if (std::string_view(operation.attribute("Traversal").value()) != "Deep")
            violations.push_back("FindFolder without deep traversal");
        auto view = child(operation, "IndexedPageFolderView");
        const std::size_t max = std::stoul(view.attribute("MaxEntriesReturned").as_string("1000"));
        const std::size_t offset = std::stoul(view.attribute("Offset").as_string("0"));
        auto parent = child(child(operation, "ParentFolderIds"), "DistinguishedFolderId");
        const std::string root_id = folder_of(parent);
        std::vector<const FakeFolder*> below;
        for (const auto& f : folders)
            if (under(f, root_id)) below.push_back(&f);
        std::string listed;
        std::size_t end = std::min(below.size(), offset + max);
        for (std::size_t i = offset; i < end; ++i) listed += folder_xml(*below[i]);
        const bool last = end >= below.size();
        return xml_reply(200, response("FindFolder",
                                       "<m:FindFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>"
                                       "NoError</m:ResponseCode><m:RootFolder IndexedPagingOffset=\"" +
                                           std::to_string(end) + "\" TotalItemsInView=\"" +
                                           std::to_string(below.size()) + "\" IncludesLastItemInRange=\"" +
                                           (last ? "true" : "false") + "\"><t:Folders>" + listed +
                                           "</t:Folders></m:RootFolder></m:FindFolderResponseMessage>"));
    }

    // Instance starts of the pattern, from the first up to `limit` of them (deleted ones included).
    std::vector<std::chrono::sys_seconds> instances(const FakeAppointment& a, unsigned limit) const {
        std::vector<std::chrono::sys_seconds> out;
        const auto start = read_time(a.start);
        if (!start) return out;
        if (a.pattern.empty()) return {*start};
        const auto first_day = std::chrono::floor<std::chrono::days>(*start);
        const auto time_of_day = *start - first_day;
        std::optional<std::chrono::sys_days> last;
        if (!a.end_date.empty())
            if (auto end = read_time(a.end_date + "T00:00:00Z")) last = std::chrono::floor<std::chrono::days>(*end);
        const unsigned cap = a.count != 0 ? std::min(a.count, limit) : limit;
        std::set<int> wanted;
        for (const auto& name : a.days) wanted.insert(day_number(name));
        const int week_start = day_number(a.first_day);
        // The first day of the week holding the series start.
        const int start_weekday = static_cast<int>(std::chrono::weekday{first_day}.iso_encoding()) - 1;
        const auto week_zero = first_day - std::chrono::days{(start_weekday - week_start + 7) % 7};
        for (auto day = first_day; out.size() < cap && day < first_day + std::chrono::days{366 * 20};
             day += std::chrono::days{1}) {
            if (last && day > *last) break;
            const auto offset = (day - first_day).count();
            bool hit = false;
            if (a.pattern == "Daily") {
                hit = offset % a.interval == 0;
            } else {
                const int weekday = static_cast<int>(std::chrono::weekday{day}.iso_encoding()) - 1;
                const auto week = (day - week_zero).count() / 7;
                hit = wanted.contains(weekday) && week % a.interval == 0;
            }
            if (hit) out.push_back(day + time_of_day);
        }
        return out;
    }

    std::vector<std::string> occurrence_starts(const FakeAppointment& a) const {
        std::vector<std::string> out;
        const auto all = instances(a, 1000);
        for (unsigned i = 0; i < all.size(); ++i) {
            const unsigned index = i + 1;
            if (a.deleted.contains(index)) continue;
            auto changed = a.modified.find(index);
            out.push_back(changed != a.modified.end() ? changed->second.start : write_time(all[i]));
        }
        return out;
    }

    // The iCalendar text Exchange renders for the appointment: its own fields, the pattern as an RRULE, deleted
    // occurrences as EXDATE and changed ones as overriding VEVENTs.
    std::string render(const FakeAppointment& a) const {
        const auto offset = fixed_zone_offset(a.start_zone);
        // A property's parameters and value: local time with the zone's TZID, or UTC.
        auto stamp = [&](std::chrono::sys_seconds at) {
            if (!offset) return ":" + write_time(at, true);
            std::string local = write_time(at + *offset, true);
            local.pop_back();
            return ";TZID=" + a.start_zone + ":" + local;
        };
        auto basic = [&](const std::string& time) {
            auto at = read_time(time);
            return at ? stamp(*at) : std::string(":");
        };
        std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:Microsoft Exchange Server 2010\r\n";
        if (offset) out += vtimezone(a.start_zone, *offset);
        out += "BEGIN:VEVENT\r\nUID:" + a.uid + "\r\nSUMMARY:" + a.subject + "\r\nDTSTART" + basic(a.start) +
               "\r\nDTEND" + basic(a.end) + "\r\n";
        if (!a.location.empty()) out += "LOCATION:" + a.location + "\r\n";
        const auto all = instances(a, 1000);
        if (!a.pattern.empty()) {
            out += "RRULE:FREQ=" + std::string(a.pattern == "Daily" ? "DAILY" : "WEEKLY");
            if (a.pattern == "Weekly") {
                out += ";BYDAY=";
                for (std::size_t i = 0; i < a.days.size(); ++i)
                    out += (i ? "," : "") + std::string(kDays[static_cast<std::size_t>(day_number(a.days[i]))].second);
            }
            out += ";INTERVAL=" + std::to_string(a.interval);
            if (a.count != 0) out += ";COUNT=" + std::to_string(a.count);
            if (!a.end_date.empty()) {
                std::string until = a.end_date;
                std::erase(until, '-');
                out += ";UNTIL=" + until + "T235959Z";
            }
            if (a.pattern == "Weekly")
                out += ";WKST=" + std::string(kDays[static_cast<std::size_t>(day_number(a.first_day))].second);
            out += "\r\n";
            for (unsigned index : a.deleted)
                if (index <= all.size()) out += "EXDATE" + stamp(all[index - 1]) + "\r\n";
        }
        out += "DTSTAMP:20240101T000000Z\r\nEND:VEVENT\r\n";
        for (const auto& [index, change] : a.modified) {
            if (index > all.size()) continue;
            out += "BEGIN:VEVENT\r\nUID:" + a.uid + "\r\nRECURRENCE-ID" + stamp(all[index - 1]) +
                   "\r\nSUMMARY:" + change.subject + "\r\nDTSTART" + basic(change.start) + "\r\nDTEND" +
                   basic(change.end) + "\r\nDTSTAMP:20240101T000000Z\r\nEND:VEVENT\r\n";
        }
        return out + "END:VCALENDAR\r\n";
    }

    // Fields of a CalendarItem element of a request (CreateItem, or the item of a SetItemField).
    void read_calendar(pugi::xml_node element, FakeAppointment& a) {
        for (auto c : element.children()) {
            if (c.type() != pugi::node_element) continue;
            const std::string n = local(c.name());
            const std::string value = c.text().get();
            auto time = [&](std::string& field) {
                auto at = read_time(value);
                if (!at) {
                    violations.push_back("CalendarItem " + n + " that is not an xs:dateTime");
                    return;
                }
                field = write_time(*at);
            };
            if (n == "Subject") a.subject = value;
            else if (n == "Location") a.location = value;
            else if (n == "UID") a.uid = value;
            else if (n == "Start") time(a.start);
            else if (n == "End") time(a.end);
            else if (n == "StartTimeZone") a.start_zone = c.attribute("Id").value();
            else if (n == "Recurrence") read_recurrence(c, a);
            else if (n == "RequiredAttendees" || n == "OptionalAttendees" || n == "Resources") {
                auto& listed = a.attendees[n];
                listed.clear();
                for (auto attendee : children(c, "Attendee"))
                    listed.push_back(child(child(attendee, "Mailbox"), "EmailAddress").text().get());
            }
        }
    }

    // What Exchange mails the attendees when the request's send mode asks for it.
    void send_meeting_message(std::string_view mode, std::string kind, const FakeAppointment& a) {
        if (mode == "SendToNone") return;
        std::vector<std::string> recipients;
        for (const auto& [element, addresses] : a.attendees)
            recipients.insert(recipients.end(), addresses.begin(), addresses.end());
        if (!recipients.empty()) meeting_messages.push_back({std::move(kind), a.subject, std::move(recipients)});
    }

    void read_recurrence(pugi::xml_node recurrence, FakeAppointment& a) {
        a.pattern.clear();
        a.days.clear();
        a.count = 0;
        a.end_date.clear();
        for (auto c : recurrence.children()) {
            if (c.type() != pugi::node_element) continue;
            const std::string n = local(c.name());
            if (n == "DailyRecurrence" || n == "WeeklyRecurrence") {
                a.pattern = n == "DailyRecurrence" ? "Daily" : "Weekly";
                a.interval = static_cast<unsigned>(std::stoul(child(c, "Interval").text().as_string("0")));
                if (a.interval == 0) violations.push_back("recurrence Interval below 1");
                if (n == "WeeklyRecurrence") {
                    std::istringstream days(child(c, "DaysOfWeek").text().get());
                    for (std::string day; days >> day;) {
                        if (day_number(day) < 0) violations.push_back("unknown DaysOfWeek " + day);
                        else a.days.push_back(day);
                    }
                    a.first_day = child(c, "FirstDayOfWeek").text().as_string("Sunday");
                    if (a.days.empty()) violations.push_back("WeeklyRecurrence without days");
                }
            } else if (n == "NumberedRecurrence") {
                a.count = static_cast<unsigned>(std::stoul(child(c, "NumberOfOccurrences").text().as_string("0")));
            } else if (n == "EndDateRecurrence") {
                a.end_date = child(c, "EndDate").text().get();
            } else if (n != "NoEndRecurrence") {
                // The fake keeps the patterns its tests use.
                violations.push_back("recurrence pattern the fake does not keep: " + n);
            }
        }
    }

    // The occurrence item of a master by its index, made on first use; none when the index names no occurrence.
    std::optional<std::string> occurrence_item(const std::string& master, unsigned index, std::string& code) {
        auto found = appointments.find(master);
        if (found == appointments.end() || found->second.pattern.empty()) {
            code = "ErrorItemNotFound";
            return std::nullopt;
        }
        if (index == 0 || index > instances(found->second, index).size()) {
            code = "ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange";
            return std::nullopt;
        }
        if (found->second.deleted.contains(index)) {
            code = "ErrorCalendarOccurrenceIsDeletedFromRecurrence";
            return std::nullopt;
        }
        for (const auto& [id, at] : occurrence_ids)
            if (at == std::pair{master, index}) return id;
        const std::string id = new_id("occurrence");
        occurrence_ids.emplace(id, std::pair{master, index});
        FakeItem item;
        item.id = id;
        item.change_key = "DwAAABYAAAC" + std::to_string(next_id++);
        item.folder_id = items.at(master).folder_id;
        items.emplace(id, std::move(item));
        calendar_items.insert(id);
        return id;
    }

    // The EWS schema's order of the fields of a Contact and a Task (the Item fields first); Exchange refuses an
    // item whose elements come out of order.
    static const std::vector<std::string>& schema_order(const std::string& kind) {
        static const std::vector<std::string> contact{
            "Subject",      "Body",        "ExtendedProperty", "FileAs",         "DisplayName",   "GivenName",
            "Initials",     "MiddleName",  "Nickname",         "CompleteName",   "CompanyName",   "EmailAddresses",
            "PhysicalAddresses", "PhoneNumbers", "AssistantName", "Birthday",    "BusinessHomePage", "Children",
            "Companies",    "Department",  "Generation",       "ImAddresses",    "JobTitle",      "Manager",
            "Mileage",      "OfficeLocation", "PostalAddressIndex", "Profession", "SpouseName",   "Surname"};
        static const std::vector<std::string> task{
            "Subject",       "Body",          "Importance",     "ExtendedProperty", "ActualWork",   "AssignedTime",
            "BillingInformation", "ChangeCount", "Companies",   "CompleteDate",     "Contacts",     "DelegationState",
            "Delegator",     "DueDate",       "IsAssignmentEditable", "IsComplete", "IsRecurring",  "IsTeamTask",
            "Mileage",       "Owner",         "PercentComplete", "Recurrence",      "StartDate",    "Status"};
        static const std::vector<std::string> none;
        return kind == "Contact" ? contact : kind == "Task" ? task : none;
    }

    // Fields of a Contact or Task element of a request (CreateItem, or the item of a SetItemField); dictionary
    // entries are set one by one, as an indexed update sets them.
    void read_typed(pugi::xml_node element, FakeItem& item) {
        const auto& order = schema_order(item.kind);
        std::size_t position = 0;
        for (auto c : element.children()) {
            if (c.type() != pugi::node_element) continue;
            const std::string n = local(c.name());
            auto at = std::find(order.begin(), order.end(), n);
            if (at == order.end()) {
                violations.push_back(item.kind + " element the schema does not have: " + n);
                continue;
            }
            const auto index = static_cast<std::size_t>(at - order.begin());
            if (index < position) violations.push_back(item.kind + " element out of schema order: " + n);
            position = index;
            if (n == "ExtendedProperty") continue;  // read_message keeps them
            const bool dictionary = n == "EmailAddresses" || n == "PhoneNumbers" || n == "PhysicalAddresses";
            if (dictionary && children(c, "Entry").empty())
                violations.push_back(item.kind + " dictionary without an entry (schema: at least one): " + n);
            if (n == "EmailAddresses" || n == "PhoneNumbers") {
                for (auto entry : children(c, "Entry"))
                    item.dictionaries[n][entry.attribute("Key").value()] = entry.text().get();
            } else if (n == "PhysicalAddresses") {
                for (auto entry : children(c, "Entry"))
                    for (auto part : entry.children())
                        if (part.type() == pugi::node_element)
                            item.dictionaries[n][std::string(entry.attribute("Key").value()) + "/" +
                                                 local(part.name())] = part.text().get();
            } else {
                item.fields[n] = c.text().get();
                if (n == "Subject") item.subject = c.text().get();
            }
        }
        // Exchange completes a task that is marked completed.
        if (item.kind == "Task" && item.fields["Status"] == "Completed") {
            item.fields["PercentComplete"] = "100";
            if (!item.fields.contains("CompleteDate")) item.fields["CompleteDate"] = "2024-05-02T10:00:00Z";
        }
    }

    // A Contact, Task or DistributionList as GetItem and SyncFolderItems return it.
    std::string typed_xml(const FakeItem& item, bool full) const {
        std::string out = "<t:" + item.kind + ">" + item_id_xml(item);
        if (!full) return out + "</t:" + item.kind + ">";
        auto field = [&](const std::string& name) -> std::string {
            auto found = item.fields.find(name);
            if (found == item.fields.end()) return {};
            if (name == "Body") return "<t:Body BodyType=\"Text\">" + escape(found->second) + "</t:Body>";
            return "<t:" + name + ">" + escape(found->second) + "</t:" + name + ">";
        };
        for (const auto& name : schema_order(item.kind)) {
            if (name == "ExtendedProperty") {
                for (const auto& [property, value] : item.properties)
                    out += "<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"" + property_set +
                           "\" PropertyName=\"" + escape(property) + "\" PropertyType=\"String\"/><t:Value>" +
                           escape(value) + "</t:Value></t:ExtendedProperty>";
                continue;
            }
            auto dictionary = item.dictionaries.find(name);
            if (dictionary == item.dictionaries.end() || dictionary->second.empty()) {
                out += field(name);
                continue;
            }
            out += "<t:" + name + ">";
            if (name == "PhysicalAddresses") {
                std::map<std::string, std::string> entries;
                for (const auto& [key, value] : dictionary->second) {
                    const auto slash = key.find('/');
                    const std::string part = key.substr(slash + 1);
                    entries[key.substr(0, slash)] += "<t:" + part + ">" + escape(value) + "</t:" + part + ">";
                }
                for (const auto& [key, parts] : entries)
                    out += "<t:Entry Key=\"" + escape(key) + "\">" + parts + "</t:Entry>";
            } else {
                for (const auto& [key, value] : dictionary->second)
                    out += "<t:Entry Key=\"" + escape(key) + "\">" + escape(value) + "</t:Entry>";
            }
            out += "</t:" + name + ">";
        }
        if (item.kind == "DistributionList") out += field("DisplayName");
        return out + "</t:" + item.kind + ">";
    }

    // An update of a Contact or Task: a field set or deleted, a dictionary entry (or one part of a postal address)
    // set or deleted by its index.
    void apply_typed_update(pugi::xml_node update, FakeItem& item) {
        const bool remove = local(update.name()) == "DeleteItemField";
        auto plain = child(update, "FieldURI");
        auto indexed = child(update, "IndexedFieldURI");
        const std::string path = (plain ? plain : indexed).attribute("FieldURI").value();
        const std::string name = path.substr(path.find(':') + 1);
        if (plain && (name == "EmailAddresses" || name == "PhoneNumbers" || name == "PhysicalAddresses"))
            violations.push_back("a whole contact dictionary set or deleted: " + path);
        if (remove) {
            if (plain) {
                item.fields.erase(name);
            } else if (indexed) {
                const std::string key = indexed.attribute("FieldIndex").value();
                if (path == "contacts:EmailAddress") item.dictionaries["EmailAddresses"].erase(key);
                else if (path == "contacts:PhoneNumber") item.dictionaries["PhoneNumbers"].erase(key);
                else if (path.starts_with("contacts:PhysicalAddress:"))
                    item.dictionaries["PhysicalAddresses"].erase(key + "/" + path.substr(25));
                else violations.push_back("DeleteItemField of an unknown indexed field: " + path);
            }
            return;
        }
        auto element = child(update, item.kind);
        if (!element) {
            violations.push_back("SetItemField without a " + item.kind + " element");
            return;
        }
        std::size_t count = 0;
        for (auto c : element.children())
            if (c.type() == pugi::node_element) ++count;
        if (count != 1) violations.push_back("SetItemField that sets " + std::to_string(count) + " fields");
        read_message(element, item);
        read_typed(element, item);
    }

    std::string message_xml(const FakeItem& item, bool full, bool mime) const {
        if (!item.kind.empty()) return typed_xml(item, full);
        const std::string element = calendar_items.contains(item.id) ? "CalendarItem" : "Message";
        std::string out = "<t:" + element + ">";
        if (mime) {
            auto appointment = appointments.find(item.id);
            const std::string bytes = appointment != appointments.end() ? render(appointment->second) : item.mime;
            out += "<t:MimeContent CharacterSet=\"UTF-8\">" + text::encode_base64(bytes) + "</t:MimeContent>";
        }
        out += item_id_xml(item);
        if (full) {
            out += "<t:ParentFolderId Id=\"" + escape(item.folder_id) + "\"/>";
            out += "<t:Subject>" + escape(item.subject) + "</t:Subject><t:DateTimeReceived>" + item.received +
                   "</t:DateTimeReceived><t:Size>" + std::to_string(item.size) + "</t:Size><t:DateTimeCreated>" +
                   item.created + "</t:DateTimeCreated>";
            if (!item.categories.empty()) {
                out += "<t:Categories>";
                for (const auto& c : item.categories) out += "<t:String>" + escape(c) + "</t:String>";
                out += "</t:Categories>";
            }
            out += std::string("<t:IsDraft>") + (item.is_draft ? "true" : "false") + "</t:IsDraft>";
            for (const auto& [name, value] : item.properties)
                out += "<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"" + property_set +
                       "\" PropertyName=\"" + escape(name) + "\" PropertyType=\"String\"/><t:Value>" +
                       escape(value) + "</t:Value></t:ExtendedProperty>";
            if (item.last_verb != 0)
                out += "<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x1081\" PropertyType=\"Integer\"/>"
                       "<t:Value>" + std::to_string(item.last_verb) + "</t:Value></t:ExtendedProperty>";
            out += std::string("<t:Flag><t:FlagStatus>") + (item.flagged ? "Flagged" : "NotFlagged") +
                   "</t:FlagStatus></t:Flag>";
            if (!item.message_id.empty())
                out += "<t:InternetMessageId>" + escape(item.message_id) + "</t:InternetMessageId>";
            out += std::string("<t:IsRead>") + (item.is_read ? "true" : "false") + "</t:IsRead>";
        }
        return out + "</t:" + element + ">";
    }

    static bool shape_is_full(pugi::xml_node operation) {
        auto shape = child(operation, "ItemShape");
        return std::string_view(child(shape, "BaseShape").text().get()) != "IdOnly" ||
               child(shape, "AdditionalProperties");
    }

    TestReply find_item(pugi::xml_node operation) {
        // The schema has QueryString as an element that cannot be empty, and a server refuses such a request as a
        // whole; without the element every item of the folder is listed.
        const auto query_string = child(operation, "QueryString");
        const std::string query = query_string.text().get();
        if (query_string && query.empty())
            return fault("ErrorSchemaValidation", "The request failed schema validation.");
        auto view = child(operation, "IndexedPageItemView");
        const std::size_t max = std::stoul(view.attribute("MaxEntriesReturned").as_string("1000"));
        const std::size_t offset = std::stoul(view.attribute("Offset").as_string("0"));
        const std::string folder_id = child(child(operation, "ParentFolderIds"), "FolderId").attribute("Id").value();
        if (!folder(folder_id))
            return xml_reply(200, response("FindItem", error_message("FindItem", "ErrorFolderNotFound",
                                                                      "The specified folder could not be found.")));
        std::vector<const FakeItem*> listed;
        pugi::xml_node equal;
        for (auto c : child(operation, "Restriction").children())
            if (c.type() == pugi::node_element) {
                equal = c;
                break;
            }
        for (const auto& [id, item] : items) {
            if (item.folder_id != folder_id) continue;
            if (equal && !matches(equal, item)) continue;
            if (!query.empty() && item.subject.find(query) == std::string::npos &&
                item.mime.find(query) == std::string::npos)
                continue;
            listed.push_back(&item);
        }
        if (auto order = child(child(operation, "SortOrder"), "FieldOrder")) {
            const std::string_view by = child(order, "FieldURI").attribute("FieldURI").value();
            if (by != "item:DateTimeReceived" && by != "item:DateTimeCreated")
                violations.push_back("FindItem sorted by a field the fake does not sort by");
            const bool descending = std::string_view(order.attribute("Order").value()) == "Descending";
            const auto key = [&](const FakeItem* item) -> const std::string& {
                return by == "item:DateTimeCreated" ? item->created : item->received;
            };
            std::stable_sort(listed.begin(), listed.end(), [&](const FakeItem* a, const FakeItem* b) {
                return descending ? key(a) > key(b) : key(a) < key(b);
            });
        }
        const std::size_t end = std::min(listed.size(), offset + max);
        std::string xml;
        const bool full = shape_is_full(operation);
        for (std::size_t i = offset; i < end; ++i) xml += message_xml(*listed[i], full, false);
        const bool last = end >= listed.size();
        return xml_reply(200, response("FindItem",
                                       "<m:FindItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                                       "</m:ResponseCode><m:RootFolder IndexedPagingOffset=\"" +
                                           std::to_string(end) + "\" TotalItemsInView=\"" +
                                           std::to_string(listed.size()) + "\" IncludesLastItemInRange=\"" +
                                           (last ? "true" : "false") + "\"><t:Items>" + xml +
                                           "</t:Items></m:RootFolder></m:FindItemResponseMessage>"));
    }

    TestReply get_item(pugi::xml_node operation) {
        const bool full = shape_is_full(operation);
        const bool mime =
            std::string_view(child(child(operation, "ItemShape"), "IncludeMimeContent").text().get()) == "true";
        std::string messages;
        if (children(child(operation, "ItemIds"), "ItemId").size() > kMaxBatchItems)
            violations.push_back("GetItem of more than " + std::to_string(kMaxBatchItems) + " items");
        for (auto id : child(operation, "ItemIds").children()) {
            if (id.type() != pugi::node_element) continue;
            std::string item_id = id.attribute("Id").value();
            if (local(id.name()) == "OccurrenceItemId") {
                std::string code;
                auto made = occurrence_item(id.attribute("RecurringMasterId").value(),
                                            static_cast<unsigned>(id.attribute("InstanceIndex").as_uint()), code);
                if (!made) {
                    messages += error_message("GetItem", code, "The occurrence could not be found.", "<m:Items/>");
                    continue;
                }
                item_id = *made;
            }
            auto found = items.find(item_id);
            if (found == items.end()) {
                messages += error_message("GetItem", "ErrorItemNotFound",
                                          "The specified object was not found in the store.", "<m:Items/>");
                continue;
            }
            if (full && refused_properties.contains(found->first)) {
                messages += error_message("GetItem", "ErrorInvalidPropertyRequest",
                                          "The property request is invalid.", "<m:Items/>");
                continue;
            }
            messages += "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
                        "<m:Items>" +
                        message_xml(found->second, full, mime) + "</m:Items></m:GetItemResponseMessage>";
        }
        return xml_reply(200, response("GetItem", messages));
    }

    TestReply move_copy(pugi::xml_node operation, bool copy) {
        const std::string op = copy ? "CopyItem" : "MoveItem";
        const std::string target = child(child(operation, "ToFolderId"), "FolderId").attribute("Id").value();
        std::string messages;
        const auto ids = children(child(operation, "ItemIds"), "ItemId");
        if (ids.size() > kMaxBatchItems) violations.push_back(op + " of more than " + std::to_string(kMaxBatchItems) + " items");
        for (auto id : ids) {
            auto found = items.find(id.attribute("Id").value());
            if (auto refused = refused_items.find(id.attribute("Id").value()); refused != refused_items.end()) {
                messages += error_message(op, refused->second.first, refused->second.second);
                continue;
            }
            if (move_successes_left && *move_successes_left == 0) {
                move_successes_left.reset();
                messages += error_message(op, "ErrorServerBusy", "The server cannot service this request right now.");
                continue;
            }
            if (found == items.end() || !folder(target)) {
                messages += error_message(op, found == items.end() ? "ErrorItemNotFound" : "ErrorFolderNotFound",
                                          "The specified object was not found in the store.");
                continue;
            }
            if (move_successes_left) --*move_successes_left;
            FakeItem moved = found->second;
            moved.id = new_id("item");
            moved.change_key = "CQAAABYAAAC" + std::to_string(next_id++);
            moved.folder_id = target;
            moved.size += placed_growth;
            if (copy) moved.created = clock;
            if (!copy) {
                logs[found->second.folder_id].push_back({"Delete", found->second.id});
                items.erase(found);
            }
            logs[target].push_back({"Create", moved.id});
            last_placement_us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                               std::chrono::system_clock::now().time_since_epoch())
                                                               .count());
            const auto named = items.find(placement_answer);
            // Into another mailbox (an archive) Exchange answers the success with no new id.
            messages += "<m:" + op + "ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                        "</m:ResponseCode>" +
                        (other_mailboxes.contains(target) ? std::string("<m:Items/>")
                                                          : "<m:Items><t:Message>" +
                                                                item_id_xml(named == items.end() ? moved : named->second) +
                                                                "</t:Message></m:Items>") +
                        "</m:" + op + "ResponseMessage>";
            items.emplace(moved.id, std::move(moved));
        }
        return xml_reply(200, response(op, messages));
    }

    TestReply sync_folder_items(pugi::xml_node operation) {
        const std::string folder_id = child(child(operation, "SyncFolderId"), "FolderId").attribute("Id").value();
        const std::size_t max = std::stoul(child(operation, "MaxChangesReturned").text().as_string("0"));
        if (max < 1 || max > 512) violations.push_back("MaxChangesReturned out of range");
        if (!folder(folder_id))
            return xml_reply(200, response("SyncFolderItems",
                                           error_message("SyncFolderItems", "ErrorFolderNotFound",
                                                         "The specified folder could not be found in the store.")));
        std::size_t position = 0;
        if (auto state = child(operation, "SyncState")) {
            auto read = read_sync_state(folder_id, state.text().get());
            if (!read)
                return xml_reply(
                    200, response("SyncFolderItems",
                                  error_message("SyncFolderItems", "ErrorInvalidSyncStateData",
                                                "Synchronization state data is corrupt or otherwise invalid.",
                                                "<m:SyncState/><m:IncludesLastItemInRange>true"
                                                "</m:IncludesLastItemInRange>")));
            position = *read;
        }
        const bool full = shape_is_full(operation);
        const auto& log = logs[folder_id];
        const std::size_t end = std::min(log.size(), position + max);
        std::string changes;
        for (std::size_t i = position; i < end; ++i) {
            const auto& change = log[i];
            auto found = items.find(change.item_id);
            FakeItem gone{change.item_id, "CQAAAA==", folder_id, {}, {}, 0, false, {}};
            const FakeItem& item = found != items.end() ? found->second : gone;
            if (change.kind == "Delete") {
                changes += "<t:Delete>" + item_id_xml(item) + "</t:Delete>";
            } else if (change.kind == "ReadFlagChange") {
                changes += "<t:ReadFlagChange>" + item_id_xml(item) + "<t:IsRead>" +
                           (item.is_read ? "true" : "false") + "</t:IsRead></t:ReadFlagChange>";
            } else {
                changes += "<t:" + change.kind + ">" + message_xml(item, full, false) + "</t:" + change.kind + ">";
            }
        }
        const bool last = end >= log.size();
        return xml_reply(200, response("SyncFolderItems",
                                       "<m:SyncFolderItemsResponseMessage ResponseClass=\"Success\"><m:ResponseCode>"
                                       "NoError</m:ResponseCode><m:SyncState>" +
                                           sync_state(folder_id, end) + "</m:SyncState><m:IncludesLastItemInRange>" +
                                           (last ? "true" : "false") + "</m:IncludesLastItemInRange><m:Changes>" +
                                           changes + "</m:Changes></m:SyncFolderItemsResponseMessage>"));
    }

    TestReply update_item(pugi::xml_node operation) {
        if (std::string_view(operation.attribute("ConflictResolution").value()) != "NeverOverwrite")
            violations.push_back("UpdateItem that may overwrite");
        std::string messages;
        for (auto change : children(child(operation, "ItemChanges"), "ItemChange")) {
            auto id = child(change, "ItemId");
            auto found = items.find(id.attribute("Id").value());
            if (found == items.end()) {
                messages += error_message("UpdateItem", "ErrorItemNotFound",
                                          "The specified object was not found in the store.");
                continue;
            }
            if (found->second.change_key != id.attribute("ChangeKey").value()) {
                messages += error_message("UpdateItem", "ErrorIrresolvableConflict",
                                          "The send or update operation could not be performed because the change "
                                          "key passed in the request does not match the current change key for the "
                                          "item.");
                continue;
            }
            const std::string item_id = found->first;
            auto occurrence = occurrence_ids.find(item_id);
            FakeAppointment* appointment = nullptr;
            if (auto master = appointments.find(item_id); master != appointments.end()) appointment = &master->second;
            FakeOccurrenceChange* changed = nullptr;
            std::string logged = item_id;
            if (occurrence != occurrence_ids.end()) {
                auto& master = appointments.at(occurrence->second.first);
                const unsigned index = occurrence->second.second;
                if (!master.modified.contains(index)) {
                    const auto start = instances(master, index).at(index - 1);
                    const auto length = *read_time(master.end) - *read_time(master.start);
                    master.modified[index] = {master.subject, write_time(start), write_time(start + length)};
                }
                changed = &master.modified[index];
                logged = occurrence->second.first;
            }
            if (appointment || changed) {
                const std::string invitations = operation.attribute("SendMeetingInvitationsOrCancellations").value();
                if (invitations.empty())
                    violations.push_back("UpdateItem of a calendar item without SendMeetingInvitationsOrCancellations");
            }
            for (auto update : child(change, "Updates").children()) {
                const std::string uri = child(update, "FieldURI").attribute("FieldURI").value();
                pugi::xml_node calendar_item = child(update, "CalendarItem");
                if (changed) {
                    FakeAppointment scratch{.subject = changed->subject, .start = changed->start, .end = changed->end};
                    if (calendar_item) read_calendar(calendar_item, scratch);
                    if (uri == "calendar:Recurrence") violations.push_back("recurrence set on an occurrence");
                    *changed = {scratch.subject, scratch.start, scratch.end};
                } else if (appointment) {
                    if (local(update.name()) == "DeleteItemField" && uri == "calendar:Recurrence") {
                        appointment->pattern.clear();
                        appointment->deleted.clear();
                        appointment->modified.clear();
                    } else if (calendar_item) {
                        read_calendar(calendar_item, *appointment);
                        read_message(calendar_item, found->second);
                    }
                } else if (!found->second.kind.empty()) {
                    apply_typed_update(update, found->second);
                } else {
                    apply_update(update, found->second);
                }
            }
            if (appointment) {
                send_meeting_message(operation.attribute("SendMeetingInvitationsOrCancellations").value(), "update",
                                     *appointment);
            }
            found->second.change_key = "CQAAABYAAAC" + std::to_string(next_id++);
            if (changed) items.at(logged).change_key = "DwAAABYAAAC" + std::to_string(next_id++);
            logs[found->second.folder_id].push_back({"Update", logged});
            messages += "<m:UpdateItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                        "</m:ResponseCode><m:Items><t:Message>" +
                        item_id_xml(found->second) +
                        "</t:Message></m:Items><m:ConflictResults><t:Count>0</t:Count></m:ConflictResults>"
                        "</m:UpdateItemResponseMessage>";
        }
        return xml_reply(200, response("UpdateItem", messages));
    }

    TestReply delete_item(pugi::xml_node operation) {
        std::string messages;
        const std::string type = operation.attribute("DeleteType").value();
        for (auto id : children(child(operation, "ItemIds"), "ItemId")) {
            auto found = items.find(id.attribute("Id").value());
            if (found == items.end()) {
                messages += error_message("DeleteItem", "ErrorItemNotFound",
                                          "The specified object was not found in the store.");
                continue;
            }
            if (found->second.kind == "Task" && std::string_view(operation.attribute("AffectedTaskOccurrences")
                                                                      .value()) != "AllOccurrences") {
                messages += error_message("DeleteItem", "ErrorInvalidRequest",
                                          "AffectedTaskOccurrences is required for task items.");
                continue;
            }
            if (auto occurrence = occurrence_ids.find(found->first); occurrence != occurrence_ids.end()) {
                // Deleting an occurrence removes it from its series; the master changes.
                const std::string master = occurrence->second.first;
                appointments.at(master).deleted.insert(occurrence->second.second);
                appointments.at(master).modified.erase(occurrence->second.second);
                items.at(master).change_key = "DwAAABYAAAC" + std::to_string(next_id++);
                logs[items.at(master).folder_id].push_back({"Update", master});
                occurrence_ids.erase(occurrence);
                items.erase(found);
                messages += "<m:DeleteItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                            "</m:ResponseCode></m:DeleteItemResponseMessage>";
                continue;
            }
            logs[found->second.folder_id].push_back({"Delete", found->first});
            if (auto appointment = appointments.find(found->first); appointment != appointments.end())
                send_meeting_message(operation.attribute("SendMeetingCancellations").value(), "cancellation",
                                     appointment->second);
            if (type == "MoveToDeletedItems") {
                FakeItem moved = found->second;
                for (const auto& f : folders)
                    if (f.distinguished == "deleteditems") moved.folder_id = f.id;
                moved.id = new_id("item");
                logs[moved.folder_id].push_back({"Create", moved.id});
                if (auto appointment = appointments.find(found->first); appointment != appointments.end()) {
                    appointments.emplace(moved.id, std::move(appointment->second));
                    calendar_items.insert(moved.id);
                }
                items.emplace(moved.id, moved);
            }
            appointments.erase(found->first);
            items.erase(found);
            last_removal_us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                             std::chrono::system_clock::now().time_since_epoch())
                                                             .count());
            messages += "<m:DeleteItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                        "</m:ResponseCode></m:DeleteItemResponseMessage>";
        }
        return xml_reply(200, response("DeleteItem", messages));
    }

    TestReply create_item(pugi::xml_node operation) {
        const std::string disposition = operation.attribute("MessageDisposition").value();
        std::string target = child(child(operation, "SavedItemFolderId"), "FolderId").attribute("Id").value();
        if (auto named = child(child(operation, "SavedItemFolderId"), "DistinguishedFolderId"))
            target = folder_of(named);
        std::string messages;
        for (auto reply : child(operation, "Items").children()) {
            const std::string kind = local(reply.name());
            if (kind != "AcceptItem" && kind != "TentativelyAcceptItem" && kind != "DeclineItem") continue;
            if (disposition != "SendAndSaveCopy" && disposition != "SendOnly")
                violations.push_back("meeting response that is not sent");
            auto reference = child(reply, "ReferenceItemId");
            auto found = items.find(reference.attribute("Id").value());
            if (found == items.end() || !calendar_items.contains(found->first)) {
                messages += error_message("CreateItem", "ErrorItemNotFound",
                                          "The specified object was not found in the store.");
                continue;
            }
            if (found->second.change_key != reference.attribute("ChangeKey").value()) {
                messages += error_message("CreateItem", "ErrorIrresolvableConflict",
                                          "The change key passed in the request does not match the current change "
                                          "key for the item.");
                continue;
            }
            meeting_responses.emplace_back(kind, child(reply, "Body").text().get());
            messages += "<m:CreateItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                        "</m:ResponseCode><m:Items/></m:CreateItemResponseMessage>";
        }
        for (auto calendar_item : children(child(operation, "Items"), "CalendarItem")) {
            const std::string invitations = operation.attribute("SendMeetingInvitations").value();
            if (invitations != "SendToNone" && invitations != "SendOnlyToAll" && invitations != "SendToAllAndSaveCopy") {
                messages += error_message("CreateItem", "ErrorSendMeetingInvitationsRequired",
                                          "SendMeetingInvitations attribute is required for calendar items.");
                continue;
            }
            if (!folder(target)) {
                messages += error_message("CreateItem", "ErrorFolderNotFound",
                                          "The specified folder could not be found in the store.");
                continue;
            }
            FakeItem item;
            item.id = new_id("item");
            item.change_key = "DwAAABYAAAC" + std::to_string(next_id++);
            item.folder_id = target;
            read_message(calendar_item, item);
            FakeAppointment appointment;
            read_calendar(calendar_item, appointment);
            if (appointment.start.empty() || appointment.end.empty())
                violations.push_back("CalendarItem created without Start and End");
            item.subject = appointment.subject;
            send_meeting_message(invitations, "request", appointment);
            logs[target].push_back({"Create", item.id});
            messages += "<m:CreateItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                        "</m:ResponseCode><m:Items><t:CalendarItem>" +
                        item_id_xml(item) + "</t:CalendarItem></m:Items></m:CreateItemResponseMessage>";
            calendar_items.insert(item.id);
            appointments.emplace(item.id, std::move(appointment));
            items.emplace(item.id, std::move(item));
        }
        for (const std::string kind : {"Contact", "Task"}) {
            for (auto element : children(child(operation, "Items"), kind)) {
                if (!folder(target)) {
                    messages += error_message("CreateItem", "ErrorFolderNotFound",
                                              "The specified folder could not be found in the store.");
                    continue;
                }
                FakeItem item;
                item.id = new_id("item");
                item.change_key = "EQAAABYAAAC" + std::to_string(next_id++);
                item.folder_id = target;
                item.kind = kind;
                item.mime.clear();
                read_message(element, item);
                read_typed(element, item);
                logs[target].push_back({"Create", item.id});
                messages += "<m:CreateItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                            "</m:ResponseCode><m:Items><t:" + kind + ">" +
                            item_id_xml(item) + "</t:" + kind + "></m:Items></m:CreateItemResponseMessage>";
                items.emplace(item.id, std::move(item));
            }
        }
        for (auto message : children(child(operation, "Items"), "Message")) {
            FakeItem item;
            item.id = new_id("item");
            item.change_key = "CQAAABYAAAC" + std::to_string(next_id++);
            read_message(message, item);
            if (disposition == "SaveOnly") {
                if (!folder(target)) {
                    messages += error_message("CreateItem", "ErrorFolderNotFound",
                                              "The specified folder could not be found in the store.");
                    continue;
                }
                if (target == folder_of("drafts")) item.is_draft = true;
                item.folder_id = target;
                logs[target].push_back({"Create", item.id});
                messages += "<m:CreateItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                            "</m:ResponseCode><m:Items><t:Message>" +
                            item_id_xml(item) + "</t:Message></m:Items></m:CreateItemResponseMessage>";
                items.emplace(item.id, std::move(item));
                continue;
            }
            FakeSent record{item.mime, {}};
            for (auto box : children(child(message, "BccRecipients"), "Mailbox"))
                record.bcc.push_back(child(box, "EmailAddress").text().get());
            sent.push_back(std::move(record));
            if (disposition == "SendAndSaveCopy") {
                item.folder_id = target.empty() ? folder_of("sentitems") : target;
                item.is_read = true;
                logs[item.folder_id].push_back({"Create", item.id});
                items.emplace(item.id, std::move(item));
            } else if (disposition != "SendOnly") {
                violations.push_back("CreateItem with an unknown MessageDisposition");
            }
            // A sent message's response names no item.
            messages += "<m:CreateItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                        "</m:ResponseCode><m:Items/></m:CreateItemResponseMessage>";
        }
        return xml_reply(200, response("CreateItem", messages));
    }

    TestReply create_folder(pugi::xml_node operation) {
        auto parent = child(operation, "ParentFolderId");
        std::string parent_id = child(parent, "FolderId").attribute("Id").value();
        if (auto named = child(parent, "DistinguishedFolderId")) parent_id = folder_of(named);
        if (!folder(parent_id))
            return xml_reply(200, response("CreateFolder", error_message("CreateFolder", "ErrorParentFolderNotFound",
                                                                         "The parent folder could not be found.")));
        const std::string name = child(child(child(operation, "Folders"), "Folder"), "DisplayName").text().get();
        for (const auto& f : folders)
            if (f.parent_id == parent_id && f.name == name)
                return xml_reply(200, response("CreateFolder",
                                               error_message("CreateFolder", "ErrorFolderExists",
                                                             "A folder with the specified name already exists.")));
        FakeFolder created{new_id("folder"), parent_id, name, "IPF.Note", "Folder", {}};
        folders.push_back(created);
        return xml_reply(200, response("CreateFolder",
                                       "<m:CreateFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>"
                                       "NoError</m:ResponseCode><m:Folders><t:Folder><t:FolderId Id=\"" +
                                           escape(created.id) +
                                           "\" ChangeKey=\"AQAAABYAAAA\"/></t:Folder></m:Folders>"
                                           "</m:CreateFolderResponseMessage>"));
    }

    TestReply update_folder(pugi::xml_node operation) {
        auto change = child(child(operation, "FolderChanges"), "FolderChange");
        auto id = child(change, "FolderId");
        for (auto& f : folders) {
            if (f.id != id.attribute("Id").value()) continue;
            if (std::string_view(id.attribute("ChangeKey").value()) != "AQAAABYAAAA")
                return xml_reply(200, response("UpdateFolder",
                                               error_message("UpdateFolder", "ErrorIrresolvableConflict",
                                                             "The change key does not match the current one.")));
            f.name = child(child(child(child(change, "Updates"), "SetFolderField"), "Folder"), "DisplayName")
                         .text()
                         .get();
            return xml_reply(200, response("UpdateFolder",
                                           "<m:UpdateFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>"
                                           "NoError</m:ResponseCode><m:Folders><t:Folder><t:FolderId Id=\"" +
                                               escape(f.id) +
                                               "\" ChangeKey=\"AQAAABYAAAA\"/></t:Folder></m:Folders>"
                                               "</m:UpdateFolderResponseMessage>"));
        }
        return xml_reply(200, response("UpdateFolder", error_message("UpdateFolder", "ErrorFolderNotFound",
                                                                     "The specified folder could not be found.")));
    }

    // The folder and every folder below it, the folder first.
    std::vector<std::string> subtree(const std::string& id) const {
        std::vector<std::string> out{id};
        for (std::size_t at = 0; at < out.size(); ++at)
            for (const auto& f : folders)
                if (f.parent_id == out[at] && std::find(out.begin(), out.end(), f.id) == out.end())
                    out.push_back(f.id);
        return out;
    }

    void erase_folders(const std::vector<std::string>& ids) {
        const std::set<std::string> gone(ids.begin(), ids.end());
        for (auto it = items.begin(); it != items.end();)
            it = gone.contains(it->second.folder_id) ? items.erase(it) : std::next(it);
        std::erase_if(folders, [&](const FakeFolder& f) { return gone.contains(f.id); });
    }

    TestReply delete_folder(pugi::xml_node operation) {
        const std::string type = operation.attribute("DeleteType").value();
        if (type != "HardDelete" && type != "SoftDelete" && type != "MoveToDeletedItems")
            return fault("ErrorSchemaValidation", "The request failed schema validation.");
        std::string messages;
        for (auto id : children(child(operation, "FolderIds"), "FolderId")) {
            const FakeFolder* found = folder(id.attribute("Id").value());
            if (!found) {
                messages += error_message("DeleteFolder", "ErrorFolderNotFound",
                                          "The specified folder could not be found in the store.");
                continue;
            }
            if (!found->distinguished.empty()) {
                messages += error_message("DeleteFolder", "ErrorDeleteDistinguishedFolder",
                                          "Distinguished folders cannot be deleted.");
                continue;
            }
            if (!found->can_delete) {
                messages += error_message("DeleteFolder", "ErrorAccessDenied", "Access is denied.");
                continue;
            }
            const std::string folder_id = found->id;
            if (type == "MoveToDeletedItems") {
                const std::string trash = folder_of("deleteditems");
                for (auto& f : folders)
                    if (f.id == folder_id) f.parent_id = trash;
            } else {
                erase_folders(subtree(folder_id));
            }
            messages += "<m:DeleteFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                        "</m:ResponseCode></m:DeleteFolderResponseMessage>";
        }
        return xml_reply(200, response("DeleteFolder", messages));
    }

    TestReply empty_folder(pugi::xml_node operation) {
        const std::string type = operation.attribute("DeleteType").value();
        const std::string with_subfolders = operation.attribute("DeleteSubFolders").value();
        if ((type != "HardDelete" && type != "SoftDelete" && type != "MoveToDeletedItems") ||
            (with_subfolders != "true" && with_subfolders != "false"))
            return fault("ErrorSchemaValidation", "The request failed schema validation.");
        std::string messages;
        for (auto id : children(child(operation, "FolderIds"), "FolderId")) {
            const FakeFolder* found = folder(id.attribute("Id").value());
            if (!found) {
                messages += error_message("EmptyFolder", "ErrorFolderNotFound",
                                          "The specified folder could not be found in the store.");
                continue;
            }
            const std::string folder_id = found->id;
            for (auto it = items.begin(); it != items.end();) {
                if (it->second.folder_id != folder_id) {
                    ++it;
                    continue;
                }
                logs[folder_id].push_back({"Delete", it->first});
                it = items.erase(it);
            }
            if (with_subfolders == "true") {
                auto below = subtree(folder_id);
                below.erase(below.begin());
                erase_folders(below);
            }
            messages += "<m:EmptyFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                        "</m:ResponseCode></m:EmptyFolderResponseMessage>";
        }
        return xml_reply(200, response("EmptyFolder", messages));
    }

    TestReply send_item(pugi::xml_node operation) {
        const bool save = std::string_view(operation.attribute("SaveItemToFolder").value()) == "true";
        std::string target = folder_of("sentitems");
        if (auto named = child(child(operation, "SavedItemFolderId"), "DistinguishedFolderId"))
            target = folder_of(named);
        std::string messages;
        for (auto id : children(child(operation, "ItemIds"), "ItemId")) {
            auto found = items.find(id.attribute("Id").value());
            if (found == items.end()) {
                messages += error_message("SendItem", "ErrorItemNotFound",
                                          "The specified object was not found in the store.");
                continue;
            }
            if (found->second.change_key != id.attribute("ChangeKey").value()) {
                messages += error_message("SendItem", "ErrorIrresolvableConflict",
                                          "The change key passed in the request does not match the current change "
                                          "key for the item.");
                continue;
            }
            FakeSent record{found->second.mime, {}};
            sent.push_back(std::move(record));
            logs[found->second.folder_id].push_back({"Delete", found->first});
            FakeItem moved = found->second;
            items.erase(found);
            if (save) {
                moved.id = new_id("item");
                moved.folder_id = target;
                moved.is_draft = false;
                moved.is_read = true;
                moved.properties.clear();
                logs[target].push_back({"Create", moved.id});
                items.emplace(moved.id, std::move(moved));
            }
            messages += "<m:SendItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                        "</m:ResponseCode></m:SendItemResponseMessage>";
        }
        return xml_reply(200, response("SendItem", messages));
    }

    TestReply get_oof() {
        std::string duration;
        if (oof.contains("StartTime"))
            duration = "<Duration><StartTime>" + oof["StartTime"] + "</StartTime><EndTime>" + oof["EndTime"] +
                       "</EndTime></Duration>";
        return xml_reply(
            200, "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"" + std::string(kSoap) +
                     "\"><s:Body><GetUserOofSettingsResponse xmlns=\"" + std::string(kMessages) +
                     "\"><ResponseMessage ResponseClass=\"Success\"><ResponseCode>NoError</ResponseCode>"
                     "</ResponseMessage><OofSettings xmlns=\"" + std::string(kTypes) + "\"><OofState>" +
                     oof["OofState"] + "</OofState><ExternalAudience>All</ExternalAudience>" + duration +
                     "<InternalReply><Message>" + escape(oof["Reply"]) + "</Message></InternalReply><ExternalReply>"
                     "<Message>" + escape(oof["Reply"]) + "</Message></ExternalReply></OofSettings>"
                     "<AllowExternalOof xmlns=\"" + std::string(kMessages) + "\">All</AllowExternalOof>"
                     "</GetUserOofSettingsResponse></s:Body></s:Envelope>");
    }

    TestReply set_oof(pugi::xml_node operation) {
        auto settings = child(operation, "UserOofSettings");
        const std::string state = child(settings, "OofState").text().get();
        if (state != "Enabled" && state != "Disabled" && state != "Scheduled")
            return fault("ErrorSchemaValidation", "The request failed schema validation.");
        if (state == "Scheduled" && !child(settings, "Duration"))
            violations.push_back("Scheduled automatic replies without a Duration");
        oof.clear();
        oof["OofState"] = state;
        oof["Reply"] = child(child(settings, "InternalReply"), "Message").text().get();
        if (auto duration = child(settings, "Duration")) {
            oof["StartTime"] = child(duration, "StartTime").text().get();
            oof["EndTime"] = child(duration, "EndTime").text().get();
        }
        return xml_reply(
            200, "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"" + std::string(kSoap) +
                     "\"><s:Body><SetUserOofSettingsResponse xmlns=\"" + std::string(kMessages) +
                     "\"><ResponseMessage ResponseClass=\"Success\"><ResponseCode>NoError</ResponseCode>"
                     "</ResponseMessage></SetUserOofSettingsResponse></s:Body></s:Envelope>");
    }

    TestReply get_user_availability(pugi::xml_node operation) {
        if (!child(operation, "TimeZone")) violations.push_back("GetUserAvailabilityRequest without TimeZone");
        auto options = child(operation, "FreeBusyViewOptions");
        auto window = child(options, "TimeWindow");
        if (!window || !child(window, "StartTime") || !child(window, "EndTime"))
            return fault("ErrorSchemaValidation", "The request failed schema validation.");
        const auto boxes = children(child(operation, "MailboxDataArray"), "MailboxData");
        if (boxes.empty() || boxes.size() > 100)
            return xml_reply(200, envelope("<m:GetUserAvailabilityResponse xmlns:m=\"" + std::string(kMessages) +
                                           "\"><m:FreeBusyResponseArray/></m:GetUserAvailabilityResponse>"));
        availability_batches.push_back(boxes.size());
        std::string responses;
        for (auto box : boxes) {
            const std::string address = child(child(box, "Email"), "Address").text().get();
            if (!address.ends_with("@contoso.example")) {
                responses += "<m:FreeBusyResponse><m:ResponseMessage ResponseClass=\"Error\"><m:MessageText>No "
                             "mailbox with such guid.</m:MessageText><m:ResponseCode>ErrorMailRecipientNotFound"
                             "</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey></m:ResponseMessage>"
                             "<m:FreeBusyView><t:FreeBusyViewType>None</t:FreeBusyViewType></m:FreeBusyView>"
                             "</m:FreeBusyResponse>";
                continue;
            }
            std::string events;
            for (const auto& busy : availability[address])
                events += "<t:CalendarEvent><t:StartTime>" + busy.start + "</t:StartTime><t:EndTime>" + busy.end +
                          "</t:EndTime><t:BusyType>" + busy.type + "</t:BusyType></t:CalendarEvent>";
            responses += "<m:FreeBusyResponse><m:ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                         "</m:ResponseCode></m:ResponseMessage><m:FreeBusyView><t:FreeBusyViewType>Detailed"
                         "</t:FreeBusyViewType><t:CalendarEventArray>" + events +
                         "</t:CalendarEventArray></m:FreeBusyView></m:FreeBusyResponse>";
        }
        return xml_reply(200, envelope("<m:GetUserAvailabilityResponse xmlns:m=\"" + std::string(kMessages) +
                                       "\" xmlns:t=\"" + std::string(kTypes) + "\"><m:FreeBusyResponseArray>" +
                                       responses + "</m:FreeBusyResponseArray></m:GetUserAvailabilityResponse>"));
    }

    TestReply resolve_names(pugi::xml_node operation) {
        if (std::string_view(operation.attribute("ReturnFullContactData").value()) != "true")
            violations.push_back("ResolveNames without ReturnFullContactData");
        const std::string query = child(operation, "UnresolvedEntry").text().get();
        resolve_queries.push_back(query);
        if (query.empty())
            return xml_reply(200, response("ResolveNames", error_message("ResolveNames", "ErrorNameResolutionNoResults",
                                                                          "No results were found.")));
        std::string resolutions;
        std::size_t found = 0;
        for (const auto& entry : directory) {
            if (upper(entry.name).find(upper(query)) == std::string::npos &&
                upper(entry.email).find(upper(query)) == std::string::npos)
                continue;
            ++found;
            resolutions += "<t:Resolution>";
            if (!entry.email.empty())
                resolutions += "<t:Mailbox><t:Name>" + escape(entry.name) + "</t:Name><t:EmailAddress>" +
                               escape(entry.email) + "</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType>"
                               "<t:MailboxType>Mailbox</t:MailboxType></t:Mailbox>";
            if (!entry.company && entry.phones.empty()) {
                resolutions += "</t:Resolution>";
                continue;
            }
            resolutions += "<t:Contact><t:DisplayName>" + escape(entry.name) + "</t:DisplayName>";
            if (entry.company) resolutions += "<t:CompanyName>" + escape(*entry.company) + "</t:CompanyName>";
            if (!entry.phones.empty()) {
                static const std::array<std::string, 3> kKeys{"BusinessPhone", "MobilePhone", "HomePhone"};
                resolutions += "<t:PhoneNumbers>";
                for (std::size_t i = 0; i < entry.phones.size() && i < kKeys.size(); ++i)
                    resolutions += "<t:Entry Key=\"" + kKeys[i] + "\">" + escape(entry.phones[i]) + "</t:Entry>";
                resolutions += "</t:PhoneNumbers>";
            }
            resolutions += "</t:Contact></t:Resolution>";
        }
        if (found == 0)
            return xml_reply(200, response("ResolveNames", error_message("ResolveNames", "ErrorNameResolutionNoResults",
                                                                          "No results were found.")));
        const bool several = found > 1;
        return xml_reply(
            200, response("ResolveNames",
                          std::string("<m:ResolveNamesResponseMessage ResponseClass=\"") +
                              (several ? "Warning" : "Success") + "\">" +
                              (several ? "<m:MessageText>Multiple results were found.</m:MessageText>" : "") +
                              "<m:ResponseCode>" + (several ? "ErrorNameResolutionMultipleResults" : "NoError") +
                              "</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey>"
                              "<m:ResolutionSet TotalItemsInView=\"" + std::to_string(found) +
                              "\" IncludesLastItemInRange=\"true\">" + resolutions +
                              "</m:ResolutionSet></m:ResolveNamesResponseMessage>"));
    }

    // ---- Streaming notifications.

    static constexpr std::chrono::seconds kStreamingHeartbeat{5};
    static constexpr std::array<std::string_view, 7> kEventTypes{"CopiedEvent",         "CreatedEvent", "DeletedEvent",
                                                                 "ModifiedEvent",       "MovedEvent",   "NewMailEvent",
                                                                 "FreeBusyChangedEvent"};

    TestReply subscribe(pugi::xml_node operation, std::string_view version) {
        auto request = child(operation, "StreamingSubscriptionRequest");
        if (!request)
            return xml_reply(200, response("Subscribe", error_message("Subscribe", "ErrorInvalidSubscriptionRequest",
                                                                      "Only streaming subscriptions are offered.")));
        if (version.starts_with("Exchange2007") || version == "Exchange2010")
            violations.push_back("streaming subscription below Exchange2010_SP1");
        Subscription subscription;
        const bool all = std::string_view(request.attribute("SubscribeToAllFolders").value()) == "true";
        auto ids = child(request, "FolderIds");
        if (all == static_cast<bool>(ids))
            return xml_reply(200, response("Subscribe", error_message("Subscribe", "ErrorInvalidSubscriptionRequest",
                                                                      "The subscription request is invalid.")));
        for (auto id : ids.children()) {
            if (id.type() != pugi::node_element) continue;
            const std::string kind = local(id.name());
            std::string found;
            if (kind == "DistinguishedFolderId")
                found = folder_of(id);
            else if (kind == "FolderId" && folder(id.attribute("Id").value()))
                found = id.attribute("Id").value();
            if (found.empty())
                return xml_reply(200, response("Subscribe", error_message("Subscribe", "ErrorFolderNotFound",
                                                                          "The specified folder could not be found "
                                                                          "in the store.")));
            subscription.folders.insert(found);
        }
        if (!all && subscription.folders.empty())
            return fault("ErrorSchemaValidation", "The request failed schema validation.");
        for (auto type : children(child(request, "EventTypes"), "EventType")) {
            const std::string name = type.text().get();
            if (std::ranges::find(kEventTypes, name) == kEventTypes.end())
                return fault("ErrorSchemaValidation", "The request failed schema validation.");
            subscription.event_types.insert(name);
        }
        if (subscription.event_types.empty())
            return fault("ErrorSchemaValidation", "The request failed schema validation.");
        for (const auto& [folder_id, log] : logs) subscription.told[folder_id] = log.size();
        const std::string id = new_id("subscription");
        subscriptions.emplace(id, std::move(subscription));
        return xml_reply(200, response("Subscribe",
                                       "<m:SubscribeResponseMessage ResponseClass=\"Success\">"
                                       "<m:ResponseCode>NoError</m:ResponseCode><m:SubscriptionId>" +
                                           escape(id) + "</m:SubscriptionId></m:SubscribeResponseMessage>"));
    }

    static std::string streaming_message(std::string_view content) {
        return response("GetStreamingEvents",
                        "<m:GetStreamingEventsResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                        "</m:ResponseCode>" +
                            std::string(content) + "</m:GetStreamingEventsResponseMessage>");
    }

    // The events of the subscription's folders since it last reported, as one Notification; empty when none.
    std::string notification(const std::string& id) {
        auto found = subscriptions.find(id);
        if (found == subscriptions.end()) return {};
        Subscription& subscription = found->second;
        std::string events;
        auto event = [&](std::string_view type, const std::string& item, const std::string& folder_id) {
            if (!subscription.event_types.contains(std::string(type))) return;
            events += "<t:" + std::string(type) + "><t:TimeStamp>2024-05-01T08:00:00Z</t:TimeStamp><t:ItemId Id=\"" +
                      escape(item) + "\"/><t:ParentFolderId Id=\"" + escape(folder_id) +
                      "\"/></t:" + std::string(type) + ">";
        };
        for (const auto& [folder_id, log] : logs) {
            if (!subscription.folders.empty() && !subscription.folders.contains(folder_id)) continue;
            std::size_t& told = subscription.told[folder_id];
            const FakeFolder* holder = folder(folder_id);
            for (; told < log.size(); ++told) {
                const Change& change = log[told];
                if (change.kind == "Create") {
                    if (holder && holder->folder_class == "IPF.Note") event("NewMailEvent", change.item_id, folder_id);
                    event("CreatedEvent", change.item_id, folder_id);
                } else if (change.kind == "Delete") {
                    event("DeletedEvent", change.item_id, folder_id);
                } else {
                    event("ModifiedEvent", change.item_id, folder_id);
                }
            }
        }
        if (events.empty()) return {};
        return "<m:Notifications><m:Notification><t:SubscriptionId>" + escape(id) + "</t:SubscriptionId>" + events +
               "</m:Notification></m:Notifications>";
    }

    // The answer stays open: an envelope whenever a subscription has something to report, until the connection
    // time-out passes, then one saying it closed.
    TestReply get_streaming_events(pugi::xml_node operation) {
        std::vector<std::string> ids;
        for (auto id : children(child(operation, "SubscriptionIds"), "SubscriptionId")) ids.push_back(id.text().get());
        const std::string timeout_text = child(operation, "ConnectionTimeout").text().get();
        int minutes = 0;
        if (ids.empty() || std::sscanf(timeout_text.c_str(), "%d", &minutes) != 1 || minutes < 1 || minutes > 30)
            return fault("ErrorSchemaValidation", "The request failed schema validation.");
        for (const auto& id : ids)
            if (!subscriptions.contains(id))
                return xml_reply(
                    200, response("GetStreamingEvents", error_message("GetStreamingEvents", "ErrorInvalidSubscription",
                                                                      "The subscription is invalid.")));
        TestReply reply = xml_reply(200, streaming_message("<m:ConnectionStatus>OK</m:ConnectionStatus>"));
        const auto deadline = std::chrono::steady_clock::now() + minutes * streaming_minute;
        auto closed = std::make_shared<bool>(false);
        auto last_sent = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        std::map<std::string, std::uint64_t> serving;
        for (const auto& id : ids) serving[id] = ++subscriptions[id].serving;
        reply.more = [this, ids, deadline, closed, last_sent, serving](std::string& piece) {
            if (*closed) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard lock(mutex);
            for (const auto& [id, request] : serving) {
                const auto found = subscriptions.find(id);
                if (found == subscriptions.end() || found->second.serving != request) return false;
            }
            if (silent_streams) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                piece = streaming_message("<m:ConnectionStatus>Closed</m:ConnectionStatus>");
                *closed = true;
                return true;
            }
            std::string notifications;
            for (const auto& id : ids) notifications += notification(id);
            if (!notifications.empty()) {
                piece = streaming_message(notifications);
            } else if (now - *last_sent >= kStreamingHeartbeat) {
                // A quiet stream still says it is open now and then (which also finds a client that has gone).
                piece = streaming_message("<m:ConnectionStatus>OK</m:ConnectionStatus>");
            } else {
                return true;
            }
            *last_sent = now;
            return true;
        };
        return reply;
    }

    TestReply handle(const TestRequest& request) {
        std::lock_guard lock(mutex);
        if (request.path() != "/EWS/Exchange.asmx" || (request.method != "POST" && request.method != "GET")) {
            TestReply reply;
            reply.status = 404;
            return reply;
        }
        // A GET of the endpoint, as a browser or an autodiscovery probe sends it, meets the same sign-in as a request
        // (an anonymous one gets the challenge); signed in, there is nothing to GET.
        if (request.method == "GET") {
            if (auto refused = authenticate(request)) return *refused;
            TestReply reply;
            reply.status = 405;
            reply.headers = {{"Allow", "POST"}};
            return reply;
        }
        if (auto refused = authenticate(request)) return *refused;
        const auto type = request.header("content-type");
        if (!type || !type->starts_with("text/xml")) violations.push_back("request without text/xml content type");
        if (!queued.empty()) {
            ++operations["(queued)"];
            TestReply reply = std::move(queued.front());
            queued.erase(queued.begin());
            return reply;
        }
        if (oversized) {
            TestReply reply = xml_reply(200, std::string(*oversized, ' '));
            oversized.reset();
            return reply;
        }
        pugi::xml_document document;
        if (!document.load_buffer(request.body.data(), request.body.size()))
            return fault("ErrorSchemaValidation", "The request failed schema validation.");
        auto root = document.document_element();
        if (local(root.name()) != "Envelope" || namespace_of(root) != kSoap)
            return fault("ErrorSchemaValidation", "The request failed schema validation.");
        auto header = child(root, "Header");
        auto version = child(header, "RequestServerVersion");
        if (!version || namespace_of(version) != kTypes || std::string_view(version.attribute("Version").value()).empty())
            violations.push_back("request without RequestServerVersion");
        pugi::xml_node operation;
        for (auto c : child(root, "Body").children())
            if (c.type() == pugi::node_element) {
                operation = c;
                break;
            }
        if (!operation || namespace_of(operation) != kMessages)
            return fault("ErrorSchemaValidation", "The request failed schema validation.");
        const std::string name = local(operation.name());
        ++operations[name];
        if (recording) received.push_back({name, request.body});
        if (busy_left > 0) {
            --busy_left;
            return fault("ErrorServerBusy", "The server cannot service this request right now. Try again later.",
                         "<e:MessageXml xmlns:e=\"" + std::string(kErrors) + "\"><t:Value xmlns:t=\"" +
                             std::string(kTypes) + "\" Name=\"BackOffMilliseconds\">" + std::to_string(back_off_ms) +
                             "</t:Value></e:MessageXml>");
        }
        if (name == "GetFolder") return get_folder(operation);
        if (name == "ResolveNames") return resolve_names(operation);
        if (name == "FindFolder") return find_folder(operation);
        if (name == "FindItem") return find_item(operation);
        if (name == "GetItem") return get_item(operation);
        if (name == "MoveItem" || name == "CopyItem") {
            TestReply reply = move_copy(operation, name == "CopyItem");
            if (lose_answers.erase(name) == 0) return reply;
            // Carried out, and the answer cut off on its way back.
            TestReply lost;
            lost.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 4096\r\n\r\n<?xml";
            return lost;
        }
        if (name == "SyncFolderItems") return sync_folder_items(operation);
        if (name == "UpdateItem") return update_item(operation);
        if (name == "DeleteItem") return delete_item(operation);
        if (name == "CreateItem") return create_item(operation);
        if (auto refusal = refusals.find(name); refusal != refusals.end()) {
            const auto [code, words] = refusal->second;
            refusals.erase(refusal);
            return xml_reply(200, response(name, error_message(name, code, words)));
        }
        if (name == "CreateFolder") return create_folder(operation);
        if (name == "UpdateFolder") return update_folder(operation);
        if (name == "DeleteFolder") return delete_folder(operation);
        if (name == "EmptyFolder") return empty_folder(operation);
        if (name == "SendItem") return send_item(operation);
        if (name == "GetUserOofSettingsRequest") return get_oof();
        if (name == "GetUserAvailabilityRequest") return get_user_availability(operation);
        if (name == "SetUserOofSettingsRequest") return set_oof(operation);
        if (name == "Subscribe") return subscribe(operation, version.attribute("Version").value());
        if (name == "GetStreamingEvents") return get_streaming_events(operation);
        return fault("ErrorInvalidRequest", "The request is invalid.");
    }
};

FakeEwsServer::FakeEwsServer(FakeAuth auth, std::string user, std::string password, std::vector<std::string> dns_names)
    : state_(std::make_shared<State>()) {
    state_->auth = auth;
    state_->user = std::move(user);
    state_->password = std::move(password);
    // The mailbox's distinguished folders, as a new Exchange mailbox has them.
    auto add = [&](const std::string& parent, const std::string& name, const std::string& distinguished,
                   const std::string& folder_class, const std::string& element) {
        FakeFolder f{state_->new_id("folder"), parent, name, folder_class, element, distinguished};
        state_->folders.push_back(f);
        return f.id;
    };
    const std::string top = add("", "Top of Information Store", "root", "", "Folder");
    const std::string root = add(top, "", "msgfolderroot", "", "Folder");
    add(root, "Inbox", "inbox", "IPF.Note", "Folder");
    add(root, "Drafts", "drafts", "IPF.Note", "Folder");
    add(root, "Sent Items", "sentitems", "IPF.Note", "Folder");
    add(root, "Deleted Items", "deleteditems", "IPF.Note", "Folder");
    add(root, "Junk Email", "junkemail", "IPF.Note", "Folder");
    add(root, "Outbox", "outbox", "IPF.Note", "Folder");
    add(root, "Calendar", "calendar", "IPF.Appointment", "CalendarFolder");
    add(root, "Contacts", "contacts", "IPF.Contact", "ContactsFolder");
    add(root, "Tasks", "tasks", "IPF.Task", "TasksFolder");
    auto certificates = quillpost::testing::make_test_certificates(dns_names);
    ca_pem_ = certificates.ca_pem;
    server_ = std::make_unique<quillpost::testing::HttpsTestServer>(
        certificates, [state = state_](const TestRequest& request) { return state->handle(request); });
}

FakeEwsServer::~FakeEwsServer() = default;

std::string FakeEwsServer::url() const { return server_->origin() + "/EWS/Exchange.asmx"; }
const std::string& FakeEwsServer::ca_pem() const { return ca_pem_; }

std::string FakeEwsServer::add_folder(const std::string& parent_id, const std::string& name,
                                      const std::string& folder_class, const std::string& element) {
    std::lock_guard lock(state_->mutex);
    FakeFolder f{state_->new_id("folder"), parent_id, name, folder_class, element, {}};
    state_->folders.push_back(f);
    return f.id;
}

std::string FakeEwsServer::folder_id(const std::string& distinguished) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& f : state_->folders)
        if (f.distinguished == distinguished) return f.id;
    return {};
}

std::optional<FakeFolder> FakeEwsServer::folder(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    const auto* found = state_->folder(id);
    return found ? std::optional<FakeFolder>(*found) : std::nullopt;
}

void FakeEwsServer::deny_delete(const std::string& folder_id) {
    std::lock_guard lock(state_->mutex);
    for (auto& f : state_->folders)
        if (f.id == folder_id) f.can_delete = false;
}

std::string FakeEwsServer::add_item(const std::string& folder_id, const std::string& subject,
                                    const std::string& mime) {
    std::lock_guard lock(state_->mutex);
    FakeItem item;
    item.id = state_->new_id("item");
    item.change_key = "CQAAABYAAAC" + std::to_string(state_->next_id++);
    item.folder_id = folder_id;
    item.subject = subject;
    item.mime = mime.empty() ? "Subject: " + subject + "\r\n\r\nHello\r\n" : mime;
    item.size = item.mime.size();
    item.created = state_->clock;
    // Exchange takes InternetMessageId from the message's header.
    if (const auto at = item.mime.find("Message-ID: "); at != std::string::npos)
        item.message_id = item.mime.substr(at + 12, item.mime.find("\r\n", at) - at - 12);
    state_->logs[folder_id].push_back({"Create", item.id});
    const std::string id = item.id;
    state_->items.emplace(id, std::move(item));
    return id;
}

std::string FakeEwsServer::add_typed_item(const std::string& folder_id, const std::string& kind,
                                          std::map<std::string, std::string> fields,
                                          std::map<std::string, std::map<std::string, std::string>> dictionaries) {
    std::lock_guard lock(state_->mutex);
    FakeItem item;
    item.id = state_->new_id("item");
    item.change_key = "EQAAABYAAAC" + std::to_string(state_->next_id++);
    item.folder_id = folder_id;
    item.kind = kind;
    item.fields = std::move(fields);
    item.dictionaries = std::move(dictionaries);
    state_->logs[folder_id].push_back({"Create", item.id});
    const std::string id = item.id;
    state_->items.emplace(id, std::move(item));
    return id;
}

void FakeEwsServer::set_property(const std::string& item_id, const std::string& name, const std::string& value) {
    std::lock_guard lock(state_->mutex);
    state_->items.at(item_id).properties[name] = value;
}

void FakeEwsServer::edit_fields(const std::string& item_id, const std::map<std::string, std::string>& fields) {
    std::lock_guard lock(state_->mutex);
    auto& item = state_->items.at(item_id);
    for (const auto& [name, value] : fields) {
        if (value.empty()) item.fields.erase(name);
        else item.fields[name] = value;
    }
    item.change_key = "EQAAABYAAAC" + std::to_string(state_->next_id++);
    state_->logs[item.folder_id].push_back({"Update", item_id});
}

void FakeEwsServer::update_item(const std::string& item_id, const std::string& subject) {
    std::lock_guard lock(state_->mutex);
    auto& item = state_->items.at(item_id);
    item.subject = subject;
    item.change_key = "CQAAABYAAAC" + std::to_string(state_->next_id++);
    state_->logs[item.folder_id].push_back({"Update", item_id});
}

void FakeEwsServer::mark_read(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    auto& item = state_->items.at(item_id);
    item.is_read = true;
    state_->logs[item.folder_id].push_back({"ReadFlagChange", item_id});
}

void FakeEwsServer::delete_item(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    auto found = state_->items.find(item_id);
    state_->logs[found->second.folder_id].push_back({"Delete", item_id});
    state_->items.erase(found);
}

std::vector<std::string> FakeEwsServer::item_ids(const std::string& folder_id) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& [id, item] : state_->items)
        if (item.folder_id == folder_id) out.push_back(id);
    return out;
}

std::optional<FakeItem> FakeEwsServer::item(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->items.find(id);
    if (found == state_->items.end()) return std::nullopt;
    return found->second;
}

void FakeEwsServer::forget_sync_states() {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
}

void FakeEwsServer::busy(std::size_t requests, std::uint32_t back_off_ms) {
    std::lock_guard lock(state_->mutex);
    state_->busy_left = requests;
    state_->back_off_ms = back_off_ms;
}

void FakeEwsServer::refuse_next(const std::string& operation, const std::string& code, const std::string& words) {
    std::lock_guard lock(state_->mutex);
    state_->refusals[operation] = {code, words};
}

void FakeEwsServer::set_clock(const std::string& now) {
    std::lock_guard lock(state_->mutex);
    state_->clock = now;
}

void FakeEwsServer::fail_moves_after(std::size_t successes) {
    std::lock_guard lock(state_->mutex);
    state_->move_successes_left = successes;
}

void FakeEwsServer::refuse_item(const std::string& item_id, const std::string& code, const std::string& words) {
    std::lock_guard lock(state_->mutex);
    state_->refused_items[item_id] = {code, words};
}

void FakeEwsServer::answer_placements_with(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    state_->placement_answer = item_id;
}

void FakeEwsServer::in_other_mailbox(const std::string& folder_id) {
    std::lock_guard lock(state_->mutex);
    state_->other_mailboxes.insert(folder_id);
}

void FakeEwsServer::grow_placed_items(std::uint64_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->placed_growth = bytes;
}

std::uint64_t FakeEwsServer::last_placement_us() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_placement_us;
}

std::uint64_t FakeEwsServer::last_removal_us() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_removal_us;
}

void FakeEwsServer::lose_next_answer(const std::string& operation) {
    std::lock_guard lock(state_->mutex);
    state_->lose_answers.insert(operation);
}

void FakeEwsServer::start_end_item_ids(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->start_end_ids = on;
}

void FakeEwsServer::oversized_answer(std::uint64_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->oversized = bytes;
}

void FakeEwsServer::serve_as_delegate() {
    std::lock_guard lock(state_->mutex);
    state_->delegate = true;
}

void FakeEwsServer::remove_distinguished(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->removed_distinguished.insert(name);
}

void FakeEwsServer::refuse_properties_of(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    state_->refused_properties.insert(item_id);
}

void FakeEwsServer::make_calendar_item(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    state_->calendar_items.insert(item_id);
}

void FakeEwsServer::queue_replies(std::vector<TestReply> replies) {
    std::lock_guard lock(state_->mutex);
    for (auto& reply : replies) state_->queued.push_back(std::move(reply));
}

void FakeEwsServer::set_flagged(const std::string& item_id, bool flagged) {
    std::lock_guard lock(state_->mutex);
    auto& item = state_->items.at(item_id);
    item.flagged = flagged;
    item.change_key = "CQAAABYAAAC" + std::to_string(state_->next_id++);
    state_->logs[item.folder_id].push_back({"Update", item_id});
}

std::optional<FakeAppointment> FakeEwsServer::appointment(const std::string& item_id) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->appointments.find(item_id);
    if (found == state_->appointments.end()) return std::nullopt;
    return found->second;
}

std::string FakeEwsServer::add_appointment(const std::string& folder_id, const FakeAppointment& appointment) {
    std::lock_guard lock(state_->mutex);
    FakeItem item;
    item.id = state_->new_id("item");
    item.change_key = "DwAAABYAAAC" + std::to_string(state_->next_id++);
    item.folder_id = folder_id;
    item.subject = appointment.subject;
    const std::string id = item.id;
    state_->logs[folder_id].push_back({"Create", id});
    state_->calendar_items.insert(id);
    state_->appointments.emplace(id, appointment);
    state_->items.emplace(id, std::move(item));
    return id;
}

std::vector<std::string> FakeEwsServer::occurrence_starts(const std::string& item_id) const {
    std::lock_guard lock(state_->mutex);
    return state_->occurrence_starts(state_->appointments.at(item_id));
}

void FakeEwsServer::delete_occurrence(const std::string& item_id, unsigned index) {
    std::lock_guard lock(state_->mutex);
    state_->appointments.at(item_id).deleted.insert(index);
    auto& item = state_->items.at(item_id);
    item.change_key = "DwAAABYAAAC" + std::to_string(state_->next_id++);
    state_->logs[item.folder_id].push_back({"Update", item_id});
}

void FakeEwsServer::move_occurrence(const std::string& item_id, unsigned index, const std::string& start,
                                    const std::string& end) {
    std::lock_guard lock(state_->mutex);
    auto& a = state_->appointments.at(item_id);
    a.modified[index] = {a.subject, start, end};
    auto& item = state_->items.at(item_id);
    item.change_key = "DwAAABYAAAC" + std::to_string(state_->next_id++);
    state_->logs[item.folder_id].push_back({"Update", item_id});
}

void FakeEwsServer::add_directory_entry(FakeDirectoryEntry entry) {
    std::lock_guard lock(state_->mutex);
    state_->directory.push_back(std::move(entry));
}

std::vector<std::string> FakeEwsServer::resolve_queries() const {
    std::lock_guard lock(state_->mutex);
    return state_->resolve_queries;
}

void FakeEwsServer::add_availability(const std::string& address, const std::string& start, const std::string& end,
                                     const std::string& busy_type) {
    std::lock_guard lock(state_->mutex);
    state_->availability[address].push_back({start, end, busy_type});
}

std::vector<std::size_t> FakeEwsServer::availability_batches() const {
    std::lock_guard lock(state_->mutex);
    return state_->availability_batches;
}

std::vector<std::pair<std::string, std::string>> FakeEwsServer::meeting_responses() const {
    std::lock_guard lock(state_->mutex);
    return state_->meeting_responses;
}

std::vector<FakeMeetingMessage> FakeEwsServer::meeting_messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->meeting_messages;
}

std::vector<FakeSent> FakeEwsServer::sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
}

std::map<std::string, std::string> FakeEwsServer::oof() const {
    std::lock_guard lock(state_->mutex);
    return state_->oof;
}

std::map<std::string, std::vector<FakeItem>> FakeEwsServer::mail_items() const {
    std::lock_guard lock(state_->mutex);
    std::map<std::string, std::vector<FakeItem>> out;
    for (const auto& [id, item] : state_->items) {
        const auto* f = state_->folder(item.folder_id);
        if (f && f->folder_class == "IPF.Note" && !state_->calendar_items.contains(id))
            out[item.folder_id].push_back(item);
    }
    return out;
}

void FakeEwsServer::move_item(const std::string& item_id, const std::string& folder_id) {
    std::lock_guard lock(state_->mutex);
    auto found = state_->items.find(item_id);
    FakeItem moved = found->second;
    state_->logs[moved.folder_id].push_back({"Delete", item_id});
    state_->items.erase(found);
    moved.id = state_->new_id("item");
    moved.folder_id = folder_id;
    state_->logs[folder_id].push_back({"Create", moved.id});
    state_->items.emplace(moved.id, std::move(moved));
}

void FakeEwsServer::streaming_minute_lasts(std::chrono::milliseconds duration) {
    std::lock_guard lock(state_->mutex);
    state_->streaming_minute = duration;
}

void FakeEwsServer::silence_streams(bool silent) {
    std::lock_guard lock(state_->mutex);
    state_->silent_streams = silent;
}

std::size_t FakeEwsServer::total_requests() const {
    std::lock_guard lock(state_->mutex);
    std::size_t total = 0;
    for (const auto& [name, count] : state_->operations) total += count;
    return total;
}

std::vector<std::string> FakeEwsServer::violations() const {
    std::lock_guard lock(state_->mutex);
    return state_->violations;
}

std::size_t FakeEwsServer::requests(const std::string& operation) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->operations.find(operation);
    return found == state_->operations.end() ? 0 : found->second;
}

void FakeEwsServer::record_requests(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->recording = on;
}

std::vector<FakeRequest> FakeEwsServer::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::size_t FakeEwsServer::connections() const { return server_->connections(); }

std::size_t FakeEwsServer::http_requests() const { return server_->total_requests(); }

void FakeEwsServer::sign_in_by(FakeAuth auth) {
    std::lock_guard lock(state_->mutex);
    state_->auth = auth;
}

std::size_t FakeEwsServer::ntlm_handshakes() const {
    std::lock_guard lock(state_->mutex);
    return state_->handshakes;
}

}  // namespace quillpost::ews::testing
