#pragma once
// The provider of the maker's service (account kind Ruzuvir), spoken to over JMAP. The connection check is the
// only place that reads the session resource; it installs a new JmapConnection that every operation then takes
// through jmap_session (or jmap_writable_session when it changes server data). An operation keeps the connection
// it took to its end, even when a later check replaces it.
//
// A check keeps the previous connection in place until the new one is read: operations running meanwhile, and
// the ones after a check that failed on the network, keep working with it. A check that reaches the server and
// is refused (wrong password, unusable session) removes it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

struct JmapProviderOptions {
    JmapHttpOptions http;
};

class JmapProvider final : public contracts::ProviderSkeleton<> {
  public:
    JmapProvider(contracts::LocalId account, JmapProviderOptions options);

    std::optional<std::string> server_host(const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ConnectionCheck> check_connection(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::CapabilitySet> capabilities(
        const contracts::CancelToken& cancel) override;

    // The current connection; Auth SignInRequired before a check succeeded.
    [[nodiscard]] contracts::ProviderResult<std::shared_ptr<const JmapConnection>> session() const;
    // As session(), but a read-only mail account answers Auth PermissionDenied.
    [[nodiscard]] contracts::ProviderResult<std::shared_ptr<const JmapConnection>> writable_session() const;

    // Held for a whole check, and by the operations that look up and then write on the server, so that none of
    // them overlaps another on this account. Always taken before the session's own lock.
    [[nodiscard]] contracts::Mutex& connect_lock() const QUILLPOST_RETURN_CAPABILITY(connect_lock_) {
        return connect_lock_;
    }

  private:
    [[nodiscard]] contracts::ProviderResult<contracts::ConnectionCheck> check_locked(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) QUILLPOST_REQUIRES(connect_lock_);

    JmapProviderOptions options_;
    mutable contracts::Mutex connect_lock_;
    mutable contracts::SharedMutex session_lock_;
    std::shared_ptr<const JmapConnection> connection_ QUILLPOST_GUARDED_BY(session_lock_);
    bool contacts_available_ QUILLPOST_GUARDED_BY(session_lock_) = false;
    bool tasks_available_ QUILLPOST_GUARDED_BY(session_lock_) = false;
};

[[nodiscard]] std::shared_ptr<JmapProvider> make_jmap_provider(contracts::LocalId account,
                                                               JmapProviderOptions options = {});

[[nodiscard]] inline contracts::ProviderResult<std::shared_ptr<const JmapConnection>> jmap_session(
    const JmapProvider& provider) {
    return provider.session();
}
[[nodiscard]] inline contracts::ProviderResult<std::shared_ptr<const JmapConnection>> jmap_writable_session(
    const JmapProvider& provider) {
    return provider.writable_session();
}

// The capabilities of a connected account (the DAV flags say whether contacts and tasks were found).
[[nodiscard]] contracts::CapabilitySet jmap_capabilities(const JmapSession& session, bool contacts_available,
                                                         bool tasks_available);

// An Identity object as the server sends it.
struct WireIdentity {
    std::string id;
    std::string name;
    std::string email;
    std::optional<std::string> reply_to;  // the first address of "replyTo"
    std::optional<std::string> text_signature;
    std::optional<std::string> html_signature;
    friend bool operator==(const WireIdentity&, const WireIdentity&) = default;
};

// The mail account's sending identities, in the server's order; none without the submission capability.
[[nodiscard]] contracts::ProviderResult<std::vector<WireIdentity>> jmap_read_identities(
    const JmapConnection& connection, const contracts::CancelToken& cancel);
// The first identity of the list is the default.
[[nodiscard]] std::vector<contracts::Identity> jmap_identities(const std::vector<WireIdentity>& identities);

}  // namespace quillpost::jmap
