// The contacts view: address books, paging through contacts, one contact, saving and deleting contacts, and the
// server directory of an account. Moving and copying contacts between address books is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/provider/contacts_provider.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/contacts.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/directory.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "texts.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;

// Upper bounds for one contacts.list call, inclusive: exactly 200 contacts, 200 address books or
// 4096 bytes of query text still pass.
inline constexpr std::uint32_t kMaxContactPage = 200;
inline constexpr std::size_t kMaxContactAddressBooks = 200;
inline constexpr std::size_t kMaxContactQueryBytes = 4096;

CommandTask<std::vector<contracts::AddressBook>> list_addressbooks(CommandCall call) {
    auto core = core_of(call);
    auto work = core::list_addressbooks(*core);
    co_return co_await std::move(work);
}

// Checks the size of the request before the Core sees it. Only offset has no bound here; a page
// walks through a long list by raising it while keeping limit within range.
CommandTask<std::vector<contracts::Contact>> list_contacts(CommandCall call, std::optional<std::vector<LocalId>> books,
                                                           std::optional<std::string> query, std::uint32_t offset,
                                                           std::uint32_t limit) {
    auto core = core_of(call);
    // A limit of 0 or 201 is refused, 1 and 200 are accepted. The optional arguments are measured
    // only when present, so leaving them out never fails. The query is counted in bytes, not
    // letters: 4096 bytes hold just 2048 letters that take two bytes each in UTF-8.
    if (limit < 1 || limit > kMaxContactPage || (books && books->size() > kMaxContactAddressBooks) ||
        (query && query->size() > kMaxContactQueryBytes))
        co_return std::unexpected(contracts::protocol_core_error(texts::kContactQueryLimits));
    // An absent query becomes the empty string, so the Core cannot tell the two apart. The book
    // list stays optional, and an absent list therefore remains distinct from an empty one.
    auto work = core::list_contacts(*core, core::ContactQuery{std::move(books), query.value_or(""), offset, limit});
    co_return co_await std::move(work);
}

CommandTask<contracts::Contact> get_contact(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::get_contact(*core, id);
    co_return co_await std::move(work);
}

// One command for saving both new and changed contacts; the draft is moved in whole, and the
// answer is the contact as the Core returns it, which the page should show in place of its draft.
CommandTask<contracts::Contact> upsert_contact(CommandCall call, contracts::ContactDraft draft) {
    auto core = core_of(call);
    auto work = core::upsert_contact(*core, std::move(draft));
    co_return co_await std::move(work);
}

// The page sends the revision along with the id, so it has to keep the fingerprint it received
// with the contact.
CommandTask<void> delete_contact(CommandCall call, LocalId id, contracts::Fingerprint revision) {
    auto core = core_of(call);
    auto work = core::delete_contact(*core, id, revision);
    co_return co_await std::move(work);
}

// Bound to a single account, unlike list_contacts, and its text does not pass through the query
// limits above.
CommandTask<std::vector<contracts::DirectoryEntry>> directory_search(CommandCall call, LocalId account,
                                                                     std::string text) {
    auto core = core_of(call);
    auto work = core::search_directory(*core, account, std::move(text));
    co_return co_await std::move(work);
}

// Shared by move and copy. The parameters are unnamed because nothing reads them, but their types
// still define which arguments the commands take. The answer is an error in the Job result type,
// so callers handle it like any failed command.
CommandTask<contracts::Job> refuse_contact_transfer(CommandCall, std::vector<LocalId>, LocalId) {
    co_return std::unexpected(core::unsupported_core_error(contracts::kNotAvailableYet));
}

}  // namespace

bool register_contact_commands(CommandRegistry& registry) {
    bool ok = add_typed<"addressbooks.list", list_addressbooks>(registry);
    ok = add_typed<"contacts.list", list_contacts>(registry) && ok;
    ok = add_typed<"contacts.get", get_contact>(registry) && ok;
    ok = add_typed<"contacts.upsert", upsert_contact>(registry) && ok;
    ok = add_typed<"contacts.delete", delete_contact>(registry) && ok;
    ok = add_typed<"contacts.directory_search", directory_search>(registry) && ok;
    // Two names bound to the same refusal, so a page calling either gets a proper error rather
    // than an unknown command.
    ok = add_typed<"contacts.move", refuse_contact_transfer>(registry) && ok;
    ok = add_typed<"contacts.copy", refuse_contact_transfer>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
