#pragma once
// What every provider shares, so that a provider writes only what differs: the facets it serves and the capability
// answers (ProviderSkeleton), the refusal of an operation it leaves out (unsupported), and the sign-in that its
// connection check stores for the operations that follow (StoredSignIn).
//
// A provider derives from ProviderSkeleton<Facet...> with the facet interfaces it serves (MailProvider,
// CalendarProvider, ...); each facet accessor answers the object itself for a listed facet and null for the others.
// The account kind and the capability set are fixed when the object is built. It then overrides check_connection
// and the operations of its facets; every other account operation has its default.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts {

// Unsupported with `capability`, the text that names what the account cannot do.
[[nodiscard]] ProviderError unsupported(UserText capability);
// Auth with SignInRequired: the answer of an operation before a connection check stored a sign-in.
[[nodiscard]] ProviderError sign_in_required();

template <class... Facets>
class ProviderSkeleton : public AccountProvider, public Facets... {
  public:
    ProviderSkeleton(LocalId account_id, AccountKind kind, CapabilitySet capabilities)
        : account_id_(account_id), kind_(kind), capabilities_(std::move(capabilities)) {}

    [[nodiscard]] LocalId account_id() const noexcept { return account_id_; }
    // Whether the reference (every reference) names this provider's account.
    [[nodiscard]] bool owns(const RemoteRef& ref) const noexcept { return ref.account_id == account_id_; }
    [[nodiscard]] bool owns(std::span<const RemoteRef> refs) const noexcept {
        return std::all_of(refs.begin(), refs.end(), [&](const RemoteRef& ref) { return owns(ref); });
    }

    AccountKind account_kind() const override { return kind_; }
    // No transport counts its bytes unless the provider says otherwise.
    std::optional<std::uint64_t> received_bytes() const override { return std::nullopt; }
    [[nodiscard]] ProviderResult<CapabilitySet> capabilities(const CancelToken&) override { return capabilities_; }

    MailProvider* mail() override { return facet<MailProvider>(); }
    CalendarProvider* calendar() override { return facet<CalendarProvider>(); }
    ContactsProvider* contacts() override { return facet<ContactsProvider>(); }
    TasksProvider* tasks() override { return facet<TasksProvider>(); }
    MailboxServicesProvider* mailbox_services() override { return facet<MailboxServicesProvider>(); }

  private:
    template <class Facet>
    Facet* facet() {
        if constexpr ((std::is_same_v<Facet, Facets> || ...)) {
            return this;
        } else {
            return nullptr;
        }
    }

    LocalId account_id_;
    AccountKind kind_;
    CapabilitySet capabilities_;
};

// The sign-in data the last successful connection check stored (endpoints, credentials), read by every operation
// that signs in. It lives only in memory. Safe to use from several threads.
template <class Record>
class StoredSignIn {
  public:
    // A copy of the stored record; sign_in_required() when none is stored.
    [[nodiscard]] ProviderResult<Record> read() const {
        ReaderLock lock(mutex_);
        if (!record_) return std::unexpected(sign_in_required());
        return *record_;
    }
    void store(Record record) {
        WriterLock lock(mutex_);
        record_ = std::move(record);
    }
    // Signs out: reads answer sign_in_required() until the next store.
    void clear() {
        WriterLock lock(mutex_);
        record_.reset();
    }

  private:
    mutable SharedMutex mutex_;
    std::optional<Record> record_ QUILLPOST_GUARDED_BY(mutex_);
};

}  // namespace quillpost::contracts
