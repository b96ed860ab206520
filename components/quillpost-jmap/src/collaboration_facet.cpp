// The contacts and tasks facets of the JMAP provider, over the account's DAV collections.
#include "errors.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/ical/task.hpp"
#include "quillpost/jmap/collaboration.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

using contracts::ProviderResult;
using contracts::RemoteRef;

namespace {

[[nodiscard]] ProviderResult<void> guard(const JmapProvider& provider, const RemoteRef& ref) {
    if (!provider.owns(ref)) return std::unexpected(permission_denied());
    if (ref.remote_id.size() > kMaxDavReferenceBytes) return std::unexpected(protocol(texts::kDavReferenceTooLong));
    return {};
}

[[nodiscard]] ProviderResult<std::string> uid_of(DavResourceKind kind, std::string_view text) {
    if (kind == DavResourceKind::VCard) {
        auto card = vcard::parse_vcard(text);
        if (!card) return std::unexpected(card.error());
        return std::move(card->uid);
    }
    auto task = ical::parse_task_ical(text);
    if (!task) return std::unexpected(task.error());
    return std::move(task->uid);
}

struct Step {
    std::vector<contracts::ResourceChange> created, updated;
    std::vector<contracts::SkippedResource> skipped;
    std::vector<std::string> removed;
    std::string checkpoint;
};

}  // namespace

// What every collaboration operation starts from: the DAV client and a connection (writable for writes).
struct JmapCollaboration {
    [[nodiscard]] static ProviderResult<std::pair<const JmapDavClient*, std::shared_ptr<const JmapConnection>>>
    begin(const JmapProvider& provider, const std::shared_ptr<const JmapDavClient>& dav, bool writing) {
        if (!dav) return std::unexpected(unsupported_capability(texts::kDavCollaboration));
        auto connection = writing ? provider.writable_session() : provider.session();
        if (!connection) return std::unexpected(connection.error());
        return std::pair{dav.get(), std::move(*connection)};
    }

    // One sync step of a collection; a resource that cannot be read is skipped and reported.
    [[nodiscard]] static ProviderResult<Step> sync(const JmapProvider& provider,
                                                   const std::shared_ptr<const JmapDavClient>& dav,
                                                   const RemoteRef& collection, DavResourceKind kind,
                                                   const std::optional<std::string>& checkpoint,
                                                   const contracts::CancelToken& cancel) {
        if (auto checked = guard(provider, collection); !checked) return std::unexpected(checked.error());
        auto started = begin(provider, dav, false);
        if (!started) return std::unexpected(started.error());
        auto [client, connection] = std::move(*started);
        const JmapDavCheck readable = [kind](std::string_view text) -> ProviderResult<void> {
            auto uid = uid_of(kind, text);
            if (!uid) return std::unexpected(std::move(uid.error()));
            return {};
        };
        auto result = client->sync(*connection, collection.remote_id, kind, checkpoint, readable, cancel);
        if (!result) return std::unexpected(result.error());
        Step step;
        step.skipped = std::move(result->skipped);
        for (auto& fetched : result->changed) {
            auto uid = uid_of(kind, fetched.body);
            if (!uid) {
                // Where the DAV client did not apply the check, it is applied here.
                step.skipped.push_back({fetched.href, std::move(uid.error()), {}});
                continue;
            }
            contracts::ResourceChange change{RemoteRef{provider.account_id(), fetched.href, fetched.etag},
                                             std::move(*uid), std::move(fetched.body)};
            (result->new_hrefs.contains(fetched.href) ? step.created : step.updated).push_back(std::move(change));
        }
        step.removed = std::move(result->removed);
        step.checkpoint = std::move(result->checkpoint);
        return step;
    }

    [[nodiscard]] static ProviderResult<std::string> fetch(const JmapProvider& provider,
                                                           const std::shared_ptr<const JmapDavClient>& dav,
                                                           const RemoteRef& resource, DavResourceKind kind,
                                                           const contracts::CancelToken& cancel) {
        if (auto checked = guard(provider, resource); !checked) return std::unexpected(checked.error());
        auto started = begin(provider, dav, false);
        if (!started) return std::unexpected(started.error());
        auto got = started->first->get(*started->second, resource.remote_id, resource.remote_rev, cancel);
        if (!got) return std::unexpected(got.error());
        if (auto uid = uid_of(kind, got->body); !uid) return std::unexpected(uid.error());
        return std::move(got->body);
    }

    [[nodiscard]] static ProviderResult<RemoteRef> write(const JmapProvider& provider,
                                                         const std::shared_ptr<const JmapDavClient>& dav,
                                                         const RemoteRef& collection, std::string_view item,
                                                         const std::optional<RemoteRef>& existing,
                                                         DavResourceKind kind, const contracts::CancelToken& cancel) {
        if (auto checked = guard(provider, collection); !checked) return std::unexpected(checked.error());
        if (existing) {
            if (auto checked = guard(provider, *existing); !checked) return std::unexpected(checked.error());
        }
        auto uid = uid_of(kind, item);
        if (!uid) return std::unexpected(uid.error());
        auto started = begin(provider, dav, true);
        if (!started) return std::unexpected(started.error());
        auto stored = dav_store_resource(*started->first, *started->second, kind, collection.remote_id, *uid, item,
                                         existing, cancel);
        if (!stored) return std::unexpected(stored.error());
        return RemoteRef{provider.account_id(), std::move(stored->href), std::move(stored->etag)};
    }

    [[nodiscard]] static ProviderResult<void> remove(const JmapProvider& provider,
                                                     const std::shared_ptr<const JmapDavClient>& dav,
                                                     const RemoteRef& resource, DavResourceKind kind,
                                                     const contracts::CancelToken& cancel) {
        if (auto checked = guard(provider, resource); !checked) return std::unexpected(checked.error());
        auto started = begin(provider, dav, true);
        if (!started) return std::unexpected(started.error());
        return dav_delete_resource(*started->first, *started->second, kind, resource, cancel);
    }

    [[nodiscard]] static ProviderResult<std::vector<JmapDavCollection>> collections(
        const JmapProvider& provider, const std::shared_ptr<const JmapDavClient>& dav,
        const contracts::CancelToken& cancel) {
        auto started = begin(provider, dav, false);
        if (!started) return std::unexpected(started.error());
        return started->first->discover(*started->second, cancel);
    }
};

ProviderResult<std::vector<contracts::RemoteAddressBook>> JmapProvider::list_address_books(
    const contracts::CancelToken& cancel) {
    auto found = JmapCollaboration::collections(*this, options_.dav_client, cancel);
    if (!found) return std::unexpected(found.error());
    std::vector<contracts::RemoteAddressBook> out;
    for (const auto& collection : *found) {
        if (!collection.address_book) continue;
        contracts::RemoteAddressBook book;
        book.remote = RemoteRef{account_id(), collection.href, std::nullopt};
        book.name = collection.name.empty() ? std::string(contracts::kUnnamedCollection) : collection.name;
        book.is_default = false;
        book.can_write = collection.writable;
        book.kind = contracts::AddressBookKind::Personal;
        out.push_back(std::move(book));
    }
    return out;
}

ProviderResult<contracts::ResourceDelta> JmapProvider::sync_contacts(const RemoteRef& address_book,
                                                                     const std::optional<std::string>& checkpoint,
                                                                     const contracts::CancelToken& cancel) {
    auto step = JmapCollaboration::sync(*this, options_.dav_client, address_book, DavResourceKind::VCard, checkpoint,
                                        cancel);
    if (!step) return std::unexpected(step.error());
    contracts::ResourceDelta delta;
    delta.created = std::move(step->created);
    delta.updated = std::move(step->updated);
    delta.removed = std::move(step->removed);
    delta.checkpoint = std::move(step->checkpoint);
    delta.skipped = std::move(step->skipped);
    return delta;
}

ProviderResult<std::string> JmapProvider::fetch_contacts(const RemoteRef& contact,
                                                         const contracts::CancelToken& cancel) {
    return export_contact(contact, cancel);
}

ProviderResult<RemoteRef> JmapProvider::write_contact(const RemoteRef& collection, std::string_view item,
                                                      const std::optional<RemoteRef>& existing,
                                                      const contracts::CancelToken& cancel) {
    return JmapCollaboration::write(*this, options_.dav_client, collection, item, existing, DavResourceKind::VCard,
                                    cancel);
}

ProviderResult<void> JmapProvider::delete_contact(const RemoteRef& contact, const contracts::CancelToken& cancel) {
    return JmapCollaboration::remove(*this, options_.dav_client, contact, DavResourceKind::VCard, cancel);
}

ProviderResult<std::vector<contracts::DirectoryEntry>> JmapProvider::directory_search(std::string_view,
                                                                                      std::uint32_t,
                                                                                      const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(texts::kDavDirectorySearch));
}

ProviderResult<std::string> JmapProvider::export_contact(const RemoteRef& contact,
                                                         const contracts::CancelToken& cancel) {
    return JmapCollaboration::fetch(*this, options_.dav_client, contact, DavResourceKind::VCard, cancel);
}

ProviderResult<contracts::ImportOutcome> JmapProvider::import_contact(const RemoteRef& collection,
                                                                      std::string_view item, std::string_view uid,
                                                                      const contracts::CancelToken& cancel) {
    auto card = vcard::parse_vcard(item);
    if (!card) return std::unexpected(card.error());
    if (card->uid != uid) return std::unexpected(protocol(contracts::kContactUidMismatch));
    auto listing = sync_contacts(collection, std::nullopt, cancel);
    if (!listing) return std::unexpected(listing.error());
    for (const auto& contact : listing->created) {
        if (contact.uid == uid) return contracts::ImportOutcome(contracts::ImportExisting{contact.remote});
    }
    auto written = write_contact(collection, item, std::nullopt, cancel);
    if (!written) return std::unexpected(written.error());
    return contracts::ImportOutcome(contracts::ImportStored{std::move(*written)});
}

ProviderResult<std::vector<contracts::RemoteTaskList>> JmapProvider::list_task_lists(
    const contracts::CancelToken& cancel) {
    auto found = JmapCollaboration::collections(*this, options_.dav_client, cancel);
    if (!found) return std::unexpected(found.error());
    std::vector<contracts::RemoteTaskList> out;
    for (const auto& collection : *found) {
        if (!collection.tasks) continue;
        contracts::RemoteTaskList list;
        list.remote = RemoteRef{account_id(), collection.href, std::nullopt};
        list.name = collection.name.empty() ? std::string(contracts::kUnnamedCollection) : collection.name;
        list.can_write = collection.writable;
        out.push_back(std::move(list));
    }
    return out;
}

ProviderResult<contracts::TaskDelta> JmapProvider::sync_tasks(const RemoteRef& list,
                                                              const std::optional<std::string>& checkpoint,
                                                              const contracts::CancelToken& cancel) {
    auto step =
        JmapCollaboration::sync(*this, options_.dav_client, list, DavResourceKind::VTodo, checkpoint, cancel);
    if (!step) return std::unexpected(step.error());
    contracts::TaskDelta delta;
    for (auto& change : step->created) delta.created.push_back({std::move(change.remote), std::move(change.body)});
    for (auto& change : step->updated) delta.updated.push_back({std::move(change.remote), std::move(change.body)});
    delta.removed = std::move(step->removed);
    delta.checkpoint = std::move(step->checkpoint);
    delta.skipped = std::move(step->skipped);
    return delta;
}

ProviderResult<std::string> JmapProvider::fetch_tasks(const RemoteRef& task, const contracts::CancelToken& cancel) {
    return JmapCollaboration::fetch(*this, options_.dav_client, task, DavResourceKind::VTodo, cancel);
}

ProviderResult<contracts::ImportOutcome> JmapProvider::import_task(const RemoteRef& list, std::string_view item,
                                                                   const contracts::CancelToken& cancel) {
    auto task = ical::parse_task_ical(item);
    if (!task) return std::unexpected(task.error());
    auto listing = sync_tasks(list, std::nullopt, cancel);
    if (!listing) return std::unexpected(listing.error());
    for (const auto& existing : listing->created) {
        auto read = ical::parse_task_ical(existing.body);
        if (!read) return std::unexpected(read.error());
        if (read->uid == task->uid) return contracts::ImportOutcome(contracts::ImportExisting{existing.remote});
    }
    auto written = write_task(list, item, std::nullopt, cancel);
    if (!written) return std::unexpected(written.error());
    return contracts::ImportOutcome(contracts::ImportStored{std::move(*written)});
}

ProviderResult<RemoteRef> JmapProvider::write_task(const RemoteRef& list, std::string_view item,
                                                   const std::optional<RemoteRef>& existing,
                                                   const contracts::CancelToken& cancel) {
    return JmapCollaboration::write(*this, options_.dav_client, list, item, existing, DavResourceKind::VTodo, cancel);
}

ProviderResult<void> JmapProvider::delete_task(const RemoteRef& task, const contracts::CancelToken& cancel) {
    return JmapCollaboration::remove(*this, options_.dav_client, task, DavResourceKind::VTodo, cancel);
}

}  // namespace quillpost::jmap
