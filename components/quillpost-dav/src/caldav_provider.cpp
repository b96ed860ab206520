/*
 * Serves a CalDAV account over a password sign-in. A successful connection check builds a session
 * and stores it; the calendar operations read that slot first and pass the session to free
 * functions that do the network work, so a check has to succeed before they can. Requests for
 * scheduling messages, invitation answers and free/busy times are refused without asking the
 * server. The class is visible in this translation unit only, so callers get it from the factory
 * at the end, as an account provider.
 */
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/contracts/texts.hpp"

#include <variant>

#include "caldav_operations.hpp"
#include "calendar_objects.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "resource_gets.hpp"
#include "texts.hpp"

namespace quillpost::dav {
namespace {

using contracts::CancelToken;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::RemoteRef;
using contracts::Url;

// Used both for the skeleton at construction and for the result of a successful check, so the two
// cannot disagree. A flag not set here keeps its default.
contracts::CapabilitySet caldav_capabilities() {
    contracts::CapabilitySet set;
    set.calendar = true;
    set.calendar_ical_native = true;
    return set;
}

// For faults in the settings and for a UID that does not match; absent or incomplete credentials
// are reported through sign_in_required instead.
std::unexpected<ProviderError> fail(contracts::Text text) {
    return std::unexpected(contracts::protocol_error(text));
}

// Write and delete call this before they read the slot, so a caller that asks for scheduling
// messages gets this error even when signed out.
std::unexpected<ProviderError> no_scheduling() {
    return std::unexpected(contracts::unsupported(texts::kCapabilityScheduling));
}

// Each operation holds its own copy of the session handle while it runs, so a new check that
// clears the slot does not destroy the session under an operation already started.
class CalDavProvider final : public contracts::ProviderSkeleton<contracts::CalendarProvider> {
  public:
    CalDavProvider(contracts::LocalId account, CalDavProviderOptions options)
        : ProviderSkeleton(account, contracts::AccountKind::CalDav, caldav_capabilities()),
          options_(std::move(options)) {}

    // Goes from settings to credentials to the server, so a fault in the first two costs no
    // request. Discovery is what tries the password: its error is passed on as it stands.
    [[nodiscard]] ProviderResult<contracts::ConnectionCheck> check_connection(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const CancelToken& cancel) override {
        // A failed check leaves the provider signed out, even when an earlier check had succeeded.
        slot_.clear();
        if (settings.kind != contracts::AccountKind::CalDav) return fail(texts::kExpectedCalDavAccount);
        auto configured = settings.endpoints.find(std::string(contracts::endpoint_key::kCaldavUrl));
        if (configured == settings.endpoints.end()) return fail(texts::kCalDavUrlRequired);
        auto url = Url::parse(configured->second);
        if (!url) return fail(texts::kInvalidCalDavUrl);
        // This URL becomes the session's base, whose origin every later request is held to, and
        // the Basic credentials travel with each request, hence https only. The user name and
        // password come from the credentials argument, so a URL that carries its own is refused. A
        // path such as /cal/ passes, while /cal/?x=1 does not.
        if (url->scheme() != "https" || !url->has_host() || url->host().empty() || !url->username().empty() ||
            !url->password().empty() || url->query() || url->fragment()) {
            return fail(texts::kCalDavPlainHttpsUrl);
        }
        const auto* password = std::get_if<contracts::CredentialsPassword>(&credentials);
        // get_if gives null for any other kind of credentials, so that test has to come before the
        // fields are read.
        if (password == nullptr || password->username.empty() || password->password.empty()) {
            return std::unexpected(contracts::sign_in_required());
        }
        contracts::http::HttpClientOptions client;
        client.extra_ca_pem = options_.extra_ca_pem;
        client.connect_to = options_.connect_to;
        client.resolve = options_.resolve;
        // A connection for each GET in flight stays open between them, where the server keeps it.
        client.idle_connections = kGetsInFlight;
        // The values follow the order in which CalDavSession declares its members, so a member
        // added there needs its place here too. The session starts with an empty set of kept
        // listings: a synchronisation that was part-way before this check goes on from its
        // checkpoint, but on a new listing.
        auto session = std::make_shared<CalDavSession>(
            CalDavSession{std::move(*url), password->username, password->password, options_.limits,
                          std::make_shared<contracts::http::HttpClient>(std::move(client)), options_.step,
                          std::make_shared<KeptListings>(), options_.clock});
        auto calendars = caldav_discover_calendars(*session, cancel);
        if (!calendars) return std::unexpected(calendars.error());
        // A server that accepts the sign-in but offers no event calendar fails the check, and the
        // slot stays empty.
        if (calendars->empty()) return std::unexpected(contracts::unsupported(texts::kNoVeventCalendars));
        // Stored last, so no operation can pick up a session whose discovery has not succeeded.
        // The handle makes the session const, but not what its pointers lead to: the HTTP client
        // and the kept listings are still used and changed by operations.
        slot_.store(std::move(session));
        return contracts::ConnectionCheck{caldav_capabilities(), {}};
    }

    // Runs discovery again on each call instead of keeping the result of the check, so a calendar
    // added or removed since then is seen.
    [[nodiscard]] ProviderResult<std::vector<contracts::RemoteCalendar>> list_calendars(
        const CancelToken& cancel) override {
        auto session = slot_.read();
        if (!session) return std::unexpected(session.error());
        auto calendars = caldav_discover_calendars(**session, cancel);
        if (!calendars) return std::unexpected(calendars.error());
        std::vector<contracts::RemoteCalendar> listed;
        // listed.empty() is evaluated while the element is being built, before it is added: for
        // /a/ and /b/ it gives true for /a/ and false for /b/.
        for (const auto& calendar : *calendars) {
            // The first calendar in URL order is the default.
            listed.push_back(contracts::RemoteCalendar{RemoteRef{account_id(), calendar.url, std::nullopt},
                                                       calendar.name, calendar.colour, listed.empty(),
                                                       calendar.writable, false, std::nullopt});
        }
        return listed;
    }

    // The date range is not used, so a caller cannot narrow the synchronisation with it. When the
    // delta says there is more, the caller continues by passing back the checkpoint that came with
    // it.
    [[nodiscard]] ProviderResult<contracts::ResourceDelta> sync_events(const RemoteRef& calendar,
                                                                       const std::optional<std::string>& checkpoint,
                                                                       const contracts::DateRange&,
                                                                       const CancelToken& cancel) override {
        auto session = slot_.read();
        if (!session) return std::unexpected(session.error());
        return caldav_sync_report(account_id(), **session, calendar, checkpoint, cancel);
    }

    [[nodiscard]] ProviderResult<std::string> fetch_event(const RemoteRef& event, const CancelToken& cancel) override {
        auto session = slot_.read();
        if (!session) return std::unexpected(session.error());
        return caldav_fetch_event(account_id(), **session, event, cancel);
    }

    // A request with scheduling messages is refused whole, not written without them, so an event
    // is not stored while its messages silently go unsent.
    [[nodiscard]] ProviderResult<RemoteRef> write_event(const RemoteRef& collection, std::string_view item,
                                                        const std::optional<RemoteRef>& existing,
                                                        bool send_scheduling_messages,
                                                        const CancelToken& cancel) override {
        if (send_scheduling_messages) return no_scheduling();
        auto session = slot_.read();
        if (!session) return std::unexpected(session.error());
        return caldav_put_event(account_id(), **session, collection, item, existing, cancel);
    }

    [[nodiscard]] ProviderResult<void> delete_event(const RemoteRef& event, bool send_scheduling_messages,
                                                    const CancelToken& cancel) override {
        if (send_scheduling_messages) return no_scheduling();
        auto session = slot_.read();
        if (!session) return std::unexpected(session.error());
        return caldav_delete_event(account_id(), **session, event, cancel);
    }

    [[nodiscard]] ProviderResult<void> respond_to_invitation(const RemoteRef&, contracts::PartStat,
                                                             const std::optional<std::string>&,
                                                             const CancelToken&) override {
        return std::unexpected(contracts::unsupported(texts::kCapabilityInvitationResponse));
    }

    [[nodiscard]] ProviderResult<std::vector<contracts::FreeBusy>> free_busy(std::span<const std::string>,
                                                                             const contracts::DateRange&,
                                                                             const CancelToken&) override {
        return std::unexpected(contracts::unsupported(texts::kCapabilityFreeBusy));
    }

    [[nodiscard]] ProviderResult<std::string> export_event(const RemoteRef& event, const CancelToken& cancel) override {
        return fetch_event(event, cancel);
    }

    // The UID is read from the item itself and compared with the caller's before the slot is read,
    // so a mismatch sends nothing: an item with UID a1 imported as a2 fails here.
    [[nodiscard]] ProviderResult<contracts::ImportOutcome> import_event(const RemoteRef& collection,
                                                                        std::string_view item, std::string_view uid,
                                                                        const CancelToken& cancel) override {
        auto found = caldav_event_uid(item);
        if (!found) return std::unexpected(found.error());
        if (*found != uid) return fail(contracts::kCalendarUidMismatch);
        auto session = slot_.read();
        if (!session) return std::unexpected(session.error());
        return caldav_import_event(account_id(), **session, collection, item, uid, cancel);
    }

  private:
    // Copied from at each check, not moved, so a repeated check builds its client from the same
    // values.
    CalDavProviderOptions options_;
    // Holds the session of the last successful check. It is cleared as the next check begins, so
    // operations started during that check find no session.
    contracts::StoredSignIn<SessionHandle> slot_;
};

}  // namespace

// The new provider is signed out: check_connection has to succeed before its calendars can be read
// or written.
std::shared_ptr<contracts::AccountProvider> make_caldav_provider(contracts::LocalId account,
                                                                 CalDavProviderOptions options) {
    return std::make_shared<CalDavProvider>(account, std::move(options));
}

}  // namespace quillpost::dav
