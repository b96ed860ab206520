/*
 * Contact and sender address reads go to the store through Core::run_storage, each as one closure
 * whose result to_core converts. Deletion differs: it pairs the store's delete with a lookup of
 * the contact's account and leaves both to delete_then_sync.
 */
#include <utility>

#include "core/store_results.hpp"
#include "core/user_deletion.hpp"
#include "quillpost/core/contacts.hpp"
#include "quillpost/store/contacts/contact_records.hpp"
#include "quillpost/store/mail/message_lookups.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

rt::Awaitable<std::expected<std::vector<contracts::Contact>, CoreError>> list_contacts(const Core& core,
                                                                                       ContactQuery query) {
    // The query is moved into the closure, which then owns the search text and the book ids that
    // the store call reads.
    auto work = core.run_storage([query = std::move(query)](store::Store& store) {
        return to_core(
            store::contacts::list_contact_records(store, query.book_ids, query.search, query.offset, query.limit));
    });
    co_return co_await std::move(work);
}

rt::Awaitable<std::expected<std::vector<contracts::Address>, CoreError>> complete_sender_addresses(const Core& core,
                                                                                                 std::string typed) {
    // The typed text is passed on as it is, even when empty; kMaxSenderCompletions is the limit
    // given to the store.
    auto work = [typed = std::move(typed)](store::Store& store) {
        return to_core(store::list_sender_addresses(store, typed, kMaxSenderCompletions));
    };
    co_return co_await core.run_storage(std::move(work));
}

rt::Awaitable<std::expected<contracts::Contact, CoreError>> get_contact(const Core& core, LocalId id) {
    auto work = [id](store::Store& store) { return to_core(store::contacts::get_contact_record(store, id)); };
    co_return co_await core.run_storage(std::move(work));
}

// The caller names the revision it expects, and it goes to the store's delete together with the
// id, inside one storage closure.
rt::Awaitable<std::expected<void, CoreError>> delete_contact(const Core& core, LocalId id,
                                                             contracts::Fingerprint expected_revision) {
    auto deletion = core.run_storage([id, expected_revision](store::Store& store) {
        return to_core(store::contacts::delete_contact(store, id, expected_revision));
    });
    // The account id comes from the contact's own record, so a record that cannot be read answers
    // with the store's error instead of an account.
    auto account_of = [id](store::Store& store) -> std::expected<LocalId, store::StoreError> {
        auto contact = store::contacts::get_contact_record(store, id);
        if (!contact) return std::unexpected(std::move(contact.error()));
        return contact->remote.account_id;
    };
    co_return co_await delete_then_sync(core, account_of, std::move(deletion));
}

}  // namespace quillpost::core
