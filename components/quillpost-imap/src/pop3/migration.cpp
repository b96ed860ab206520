/*
 * Lists the ids in the POP3 Inbox one page at a time, with a new session for each page. The cursor
 * handed back carries the folder, a digest of the listing and the last id given, so nothing is
 * kept between calls. The next call takes a fresh listing and goes on behind that id only if the
 * digest still matches. Otherwise it answers Conflict, and a call without a cursor starts over.
 */
#include "pop3/mail.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

// The cursor between two pages: read only in its array form.
struct MigrationCursor {
    std::string folder;
    std::string signature;
    std::string last;
};
QUILLPOST_RECORD(MigrationCursor, (folder, signature, last))

std::optional<MigrationCursor> read_cursor(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Tested before parsing, so blank text and the object form are both turned away as no cursor.
    if (first == std::string_view::npos || text[first] != '[') return std::nullopt;
    auto cursor = contracts::json::read_json_text<MigrationCursor>(text);
    if (!cursor) return std::nullopt;
    return std::move(*cursor);
}

// An array carries no field names, so the values stand in the order that QUILLPOST_RECORD lists
// them, for example ["INBOX","digest","b"].
std::string write_cursor(const MigrationCursor& cursor) {
    std::string out = "[";
    append_json_string(out, cursor.folder);
    out.push_back(',');
    append_json_string(out, cursor.signature);
    out.push_back(',');
    append_json_string(out, cursor.last);
    out.push_back(']');
    return out;
}

}  // namespace

ProviderResult<contracts::InventoryPage> pop3_migration_inventory(const Pop3Provider& provider,
                                                                 const contracts::RemoteRef& folder,
                                                                 const std::optional<std::string>& cursor_text,
                                                                 const contracts::CancelToken& cancel) {
    if (folder.account_id != provider.account_id() || folder.remote_id != kPop3Inbox) {
        return std::unexpected(ProviderError(ProviderError::NotFound{}));
    }
    std::optional<MigrationCursor> cursor;
    // A malformed cursor is refused here, before a connection is opened for it.
    if (cursor_text) {
        cursor = read_cursor(*cursor_text);
        if (!cursor) return std::unexpected(ProviderError(ProviderError::Conflict{}));
    }
    auto session = provider.pop3_connect(cancel);
    if (!session) return std::unexpected(session.error());
    auto inventory = pop3_inventory(*session);
    if (!inventory) return std::unexpected(inventory.error());
    pop3_quit(*session);

    auto signature = pop3_inventory_digest(*inventory);
    if (!signature) return std::unexpected(signature.error());
    auto next = inventory->begin();
    if (cursor) {
        // The maildrop changed since the previous page, or the cursor is not one of this listing's.
        if (cursor->folder != kPop3Inbox || cursor->signature != *signature) {
            return std::unexpected(ProviderError(ProviderError::Conflict{}));
        }
        // upper_bound steps over the last id itself. With a page size of 2 and the ids a, b, c,
        // the first page gives a and b and stores b; the second starts at c.
        next = inventory->upper_bound(cursor->last);
    }
    contracts::InventoryPage page;
    for (; next != inventory->end(); ++next) {
        // The size is tested before adding, so a cursor is written only when a further entry
        // exists. A listing that exactly fills the page ends without one, and an empty maildrop
        // gives an empty page.
        if (page.items.size() == kPop3MigrationPage) {
            page.next = write_cursor(MigrationCursor{std::string(kPop3Inbox), *signature, page.items.back().remote_id});
            break;
        }
        page.items.push_back(contracts::RemoteRef{provider.account_id(), next->first, std::nullopt});
    }
    return page;
}

}  // namespace quillpost::imap
