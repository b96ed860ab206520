#include "quillpost/jmap/jmap_provider.hpp"

#include "connections.hpp"
#include "errors.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

JmapProvider::JmapProvider(contracts::LocalId account, JmapProviderOptions options)
    : ProviderSkeleton(account, contracts::AccountKind::Ruzuvir, contracts::CapabilitySet{}),
      options_(std::move(options)) {}

std::shared_ptr<JmapProvider> make_jmap_provider(contracts::LocalId account, JmapProviderOptions options) {
    return std::make_shared<JmapProvider>(account, std::move(options));
}

ProviderResult<std::shared_ptr<const JmapConnection>> JmapProvider::session() const {
    contracts::ReaderLock lock(session_lock_);
    if (!connection_) return std::unexpected(sign_in_needed());
    return connection_;
}

ProviderResult<std::shared_ptr<const JmapConnection>> JmapProvider::writable_session() const {
    auto connection = session();
    if (connection && (*connection)->session.read_only) return std::unexpected(permission_denied());
    return connection;
}

std::optional<std::string> JmapProvider::server_host(const contracts::CancelToken&) {
    auto connection = session();
    if (!connection) return std::nullopt;
    const contracts::Url& api = (*connection)->session.api_url;
    if (!api.has_host() || api.host().empty()) return std::nullopt;
    return api.host();
}

ProviderResult<contracts::CapabilitySet> JmapProvider::capabilities(const contracts::CancelToken&) {
    contracts::ReaderLock lock(session_lock_);
    if (!connection_) return contracts::CapabilitySet{};
    return jmap_capabilities(connection_->session, contacts_available_, tasks_available_);
}

contracts::CapabilitySet jmap_capabilities(const JmapSession& session, bool contacts_available, bool tasks_available) {
    const bool writable = !session.read_only;
    const bool calendars = session_supports_capability(session, capability::kCalendars);
    contracts::CapabilitySet set;
    set.mail = true;
    set.mail_import = writable;
    set.mail_push = true;
    set.server_threads = true;
    set.server_search = true;
    set.arbitrary_keywords = writable;
    set.keyword_limit = std::nullopt;
    set.max_message_size = std::min<std::uint64_t>(session.max_size_upload, kMaxDownloadBytes);
    set.folder_hierarchy = true;
    set.multi_folder_message = true;
    set.move_within_account = writable;
    set.drafts_on_server = writable;
    set.sent_on_server = true;
    set.vacation_response = false;
    set.server_rules = false;
    set.shared_mailboxes = session.accounts.size() >= 2;
    set.calendar = calendars;
    set.calendar_ical_native = calendars;
    set.freebusy = false;
    set.scheduling = false;
    set.tasks = tasks_available;
    set.contacts = contacts_available;
    set.directory_search = false;
    set.oauth = false;
    return set;
}

ProviderResult<contracts::ConnectionCheck> JmapProvider::check_connection(const contracts::Credentials& credentials,
                                                                          const contracts::AccountSettings& settings,
                                                                          const contracts::CancelToken& cancel) {
    if (settings.kind != contracts::AccountKind::Ruzuvir) return std::unexpected(protocol(texts::kNotJmapAccount));
    contracts::MutexLock connecting(connect_lock_);
    auto report = check_locked(credentials, settings, cancel);
    if (!report) {
        // A check that never got an answer says nothing about the stored sign-in: the connection in place stays,
        // so that a passing network fault does not turn into a sign-in prompt. Any answer that refused the
        // account or its session ends it.
        const auto kind = report.error().kind();
        const bool transient =
            kind == contracts::ProviderErrorKind::Network || kind == contracts::ProviderErrorKind::Throttled;
        if (!transient) {
            contracts::WriterLock lock(session_lock_);
            connection_.reset();
        }
    }
    return report;
}

ProviderResult<contracts::ConnectionCheck> JmapProvider::check_locked(const contracts::Credentials& credentials,
                                                                      const contracts::AccountSettings& settings,
                                                                      const contracts::CancelToken& cancel) {
    auto http = build_jmap_http_client(options_.http);
    if (!http) return std::unexpected(http.error());
    if (auto usable = check_jmap_credentials(credentials); !usable) return std::unexpected(usable.error());
    auto configured = settings.endpoints.find(std::string(contracts::endpoint_key::kJmapSessionUrl));
    if (configured == settings.endpoints.end()) return std::unexpected(protocol(texts::kSessionUrlMissing));
    auto session_url = parse_https_endpoint(configured->second);
    if (!session_url) return std::unexpected(session_url.error());

    contracts::http::HttpRequest request;
    request.method = "GET";
    request.url = session_url->href();
    request.headers.emplace_back("Accept", "application/json");
    request.limits.max_response_bytes = kMaxJsonBytes;
    authorize_request(request, credentials);
    auto response = jmap_send_with_retries(**http, request, cancel);
    if (!response) return std::unexpected(response.error());
    auto document = read_json_response(std::move(*response), *session_url, (*http)->now());
    if (!document) return std::unexpected(document.error());
    auto session = parse_jmap_session(*document, *session_url, settings);
    if (!session) return std::unexpected(session.error());

    auto connection = std::make_shared<JmapConnection>(JmapConnection{std::move(*session), credentials, *http});
    auto identities = jmap_read_identities(*connection, cancel);
    if (!identities) return std::unexpected(identities.error());

    // Address books and task lists live in DAV collections beside JMAP. A probe that fails costs the account
    // only its contacts and tasks, never its mail: the failure is dropped.
    JmapDavFindings dav;
    if (options_.dav_probe && session_supports_capability(connection->session, capability::kContacts)) {
        auto findings = options_.dav_probe(*connection, cancel);
        if (findings) dav = *findings;
    }
    const bool contacts = dav.address_book;
    const bool tasks = dav.task_list;
    contracts::ConnectionCheck report{jmap_capabilities(connection->session, contacts, tasks),
                                      jmap_identities(*identities)};
    contracts::WriterLock lock(session_lock_);
    connection_ = std::move(connection);
    contacts_available_ = contacts;
    tasks_available_ = tasks;
    return report;
}

ProviderResult<std::vector<WireIdentity>> jmap_read_identities(const JmapConnection& connection,
                                                               const contracts::CancelToken& cancel) {
    if (!session_supports_capability(connection.session, capability::kSubmission)) {
        return std::vector<WireIdentity>{};
    }
    auto answer = jmap_api_call(connection, connection.session.account_id, "Identity/get",
                                JsonValue(JsonValue::Object{}), {capability::kSubmission}, cancel);
    if (!answer) return std::unexpected(answer.error());
    return read_record_list<WireIdentity>(*answer, read_wire_identity);
}

std::vector<contracts::Identity> jmap_identities(const std::vector<WireIdentity>& identities) {
    std::vector<contracts::Identity> out;
    out.reserve(identities.size());
    for (const auto& wire : identities) {
        contracts::Identity identity;
        identity.name = wire.name;
        identity.email = wire.email;
        identity.signature_html = wire.html_signature;
        identity.signature_text = wire.text_signature;
        identity.reply_to = wire.reply_to;
        identity.is_default = out.empty();
        out.push_back(std::move(identity));
    }
    return out;
}

}  // namespace quillpost::jmap
