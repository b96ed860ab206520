/*
 * Contacts are saved here, and address books listed. A save first checks the draft without
 * touching the store, then turns it into vCard text, merges that with the stored card if the
 * contact exists, and parses the result once more before writing it. The steps from reading the
 * old record to reading back the saved one run inside one storage closure. After a successful save
 * the account is asked to sync, unless it is the local one.
 */
#include <algorithm>
#include <utility>

#include "core/store_results.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/contacts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/tasks.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/contacts/contact_records.hpp"
#include "quillpost/vcard/vcard.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;

namespace {

// The view carries its own length, so a NUL in the middle of the text is found too.
bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// No label, or one or more comma-separated words of letters, digits and hyphens (a card's multi-valued type, as
// "work,voice", reads as such a list).
bool is_label(std::string_view label) {
    if (label.empty()) return true;
    bool word_started = false;
    for (const char c : label) {
        if (c == ',') {
            // A comma must end a word that has begun, so ",work" and "work,,voice" are refused
            // here.
            if (!word_started) return false;
            word_started = false;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            word_started = true;
        } else {
            return false;
        }
    }
    // False after a trailing comma: "work," is refused, while "work,voice" ends inside a word and
    // passes.
    return word_started;
}

// Answers nothing when the draft may be saved. Faults in the fields are gathered in ok and share
// one message, which comes before any message about the id, the revision or the token.
std::optional<CoreError> check_draft(const contracts::ContactDraft& draft) {
    // Only this view is trimmed, to find out whether the name has anything but white space. A name
    // of two spaces is refused, but " Ann " passes and is written with its spaces.
    std::string_view name = draft.display_name;
    while (const std::size_t n = contracts::text::leading_white_space_length(name)) name.remove_prefix(n);
    while (const std::size_t n = contracts::text::trailing_white_space_length(name)) name.remove_suffix(n);
    bool ok = !name.empty();
    for (const std::string* field :
         {&draft.display_name, &draft.given, &draft.family, &draft.org, &draft.title, &draft.notes}) {
        ok = ok && field->size() <= kMaxContactFieldBytes && !has_nul(*field);
    }
    for (const auto* list : {&draft.emails, &draft.phones, &draft.addresses}) {
        ok = ok && list->size() <= kMaxContactListEntries;
        for (const auto& entry : *list) {
            // Lengths count bytes, not characters, and a value of exactly the limit passes. The
            // label check matters beyond form: draft_vcard writes a label unescaped after "TYPE=",
            // so a colon, semicolon or line break in it would change the card's structure.
            ok = ok && entry.value.size() <= kMaxContactValueBytes && !has_nul(entry.value) && is_label(entry.label);
        }
    }
    if (!ok) return contracts::protocol_core_error(texts::kInvalidContactFields);
    // A draft is either a change, with id and revision but no token, or a new contact, with
    // neither id nor revision. An id alone, a revision alone, or an id with a token is refused.
    if (draft.id.has_value() != draft.expected_revision.has_value() || (draft.id && draft.creation_token)) {
        return contracts::protocol_core_error(texts::kExistingContactNeedsRevision);
    }
    // store_contact dereferences the token of a new contact without testing it, so this check has
    // to come first.
    if (!draft.id && !valid_creation_token(draft.creation_token)) {
        return contracts::protocol_core_error(texts::kNewContactNeedsToken);
    }
    return std::nullopt;
}

// Whether the value holds a component separator: an address as the contact listing gives it back.
bool is_structured(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The character after a backslash is skipped, so "a\;b" is plain text and "a;b" is
        // structured. A backslash at the very end just ends the loop.
        if (value[i] == '\\') {
            ++i;
        } else if (value[i] == ';') {
            return true;
        }
    }
    return false;
}

// A structured address is written as it came (only line breaks escaped), so an unchanged address stays equal to
// the stored one; a plain text is the street, not the first (post-office box) component.
std::string address_value(std::string_view value) {
    // The two leading separators leave the first two components empty: "1 Main St" becomes ";;1
    // Main St;;;;", seven components with the street as the third.
    if (!is_structured(value)) return ";;" + escape_ical_text(value) + ";;;;";
    std::string out;
    for (const char c : value) {
        // Dropping the carriage return makes "\r\n" a single escaped break. A raw line break would
        // end the ADR line that draft_vcard is writing.
        if (c == '\r') continue;
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

CoreError provider_failure(contracts::ProviderError error) {
    return contracts::core_error_from_provider(std::move(error));
}

// Expects a draft that check_draft has accepted. An id selects the update path, where stored is
// filled in and later decides on the merge and the save target; without an id, stored stays empty.
[[nodiscard]] std::expected<contracts::Contact, CoreError> store_contact(store::Store& store,
                                                                         const contracts::ContactDraft& draft) {
    std::optional<contracts::Contact> stored;
    std::string uid;
    if (draft.id) {
        auto record = to_core(store::contacts::get_contact_record(store, *draft.id));
        if (!record) return std::unexpected(std::move(record.error()));
        // The reference of the stored vCard blob serves as the revision, so a card replaced since
        // the caller read it gives a conflict. Another address book does the same: a save cannot
        // move a contact between books. The test for a missing revision guards the dereference
        // after it.
        if (record->addressbook_id != draft.addressbook_id || !draft.expected_revision ||
            *draft.expected_revision != record->vcard_blob_ref) {
            return std::unexpected(new_core_error("Conflict", store::texts::kContactChangedBeforeSave, false));
        }
        // The contact keeps its UID. It must be copied before the next line moves the record away.
        uid = record->uid;
        stored = std::move(*record);
    } else {
        // The UID is made from the address book and the creation token alone, so a repeated
        // request with the same token passes the same string to generated_uid, whatever its other
        // fields say.
        uid = generated_uid("contact:" + draft.addressbook_id.to_string() + ":" + *draft.creation_token);
    }
    auto card = vcard::parse_vcard(draft_vcard(draft, uid));
    if (!card) return std::unexpected(provider_failure(std::move(card.error())));
    std::string text;
    if (!stored) {
        text = vcard::serialize_vcard_lines(*card);
    } else {
        // The read is bounded by kMaxStoredItemBytes, and its failure ends the save before
        // anything is written.
        auto bytes = to_core(store::read_blob_limited(store, stored->vcard_blob_ref, kMaxStoredItemBytes));
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        // This view points into bytes, which must stay alive and unchanged while the text is
        // checked and parsed.
        const std::string_view stored_text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!contracts::text::is_valid_utf8(stored_text)) {
            return std::unexpected(contracts::protocol_core_error(texts::kInvalidStoredVcardEncoding));
        }
        auto stored_card = vcard::parse_vcard(stored_text);
        if (!stored_card) return std::unexpected(provider_failure(std::move(stored_card.error())));
        // The stored card goes first and the draft's card second; swapping them would treat the
        // old card as the new one.
        auto merged = vcard::write_vcard(*stored_card, *card);
        if (!merged) return std::unexpected(provider_failure(std::move(merged.error())));
        text = std::move(*merged);
    }
    // The card given to the store is parsed from the very text saved beside it, so the two agree.
    // Text that does not parse is refused here, before the write.
    auto final_card = vcard::parse_vcard(text);
    if (!final_card) return std::unexpected(provider_failure(std::move(final_card.error())));
    store::contacts::ContactSaveTarget target;
    // For a new contact the target stays at its defaults. For an existing one it names the id and
    // the revision compared above.
    if (stored) target = {stored->id, stored->vcard_blob_ref};
    auto id = to_core(store::contacts::save_contact(store, draft.addressbook_id, *final_card, text, target));
    if (!id) return std::unexpected(std::move(id.error()));
    // Reading the record back gives the caller what the store now holds, not an echo of the draft.
    return to_core(store::contacts::get_contact_record(store, *id));
}

// The first failed read gives up the whole list, so a caller does not get a part of it as if it
// were complete.
[[nodiscard]] std::expected<std::vector<contracts::AddressBook>, CoreError> read_addressbooks(store::Store& store) {
    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    std::vector<contracts::AddressBook> out;
    for (const auto& account : *accounts) {
        auto books = to_core(store::contacts::list_addressbook_records(store, account.id));
        if (!books) return std::unexpected(std::move(books.error()));
        // An account that is not local and lacks the contacts capability makes its books
        // read-only. The flag is only ever lowered: a book recorded as not writable stays so even
        // if the account has the capability.
        const bool read_only = account.kind != contracts::AccountKind::Local && !account.capabilities.contacts;
        for (auto& book : *books) {
            if (read_only) book.can_write = false;
            out.push_back(std::move(book));
        }
    }
    return out;
}

}  // namespace

// The single-value properties are written even when empty, so a cleared organisation still
// appears, as "ORG:". Values are escaped, except labels, which check_draft has limited, and
// structured addresses, which address_value passes through.
std::string draft_vcard(const contracts::ContactDraft& draft, const std::string& uid) {
    std::string out = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    out += "UID:" + escape_ical_text(uid) + "\r\n";
    out += "FN:" + escape_ical_text(draft.display_name) + "\r\n";
    // Family name comes first: "Lee" and "Ann" give "N:Lee;Ann;;;", with the last three of the
    // five components empty.
    out += "N:" + escape_ical_text(draft.family) + ";" + escape_ical_text(draft.given) + ";;;\r\n";
    out += "ORG:" + escape_ical_text(draft.org) + "\r\n";
    out += "TITLE:" + escape_ical_text(draft.title) + "\r\n";
    out += "NOTE:" + escape_ical_text(draft.notes) + "\r\n";
    const auto write = [&](std::string_view name, const std::vector<contracts::Labelled>& entries, bool address) {
        for (const auto& entry : entries) {
            out += name;
            // With the label "work,voice" the line begins "TEL;TYPE=work,voice:"; without a label
            // the parameter is left out.
            if (!entry.label.empty()) out += ";TYPE=" + entry.label;
            out += ":" + (address ? address_value(entry.value) : escape_ical_text(entry.value)) + "\r\n";
        }
    };
    write("EMAIL", draft.emails, false);
    write("TEL", draft.phones, false);
    write("ADR", draft.addresses, true);
    out += "END:VCARD\r\n";
    return out;
}

rt::Awaitable<std::expected<std::vector<contracts::AddressBook>, CoreError>> list_addressbooks(const Core& core) {
    auto task = core.run_storage([](store::Store& store) { return read_addressbooks(store); });
    co_return co_await std::move(task);
}

rt::Awaitable<std::expected<contracts::Contact, CoreError>> upsert_contact(const Core& core,
                                                                           contracts::ContactDraft draft) {
    // The draft is refused before any storage work is queued, and before it is moved into the
    // closure below.
    if (auto refused = check_draft(draft)) co_return std::unexpected(std::move(*refused));
    auto task =
        core.run_storage([draft = std::move(draft)](store::Store& store) { return store_contact(store, draft); });
    auto saved = co_await std::move(task);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    // The account is taken from the saved record, as the draft names only the address book.
    if (saved->remote.account_id != core.local_account_id()) {
        auto wake = request_account_sync(core, saved->remote.account_id);
        auto woken = co_await std::move(wake);
        (void)woken;  // a refused request does not undo the save
    }
    co_return std::move(*saved);
}

}  // namespace quillpost::core
