/*
 * Builds the provider that matches an account's kind, from one set of options held by the factory.
 * Graph and Gmail accounts first obtain a sign-in for that account, while the other supported
 * kinds go straight to their library's make function. Ruzuvir accounts also get a DAV probe and a
 * DAV client unless the options already carry them; both reach the DAV library through a session
 * made from the JMAP connection. Failures come back as values: the DAV adapters hand provider
 * errors on unchanged, and the Graph and Gmail paths convert them to core errors.
 */
#include "quillpost/sync/scheduler/provider_factory.hpp"

#include <string>

#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/dav/dav_client.hpp"
#include "quillpost/dav/url_rules.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {
namespace {

class BuildProviderFactory final : public ProviderFactory {
  public:
    explicit BuildProviderFactory(ProviderFactoryOptions options) : options_(std::move(options)) {}

    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> build_basic_provider(
        contracts::LocalId account, contracts::AccountKind kind) const override {
        if (kind == contracts::AccountKind::Imap) return imap::make_imap_provider(account, options_.imap);
        if (kind == contracts::AccountKind::Pop3) return imap::make_pop3_provider(account, options_.pop3);
        // Without a sign-in callback, a Graph or Gmail account falls through to the last line and
        // is answered like a kind that has no provider at all.
        if (kind == contracts::AccountKind::MicrosoftGraph && options_.graph_sign_in) return build_graph(account);
        if (kind == contracts::AccountKind::Gmail && options_.gmail_sign_in) return build_gmail(account);
        if (kind == contracts::AccountKind::CalDav) return dav::make_caldav_provider(account, options_.caldav);
        if (kind == contracts::AccountKind::Ruzuvir) return jmap::make_jmap_provider(account, jmap_options());
        if (kind == contracts::AccountKind::ExchangeEws) return ews::make_ews_provider(account, options_.ews);
        return std::unexpected(provider_not_implemented());
    }

  private:
    // Works on a copy, so the stored options stay as the caller gave them and each build fills the
    // gaps afresh. The two defaults are independent: a caller that supplies only its own probe
    // still gets the default client.
    [[nodiscard]] jmap::JmapProviderOptions jmap_options() const {
        auto options = options_.jmap;
        if (!options.dav_probe) options.dav_probe = jmap_dav_probe();
        if (!options.dav_client) options.dav_client = jmap_dav_client();
        return options;
    }

    [[nodiscard]] std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> build_graph(
        contracts::LocalId account) const {
        auto sign_in = options_.graph_sign_in(account);
        if (!sign_in) return std::unexpected(contracts::core_error_from_provider(std::move(sign_in.error())));
        // The callback can succeed and still hand back nothing, or a sign-in for another account.
        // Both count as not signed in: asked for account 7 and given one for account 8, the build
        // stops here, so no provider is made with another account's sign-in. The null test has to
        // come first because the second test dereferences the result.
        if (!*sign_in || (*sign_in)->account != account) {
            return std::unexpected(contracts::core_error_from_provider(contracts::sign_in_required()));
        }
        // The sign-in is moved out of its holder and must not be read after this call; the options
        // are kept for the next build.
        auto built = graph::make_graph_provider(std::move(**sign_in), options_.graph);
        if (!built) return std::unexpected(contracts::core_error_from_provider(std::move(built.error())));
        return std::move(*built);
    }

    // Takes the same steps as build_graph with Gmail's callback and options, so a change to the
    // account check belongs in both.
    [[nodiscard]] std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> build_gmail(
        contracts::LocalId account) const {
        auto sign_in = options_.gmail_sign_in(account);
        if (!sign_in) return std::unexpected(contracts::core_error_from_provider(std::move(sign_in.error())));
        if (!*sign_in || (*sign_in)->account != account) {
            return std::unexpected(contracts::core_error_from_provider(contracts::sign_in_required()));
        }
        auto built = gmail::make_gmail_provider(std::move(**sign_in), options_.gmail);
        if (!built) return std::unexpected(contracts::core_error_from_provider(std::move(built.error())));
        return std::move(*built);
    }

    ProviderFactoryOptions options_;
};

// The DAV client shares the connection's HTTP client (and its kept connections) for as long as it runs.
dav::DavClientSession jmap_dav_session(const jmap::JmapConnection& connection) {
    // The aliasing constructor yields a pointer to the inner client that shares ownership of
    // connection.http. The HTTP object therefore stays alive while the session holds the pointer,
    // even if the connection is gone by then.
    dav::DavClientSession session{
        connection.session.api_url, connection.credentials,
        std::shared_ptr<contracts::http::HttpClient>(connection.http, &connection.http->client())};
    // Takes the clock from the HTTP options, so a clock set there also governs the DAV session.
    session.clock = connection.http->options().clock;
    return session;
}

// Adapts the DAV library to the interface the JMAP side calls. It holds no state: each request
// builds a fresh session from the connection it is given, and results are moved field by field
// into the jmap types.
class JmapDavComponentClient final : public jmap::JmapDavClient {
  public:
    [[nodiscard]] contracts::ProviderResult<std::vector<jmap::JmapDavCollection>> discover(
        const jmap::JmapConnection& connection, const contracts::CancelToken& cancel) const override {
        auto found = dav::dav_discover_collections(jmap_dav_session(connection), cancel);
        if (!found) return std::unexpected(std::move(found.error()));
        std::vector<jmap::JmapDavCollection> out;
        for (auto& c : *found) {
            out.push_back({std::move(c.href), std::move(c.name), c.writable, c.tasks, c.address_book});
        }
        return out;
    }
    [[nodiscard]] contracts::ProviderResult<jmap::JmapDavSyncResult> sync(const jmap::JmapConnection& connection,
                                                            std::string_view collection, jmap::DavResourceKind kind,
                                                            const std::optional<std::string>& checkpoint,
                                                            const jmap::JmapDavCheck& check,
                                                            const contracts::CancelToken& cancel) const override {
        // Only VCard selects an address book and everything else syncs as a task list, so a
        // further kind in DavResourceKind needs its own case here.
        const auto dav_kind = kind == jmap::DavResourceKind::VCard ? dav::DavCollectionKind::AddressBook
                                                                   : dav::DavCollectionKind::TaskList;
        // The DAV call takes the check after the cancel token, the reverse of this method's own
        // order.
        auto step =
            dav::dav_sync_collection(jmap_dav_session(connection), collection, dav_kind, checkpoint, cancel, check);
        if (!step) return std::unexpected(std::move(step.error()));
        jmap::JmapDavSyncResult out;
        for (auto& f : step->changed) out.changed.push_back({std::move(f.href), std::move(f.etag), std::move(f.body)});
        out.removed = std::move(step->removed);
        out.checkpoint = std::move(step->checkpoint);
        out.new_hrefs = std::move(step->new_hrefs);
        out.skipped = std::move(step->skipped);
        return out;
    }
    [[nodiscard]] contracts::ProviderResult<jmap::JmapDavResource> get(const jmap::JmapConnection& connection,
                                                         std::string_view href,
                                                         const std::optional<std::string>& expected,
                                                         const contracts::CancelToken& cancel) const override {
        auto got = dav::dav_get_resource(jmap_dav_session(connection), href, expected, cancel);
        if (!got) return std::unexpected(std::move(got.error()));
        return jmap::JmapDavResource{std::move(got->body), std::move(got->etag)};
    }
    [[nodiscard]] contracts::ProviderResult<contracts::Url> resolve(const jmap::JmapConnection& connection,
                                                      std::string_view href) const override {
        return dav::resolve_dav_url(connection.session.api_url, href);
    }
};

}  // namespace

std::shared_ptr<const jmap::JmapDavClient> jmap_dav_client() { return std::make_shared<JmapDavComponentClient>(); }

jmap::JmapDavProbe jmap_dav_probe() {
    // Captures nothing, so the probe can be copied and run at any time; all it needs arrives with
    // the connection.
    return [](const jmap::JmapConnection& connection,
              const contracts::CancelToken& cancel) -> contracts::ProviderResult<jmap::JmapDavFindings> {
        // The DAV client shares the connection's HTTP client (and its kept connections) for as long as it runs.
        dav::DavClientSession session{
            connection.session.api_url, connection.credentials,
            std::shared_ptr<contracts::http::HttpClient>(connection.http, &connection.http->client())};
        session.clock = connection.http->options().clock;
        auto collections = dav::dav_discover_collections(session, cancel);
        if (!collections) return std::unexpected(std::move(collections.error()));
        jmap::JmapDavFindings findings;
        // Each flag is true once one collection sets it. An address book followed by a task list
        // gives true for both, and an empty list leaves both as JmapDavFindings initialises them.
        for (const auto& collection : *collections) {
            findings.address_book = findings.address_book || collection.address_book;
            findings.task_list = findings.task_list || collection.tasks;
        }
        return findings;
    };
}

contracts::CoreError provider_not_implemented() {
    return contracts::core_error_from_provider(
        contracts::ProviderError(contracts::ProviderError::Unsupported{texts::kProviderNotImplemented}));
}

std::shared_ptr<ProviderFactory> make_provider_factory(ProviderFactoryOptions options) {
    return std::make_shared<BuildProviderFactory>(std::move(options));
}

}  // namespace quillpost::sync
