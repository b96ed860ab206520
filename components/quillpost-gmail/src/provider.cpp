/*
 * Builds the Gmail provider, checks that it is signed in to the expected address, and holds the
 * shared state that concurrent operations rely on. Operations queue on a ticket lock, and the
 * holder is a shared pointer whose destruction lets the next ticket in. Label names and message
 * metadata live in caches with their own mutexes, independent of that queue. Metadata is kept as
 * JSON text and parsed again on each hit, after the cache mutex is released.
 */
#include "gmail_provider.hpp"

#include <stop_token>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

bool provider_same_address(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Tickets are served in the order they were drawn. Null means the wait was cancelled; a caller
// whose turn has already come gets the lock even if cancel was requested. Copies of the returned
// pointer share one hold, which ends with the last copy. The pointer refers to this object without
// owning it, so the lock must outlive its holders.
std::shared_ptr<void> GmailOperationLock::acquire(const contracts::CancelToken& cancel) {
    std::uint64_t ticket = 0;
    {
        contracts::MutexLock lock(mutex_);
        ticket = next_ticket_++;
    }
    // Must be registered before mutex_ is taken below: if stop was already requested, the callback
    // runs right here on this thread and locks mutex_ itself. The order also matters on the way
    // out, because the later lock is destroyed first and so a callback still running on another
    // thread can finish while this destructor waits for it.
    std::stop_callback wake(cancel, [this] {
        contracts::MutexLock lock(mutex_);
        changed_.notify_all();
    });
    contracts::MutexLock lock(mutex_);
    while (serving_ != ticket) {
        if (cancel.stop_requested()) {
            // The ticket stays in the queue's numbering, so release() has to know to skip it;
            // otherwise serving_ would stop at a number nobody waits for.
            abandoned_.insert(ticket);
            return nullptr;
        }
        lock.wait(changed_);
    }
    return std::shared_ptr<void>(this, [](GmailOperationLock* self) { self->release(); });
}

// Moves on to the next ticket that still has a waiter. With serving_ at 4 and tickets 5 and 6
// abandoned, it ends at 7 and both are erased from the set.
void GmailOperationLock::release() {
    contracts::MutexLock lock(mutex_);
    ++serving_;
    while (abandoned_.erase(serving_) > 0) ++serving_;
    // Wakes all waiters, since each waits for its own number and a single wake-up could reach the
    // wrong one.
    changed_.notify_all();
}

// Swaps in the whole map under the writer lock, so readers that take the lock see either the old
// names or the new ones. Once broken_ is set, this method never clears it and every later call
// fails.
ProviderResult<void> GmailLabelCache::replace(std::map<std::string, std::string> names) {
    contracts::WriterLock lock(mutex_);
    if (broken_) return std::unexpected(ProviderError::Protocol{texts::kLabelsUnavailable});
    try {
        names_ = std::move(names);
    } catch (...) {
        // A half-replaced cache would hand out wrong keywords: refuse every later use instead.
        broken_ = true;
        return std::unexpected(ProviderError::Protocol{texts::kLabelsUnavailable});
    }
    return {};
}

// A text that does not parse within the default limits gives none, so both lookups report it as a
// miss.
std::optional<contracts::JsonValue> GmailMetadataCache::parse(const std::string& text) const {
    auto parsed = contracts::json::parse_json_value(text, contracts::json::JsonLimits{});
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// A hit needs the same history id the entry was stored with; an empty history never matches. The
// text is copied under the mutex so that parsing does not hold up other threads.
std::optional<contracts::JsonValue> GmailMetadataCache::find(const std::string& history, const std::string& id) const {
    std::string text;
    {
        contracts::MutexLock lock(mutex_);
        const auto found = kept_.find(id);
        if (history.empty() || found == kept_.end() || found->second.history != history) return std::nullopt;
        text = found->second.text;
    }
    return parse(text);
}

// Ignores the history id, so the result may have been stored under an older one. Use it only for
// what does not depend on the current history.
std::optional<contracts::JsonValue> GmailMetadataCache::find_content(const std::string& id) const {
    std::string text;
    {
        contracts::MutexLock lock(mutex_);
        const auto found = kept_.find(id);
        if (found == kept_.end()) return std::nullopt;
        text = found->second.text;
    }
    return parse(text);
}

// Stores the resource as text, written before the mutex is taken. An empty history is not kept, as
// find() could never match it.
void GmailMetadataCache::keep(const std::string& history, const std::string& id, const contracts::JsonValue& resource) {
    if (history.empty()) return;
    std::string text = contracts::json::write_json(resource);
    contracts::MutexLock lock(mutex_);
    // The old entry goes first: its bytes would otherwise be counted twice, and emplace below does
    // not overwrite an existing key.
    if (const auto found = kept_.find(id); found != kept_.end()) {
        bytes_ -= found->second.text.size() + id.size();
        kept_.erase(found);
    }
    // Over budget, the whole cache is emptied instead of evicting single entries. With a budget of
    // 100, 90 bytes kept and a new entry of 20, only the new 20 remain. An entry larger than the
    // budget by itself is still stored, alone.
    if (bytes_ + text.size() + id.size() > kBudgetBytes) {
        kept_.clear();
        bytes_ = 0;
    }
    bytes_ += text.size() + id.size();
    kept_.emplace(id, Kept{history, std::move(text)});
}

GmailProvider::GmailProvider(contracts::LocalId account, std::shared_ptr<GoogleTransport> transport,
                             std::shared_ptr<GoogleProviderStateStore> state, bool tasks_enabled)
    : ProviderSkeleton(account, contracts::AccountKind::Gmail, gmail_capabilities(tasks_enabled)),
      transport_(std::move(transport)),
      state_(std::move(state)),
      tasks_enabled_(tasks_enabled) {}

// The caller must keep the pointer for as long as its operation runs. A cancelled wait is reported
// as a network error.
ProviderResult<std::shared_ptr<void>> GmailProvider::hold_operations(const contracts::CancelToken& cancel) const {
    auto holder = operations_.acquire(cancel);
    if (!holder) return std::unexpected(ProviderError::Network{texts::kRequestNotCompleted});
    return holder;
}

std::optional<std::uint64_t> GmailProvider::received_bytes() const { return transport_->received_bytes(); }

// The credentials argument is unused, as the request goes through the transport the provider was
// built with. The identity takes its name and address from the settings, not from the profile's
// spelling.
ProviderResult<contracts::ConnectionCheck> GmailProvider::check_connection(const contracts::Credentials&,
                                                                          const contracts::AccountSettings& settings,
                                                                          const contracts::CancelToken& cancel) {
    auto profile = google_send_request(*transport_, {.api = GoogleApi::Gmail, .method = "GET", .path = {"profile"}},
                                       cancel);
    if (!profile) return std::unexpected(std::move(profile.error()));
    const auto* address = profile->find("emailAddress");
    if (address == nullptr || address->if_string() == nullptr || address->if_string()->empty()) {
        return std::unexpected(ProviderError::Protocol{texts::kIncompleteResponse});
    }
    // Catches a sign-in to a different Google account than the one configured, which would
    // otherwise pass as a working connection.
    if (!provider_same_address(*address->if_string(), settings.email)) {
        return std::unexpected(ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    }
    contracts::Identity identity{.name = settings.display_name,
                                 .email = settings.email,
                                 .signature_html = std::nullopt,
                                 .signature_text = std::nullopt,
                                 .reply_to = std::nullopt,
                                 .is_default = true};
    return contracts::ConnectionCheck{.capabilities = gmail_capabilities(tasks_enabled_), .identities = {identity}};
}

// Used by both the constructor and check_connection, so the two report the same set. Only tasks
// varies by account.
contracts::CapabilitySet gmail_capabilities(bool tasks_enabled) {
    contracts::CapabilitySet set;
    set.mail = true;
    set.mail_import = true;
    set.mail_push = false;
    set.server_threads = true;
    set.server_search = true;
    set.arbitrary_keywords = true;
    set.keyword_limit = 10000;
    set.max_message_size = kGmailMaxMessageSize;
    set.folder_hierarchy = false;
    set.multi_folder_message = true;
    set.move_within_account = true;
    set.drafts_on_server = true;
    set.calendar = true;
    set.scheduling = true;
    set.tasks = tasks_enabled;
    set.contacts = true;
    set.oauth = true;
    return set;
}

contracts::RemoteRef gmail_remote_ref(const GmailProvider& provider, std::string_view id) {
    return contracts::RemoteRef{.account_id = provider.account_id(), .remote_id = std::string(id), .remote_rev = std::nullopt};
}

// An id of exactly kGoogleMaxSegmentBytes still passes; one byte more is refused, as are empty ids
// and references the provider does not own.
ProviderResult<void> check_google_ref(const GmailProvider& provider, const contracts::RemoteRef& ref) {
    if (!provider.owns(ref) || ref.remote_id.empty() || ref.remote_id.size() > kGoogleMaxSegmentBytes) {
        return std::unexpected(ProviderError::Protocol{texts::kInvalidResourceReference});
    }
    return {};
}

// None means the provider is not a Gmail one, which differs from zero requests waiting.
std::optional<std::uint64_t> gmail_requests_waiting(const contracts::AccountProvider& provider) {
    const auto* gmail = dynamic_cast<const GmailProvider*>(&provider);
    if (gmail == nullptr) return std::nullopt;
    return gmail->transport().gate().waiting();
}

// Checks the state store before the transport is created, so a missing store consumes no tokens.
// Moving the tokens out leaves the other members of sign_in usable for the constructor.
ProviderResult<std::shared_ptr<contracts::AccountProvider>> make_gmail_provider(GmailSignIn sign_in,
                                                                               GoogleTransportOptions options) {
    if (!sign_in.state) return std::unexpected(ProviderError::Protocol{texts::kCouldNotInitializeHttps});
    auto transport = GoogleTransport::create(std::move(sign_in.tokens), std::move(options));
    if (!transport) return std::unexpected(std::move(transport.error()));
    return std::make_shared<GmailProvider>(sign_in.account, std::move(*transport), std::move(sign_in.state),
                                           sign_in.task_access);
}

}  // namespace quillpost::gmail
