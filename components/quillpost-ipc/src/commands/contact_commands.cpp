// The contacts view: address books, paging through contacts, one contact, saving and deleting contacts, and the
// server directory of an account. Moving and copying contacts between address books is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/record_read.hpp"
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
#include "quillpost/ipc/texts.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

inline constexpr std::uint32_t kMaxContactPage = 200;
inline constexpr std::size_t kMaxContactAddressBooks = 200;
inline constexpr std::size_t kMaxContactQueryBytes = 4096;

rt::Awaitable<Answer> list_addressbooks(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto listing = core::list_addressbooks(**core);
    auto books = co_await std::move(listing);
    co_return answer(books);
}

rt::Awaitable<Answer> list_contacts(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto books = call.optional_arg<std::vector<LocalId>>("abIds");
    if (!books) co_return reject(books.error());
    auto query = call.optional_arg<std::string>("query");
    if (!query) co_return reject(query.error());
    auto offset = call.arg<std::uint32_t>("offset");
    if (!offset) co_return reject(offset.error());
    auto limit = call.arg<std::uint32_t>("limit");
    if (!limit) co_return reject(limit.error());
    if (*limit < 1 || *limit > kMaxContactPage || (*books && (*books)->size() > kMaxContactAddressBooks) ||
        (*query && (*query)->size() > kMaxContactQueryBytes))
        co_return reject(contracts::protocol_core_error(texts::kContactQueryLimits));
    auto work =
        core::list_contacts(**core, core::ContactQuery{std::move(*books), query->value_or(""), *offset, *limit});
    auto contacts = co_await std::move(work);
    co_return answer(contacts);
}

rt::Awaitable<Answer> upsert_contact(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<contracts::ContactDraft>("contact");
    if (!draft) co_return reject(draft.error());
    auto saving = core::upsert_contact(**core, std::move(*draft));
    auto saved = co_await std::move(saving);
    co_return answer(saved);
}

rt::Awaitable<Answer> delete_contact(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto revision = call.arg<contracts::Fingerprint>("expectedRevision");
    if (!revision) co_return reject(revision.error());
    auto removal = core::delete_contact(**core, *id, *revision);
    auto removed = co_await std::move(removal);
    co_return answer(removed);
}

rt::Awaitable<Answer> directory_search(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("accountId");
    if (!account) co_return reject(account.error());
    auto text = call.arg<std::string>("q");
    if (!text) co_return reject(text.error());
    auto searching = core::search_directory(**core, *account, std::move(*text));
    auto entries = co_await std::move(searching);
    co_return answer(entries);
}

rt::Awaitable<Answer> refuse_contact_transfer(CommandCall call, std::string_view refusal) {
    auto ids = call.arg<std::vector<LocalId>>("ids");
    if (!ids) co_return reject(ids.error());
    auto target = call.arg<LocalId>("targetAbId");
    if (!target) co_return reject(target.error());
    co_return reject(core::unsupported_core_error(refusal));
}

}  // namespace

bool register_contact_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("addressbooks.list", list_addressbooks);
    ok = registry.add_task("contacts.list", list_contacts) && ok;
    ok = registry.add_task("contacts.get", read_record_by_id<core::get_contact>) && ok;
    ok = registry.add_task("contacts.upsert", upsert_contact) && ok;
    ok = registry.add_task("contacts.delete", delete_contact) && ok;
    ok = registry.add_task("contacts.directory_search", directory_search) && ok;
    ok = registry.add_task("contacts.move", [](CommandCall call) {
        return refuse_contact_transfer(std::move(call), contracts::kNotAvailableYet);
    }) && ok;
    ok = registry.add_task("contacts.copy", [](CommandCall call) {
        return refuse_contact_transfer(std::move(call), contracts::kNotAvailableYet);
    }) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
