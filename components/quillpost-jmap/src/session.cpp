/*
 * Turns a JMAP session document into a JmapSession and builds the upload, download and
 * event-source URLs from it. parse_jmap_session has read_session check the document's shape and
 * borrow views of it, then checks the mail account, gathers the trusted origins and limits, and
 * copies what the session keeps. The URL builders expand the stored templates and release a URL
 * only when check_trusted_endpoint finds its origin in the session's list. The order inside the
 * parser therefore matters: accounts, trusted origins and session_url must be filled before the
 * builders are tried on the new session.
 */
#include "quillpost/jmap/session.hpp"

#include <algorithm>
#include <array>

#include "errors.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderResult;

// A URL without an effective port gets port 0, so origins can still be compared by value.
Origin origin_of(const contracts::Url& url) {
    return Origin{url.scheme(), url.host(), url.effective_port().value_or(0)};
}

// The result points into the accounts vector, so it lasts only until that vector changes or the
// session ends. The parser lists only accounts with the mail capability, so an id the server knows
// without mail also gives null.
const JmapSessionAccount* JmapSession::find_account(std::string_view id) const noexcept {
    for (const auto& account : accounts) {
        if (account.id == id) return &account;
    }
    return nullptr;
}

namespace {

// Both bounds are inclusive and count bytes: a mail account id of 255 bytes passes, one of 256
// fails the whole session.
constexpr std::size_t kMaxAccountIdBytes = 255;
constexpr std::size_t kMaxStateBytes = 4096;

// The name is copied, but capabilities borrows from the JSON document. The pointer is non-null in
// every account that read_account returns.
struct WireAccount {
    std::string name;
    bool is_personal = false;
    bool is_read_only = false;
    const JsonValue::Object* capabilities = nullptr;
};

// Apart from the copied account names, these are views and pointers into the parsed document,
// which must outlive this struct. The three object pointers are non-null once read_session has
// succeeded.
struct WireSession {
    const JsonValue::Object* capabilities = nullptr;
    std::vector<std::pair<std::string_view, WireAccount>> accounts;  // in ascending byte order of ids
    const JsonValue::Object* primary_accounts = nullptr;
    std::string_view api_url;
    std::string_view upload_url;
    std::string_view download_url;
    std::string_view event_source_url;
    std::string_view state;
};

// A missing name or isPersonal keeps its default, while isReadOnly and accountCapabilities are
// required. A member that is present with the wrong type, a null name for example, rejects the
// account instead of falling back to the default.
std::optional<WireAccount> read_account(const JsonValue& value) {
    const auto* object = value.if_object();
    if (object == nullptr) return std::nullopt;
    WireAccount account;
    if (const JsonValue* name = value.find("name")) {
        if (name->if_string() == nullptr) return std::nullopt;
        account.name = *name->if_string();
    }
    if (const JsonValue* personal = value.find("isPersonal")) {
        if (personal->if_bool() == nullptr) return std::nullopt;
        account.is_personal = *personal->if_bool();
    }
    const JsonValue* read_only = value.find("isReadOnly");
    if (read_only == nullptr || read_only->if_bool() == nullptr) return std::nullopt;
    account.is_read_only = *read_only->if_bool();
    const JsonValue* capabilities = value.find("accountCapabilities");
    if (capabilities == nullptr || capabilities->if_object() == nullptr) return std::nullopt;
    account.capabilities = capabilities->if_object();
    return account;
}

std::optional<WireSession> read_session(const JsonValue& document) {
    if (document.if_object() == nullptr) return std::nullopt;
    WireSession session;
    // Absent and wrongly typed members both come back as null, so the single test after the
    // lookups covers both cases.
    auto object_member = [&](std::string_view name) -> const JsonValue::Object* {
        const JsonValue* member = document.find(name);
        return member != nullptr ? member->if_object() : nullptr;
    };
    auto string_member = [&](std::string_view name) -> const std::string* {
        const JsonValue* member = document.find(name);
        return member != nullptr ? member->if_string() : nullptr;
    };
    session.capabilities = object_member("capabilities");
    const JsonValue::Object* accounts = object_member("accounts");
    session.primary_accounts = object_member("primaryAccounts");
    const std::string* api = string_member("apiUrl");
    const std::string* upload = string_member("uploadUrl");
    const std::string* download = string_member("downloadUrl");
    const std::string* events = string_member("eventSourceUrl");
    const std::string* state = string_member("state");
    if (session.capabilities == nullptr || accounts == nullptr || session.primary_accounts == nullptr ||
        api == nullptr || upload == nullptr || download == nullptr || events == nullptr || state == nullptr) {
        return std::nullopt;
    }
    // Every primary account value is checked, not just the mail one. parse_jmap_session relies on
    // this when it dereferences if_string() without a test.
    for (const auto& [id, value] : *session.primary_accounts) {
        if (value.if_string() == nullptr) return std::nullopt;
    }
    // The object keeps its keys in ascending byte order, the order the accounts are visited in.
    for (const auto& [id, value] : *accounts) {
        auto account = read_account(value);
        // One malformed account rejects the whole session, even when that account has no mail
        // capability.
        if (!account) return std::nullopt;
        session.accounts.emplace_back(id, std::move(*account));
    }
    session.api_url = *api;
    session.upload_url = *upload;
    session.download_url = *download;
    session.event_source_url = *events;
    session.state = *state;
    return session;
}

bool has_member(const JsonValue::Object& object, std::string_view name) {
    return object.find(name) != object.end();
}

}  // namespace

// The order of checks decides which error the caller sees: document shape, core capability,
// primary mail account, mail capability, then lengths. A server without mail gets an
// unsupported-capability error, while a contradictory document gets a protocol error.
ProviderResult<JmapSession> parse_jmap_session(const JsonValue& document, const contracts::Url& session_url,
                                               const contracts::AccountSettings& settings) {
    auto wire = read_session(document);
    if (!wire) return std::unexpected(protocol(texts::kMalformedSession));
    if (!has_member(*wire->capabilities, capability::kCore)) {
        return std::unexpected(protocol(texts::kCoreCapabilityMissing));
    }
    auto primary = wire->primary_accounts->find(capability::kMail);
    if (primary == wire->primary_accounts->end()) {
        return std::unexpected(unsupported_capability(texts::kMailAccountCapability));
    }
    const std::string& mail_account = *primary->second.if_string();
    // The iterator is used again near the end for the capabilities and the read-only flag, so
    // wire->accounts must not be changed in between.
    auto mail_wire = std::find_if(wire->accounts.begin(), wire->accounts.end(),
                                  [&](const auto& entry) { return entry.first == mail_account; });
    if (mail_wire == wire->accounts.end()) return std::unexpected(protocol(texts::kPrimaryAccountMissing));
    // Mail must be announced twice, by the session and by the primary account itself; either one
    // alone is not enough.
    if (!has_member(*wire->capabilities, capability::kMail) ||
        !has_member(*mail_wire->second.capabilities, capability::kMail)) {
        return std::unexpected(unsupported_capability(texts::kMailCapability));
    }
    if (mail_account.empty() || mail_account.size() > kMaxAccountIdBytes || wire->state.size() > kMaxStateBytes) {
        return std::unexpected(protocol(texts::kInvalidAccountOrState));
    }

    JmapSession session;
    session.account_id = mail_account;
    for (const auto& [id, account] : wire->accounts) {
        // Accounts without mail are dropped before their id is checked, so an overlong id on such
        // an account does no harm.
        if (!has_member(*account.capabilities, capability::kMail)) continue;
        if (id.empty() || id.size() > kMaxAccountIdBytes) return std::unexpected(protocol(texts::kInvalidMailAccount));
        JmapSessionAccount entry;
        entry.id = std::string(id);
        // A blank name is replaced by the id, so the account still has something to show and to
        // sort by.
        entry.name = only_white_space(account.name) ? entry.id : account.name;
        // The primary mail account counts as personal even if the server says otherwise, which
        // puts it in the leading group below.
        entry.personal = account.is_personal || id == mail_account;
        entry.read_only = account.is_read_only;
        entry.calendars = has_member(*account.capabilities, capability::kCalendars);
        session.accounts.push_back(std::move(entry));
    }
    // Personal accounts come first, then names in byte order: a personal "Zoe" precedes a shared
    // "Ann". Equal names keep the ascending id order in which they were added, which a plain sort
    // would not guarantee.
    std::stable_sort(session.accounts.begin(), session.accounts.end(),
                     [](const JmapSessionAccount& a, const JmapSessionAccount& b) {
                         if (a.personal != b.personal) return a.personal;
                         return a.name < b.name;
                     });

    // Trust comes from the session URL and the user's settings, never from the document, so a
    // server cannot vouch for a foreign host by naming it. A configured endpoint that does not
    // parse fails the session; an absent one is skipped.
    session.trusted_origins.push_back(origin_of(session_url));
    for (std::string_view key : {contracts::endpoint_key::kJmapApi, contracts::endpoint_key::kJmapUpload,
                                 contracts::endpoint_key::kJmapDownload, contracts::endpoint_key::kJmapEvents}) {
        auto it = settings.endpoints.find(std::string(key));
        if (it == settings.endpoints.end()) continue;
        auto endpoint = parse_https_endpoint(it->second);
        if (!endpoint) return std::unexpected(endpoint.error());
        session.trusted_origins.push_back(origin_of(*endpoint));
    }

    // The core member was found above, so the lookup cannot end at end(); only its type is still
    // open.
    const JsonValue& core = wire->capabilities->find(capability::kCore)->second;
    if (core.if_object() == nullptr) return std::unexpected(protocol(texts::kInvalidLimits));
    std::array<std::uint64_t, 4> limits{};
    // The order of the names must match the indexes read after the loop: 0 upload, 1 request, 2
    // get, 3 set.
    constexpr std::array<std::string_view, 4> kLimitNames{"maxSizeUpload", "maxSizeRequest", "maxObjectsInGet",
                                                          "maxObjectsInSet"};
    for (std::size_t i = 0; i < limits.size(); ++i) {
        auto limit = json_positive_limit(core, kLimitNames[i]);
        if (!limit) return std::unexpected(limit.error());
        limits[i] = *limit;
    }
    session.max_size_upload = limits[0];
    session.max_size_request = limits[1];
    // Object counts are capped by kMaxObjectsPerCall, so a generous server cannot raise them
    // beyond it; a smaller server limit stands. The two byte sizes are taken as given.
    session.max_objects_in_get = std::min(limits[2], kMaxObjectsPerCall);
    session.max_objects_in_set = std::min(limits[3], kMaxObjectsPerCall);

    // Assigned before the parse because the API URL parse here and the later template expansions
    // receive its address.
    session.session_url = session_url;
    auto api = parse_https_endpoint(wire->api_url, &session.session_url);
    if (!api) return std::unexpected(api.error());
    if (auto trusted = check_trusted_endpoint(session.trusted_origins, *api); !trusted) {
        return std::unexpected(trusted.error());
    }
    session.api_url = std::move(*api);
    session.state = std::string(wire->state);
    session.upload_url = std::string(wire->upload_url);
    session.download_url = std::string(wire->download_url);
    session.event_source_url = std::string(wire->event_source_url);
    session.capabilities = *wire->capabilities;
    session.account_capabilities = *mail_wire->second.capabilities;
    session.read_only = mail_wire->second.is_read_only;

    // Every template must expand to a trusted endpoint now, so that no operation meets a bad one later.
    if (auto upload = jmap_upload_url(session, session.account_id); !upload) return std::unexpected(upload.error());
    // The blob id, name and type are sample values; only success counts and the URL is discarded.
    // The primary account is already in session.accounts, so the permission check in the builder
    // passes.
    if (auto download = jmap_download_url(session, session.account_id, "validation", "message.eml", "message/rfc822");
        !download) {
        return std::unexpected(download.error());
    }
    if (auto events = jmap_event_source_url(session); !events) return std::unexpected(events.error());
    return session;
}

// The scheme must be https even if a listed origin has another one; after that the origin has to
// equal an entry in the list.
ProviderResult<void> check_trusted_endpoint(const std::vector<Origin>& trusted, const contracts::Url& url) {
    if (url.scheme() == "https") {
        Origin origin = origin_of(url);
        if (std::find(trusted.begin(), trusted.end(), origin) != trusted.end()) return {};
    }
    return std::unexpected(protocol(texts::kUntrustedOrigin));
}

namespace {

[[nodiscard]] ProviderResult<contracts::Url> trusted_expansion(const JmapSession& session,
                                                               std::string_view url_template,
                                                               const std::vector<TemplateVariable>& variables) {
    auto url = expand_jmap_url_template(url_template, variables, &session.session_url);
    if (!url) return url;
    // The check runs on the expanded URL, because that is the address a request would go to.
    if (auto trusted = check_trusted_endpoint(session.trusted_origins, *url); !trusted) {
        return std::unexpected(trusted.error());
    }
    return url;
}

}  // namespace

// Accepts any listed mail account, not only the primary one. An unlisted id is refused before the
// template is touched.
ProviderResult<contracts::Url> jmap_upload_url(const JmapSession& session, std::string_view account_id) {
    if (session.find_account(account_id) == nullptr) return std::unexpected(permission_denied());
    return trusted_expansion(session, session.upload_url, {{"accountId", account_id}});
}

ProviderResult<contracts::Url> jmap_download_url(const JmapSession& session, std::string_view account_id,
                                                 std::string_view blob_id, std::string_view name,
                                                 std::string_view type) {
    if (session.find_account(account_id) == nullptr) return std::unexpected(permission_denied());
    return trusted_expansion(session, session.download_url,
                             {{"accountId", account_id}, {"blobId", blob_id}, {"name", name}, {"type", type}});
}

ProviderResult<contracts::Url> jmap_event_source_url(const JmapSession& session) {
    return trusted_expansion(session, session.event_source_url,
                             {{"types", "Email,Mailbox,Thread"},
                              {"closeafter", "no"},
                              {"ping", std::to_string(kPushPingInterval.count())}});
}

// Core needs only the session's announcement. Any other capability must also be in the primary
// mail account's own set, so calendars offered by the session but not by that account give false.
bool session_supports_capability(const JmapSession& session, std::string_view uri) noexcept {
    if (!has_member(session.capabilities, uri)) return false;
    return uri == capability::kCore || has_member(session.account_capabilities, uri);
}

// True only if the primary mail account's submission capability lists a "dsn" extension, in any
// ASCII case; its value is ignored. Submission offered without that extension also gives false.
bool jmap_submission_capability(const JmapSession& session) noexcept {
    auto submission = session.account_capabilities.find(capability::kSubmission);
    if (submission == session.account_capabilities.end()) return false;
    const JsonValue* extensions = submission->second.find("submissionExtensions");
    if (extensions == nullptr || extensions->if_object() == nullptr) return false;
    for (const auto& [key, value] : *extensions->if_object()) {
        if (contracts::text::iequals_ascii(key, "dsn")) {
            return true;
        }
    }
    return false;
}

}  // namespace quillpost::jmap
