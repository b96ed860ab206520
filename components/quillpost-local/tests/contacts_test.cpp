/*
 * Exercises the contact side of the local provider over a real store: listing address books,
 * writing, synchronizing, importing, exporting and deleting cards. Cards are parsed and stored in
 * a canonical form, so tests look for single properties or parse the export again rather than
 * expect the input text. Sync steps are chained by checkpoint, and the references returned by
 * writes show whether a card was replaced or added.
 */
#include <gtest/gtest.h>

#include "local_subject.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "texts.hpp"

namespace quillpost::local::testing {
namespace contacts_test {

using contracts::ProviderError;
using contracts::ResourceDelta;

// The address is made from the UID and not from the name, so two cards with one UID and different
// names differ in the name alone.
std::string card(std::string_view uid, std::string_view name) {
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + std::string(uid) + "\r\nFN:" + std::string(name) +
           "\r\nEMAIL:" + std::string(uid) + "@example.com\r\nEND:VCARD\r\n";
}

class ContactsTest : public LocalProviderTest {
  protected:
    RemoteRef book() { return subject_.address_book(); }
    // Writes to the default address book. If that fails, the failure is recorded and an empty
    // reference returned, so later comparisons in the test fail as well.
    RemoteRef write(std::string_view text, std::optional<RemoteRef> existing = std::nullopt) {
        auto written = provider().write_contact(book(), text, existing, none_);
        EXPECT_TRUE(written.has_value()) << contracts::provider_error_message(written.error());
        return written.value_or(RemoteRef{});
    }
    ResourceDelta step(const std::optional<std::string>& checkpoint = std::nullopt) {
        auto delta = provider().sync_contacts(book(), checkpoint, none_);
        EXPECT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
        return delta.value_or(ResourceDelta{});
    }
};

TEST_F(ContactsTest, ListsTheDefaultAddressBook) {
    const auto books = provider().list_address_books(none_);
    ASSERT_TRUE(books.has_value());
    ASSERT_EQ(books->size(), 1u);
    EXPECT_EQ((*books)[0].remote, ref("contacts"));
    EXPECT_EQ((*books)[0].name, "Contacts");
    EXPECT_TRUE((*books)[0].is_default);
    EXPECT_EQ((*books)[0].kind, contracts::AddressBookKind::Personal);
}

TEST_F(ContactsTest, StoresACardFromAPhoneAsCanonicalVersionFour) {
    const std::string phone = read_fixture("iphone_contact.vcf");
    const auto maria = write(phone);
    const auto exported = provider().export_contact(maria, none_);
    ASSERT_TRUE(exported.has_value());
    // The export must differ from the phone's text, which proves that the card was rewritten; the
    // checks below make sure that UID and name survived.
    EXPECT_NE(*exported, phone);
    EXPECT_EQ(provider().fetch_contacts(maria, none_), exported);
    const auto reread = vcard::parse_vcard(*exported);
    ASSERT_TRUE(reread.has_value());
    EXPECT_NE(exported->find("VERSION:4.0\r\n"), std::string::npos);
    EXPECT_EQ(reread->uid, "5C0B7A3E-1D2F-4E6A-9B8C-7D6E5F4A3B2C");
    EXPECT_EQ(reread->display_name, "Maria Lindqvist");
    // Written anew once, the text stays as it is.
    EXPECT_EQ(write(*exported, maria), maria);
    EXPECT_EQ(provider().export_contact(maria, none_), exported);
}

TEST_F(ContactsTest, ReportsAddedChangedAndRemovedCards) {
    const auto ann = write(card("ann", "Ann"));
    const auto bob = write(card("bob", "Bob"));
    const auto first = step();
    ASSERT_EQ(first.created.size(), 2u);
    EXPECT_EQ(first.created[0].remote, ann);  // by display name
    EXPECT_EQ(first.created[0].uid, "ann");

    const auto quiet = step(first.checkpoint);
    EXPECT_TRUE(quiet.created.empty() && quiet.updated.empty() && quiet.removed.empty());
    EXPECT_EQ(quiet.checkpoint, first.checkpoint);

    // No reference is passed, so the match is made by UID alone. The equal reference shows that
    // the card was replaced, and the next step must list it as updated, not as removed and
    // created.
    EXPECT_EQ(write(card("bob", "Robert")), bob);  // a card of a UID already held replaces it
    ASSERT_TRUE(provider().delete_contact(ann, none_).has_value());
    const auto cara = write(card("cara", "Cara"));
    // One step covers three edits made since the checkpoint: Cara is created, Bob is updated and
    // Ann is removed, each in its own list.
    const auto next = step(quiet.checkpoint);
    ASSERT_EQ(next.created.size(), 1u);
    EXPECT_EQ(next.created[0].remote, cara);
    ASSERT_EQ(next.updated.size(), 1u);
    EXPECT_EQ(next.updated[0].remote, bob);
    EXPECT_NE(next.updated[0].body.find("FN:Robert"), std::string::npos);
    EXPECT_EQ(next.removed, std::vector<std::string>{ann.remote_id});
    EXPECT_EQ(provider().delete_contact(ann, none_), std::unexpected(ProviderError(ProviderError::NotFound{})));
}

TEST_F(ContactsTest, AnImportKeepsTheIdentityItIsGiven) {
    const auto ann = write(card("ann", "Ann"));
    // Naming Ann's card while the text carries Bob's UID is a Conflict, because a write through a
    // reference may not change the card's UID.
    EXPECT_EQ(provider().write_contact(book(), card("bob", "Bob"), ann, none_),
              std::unexpected(ProviderError(ProviderError::Conflict{})));
    // The UID is already held, so the import returns the existing card and leaves it alone; the
    // export below still has the old name. The line end in that search matters, since the name Ann
    // Other also begins with Ann.
    EXPECT_EQ(provider().import_contact(book(), card("ann", "Ann Other"), "ann", none_),
              contracts::ImportOutcome(contracts::ImportExisting{ann}));
    EXPECT_NE(provider().export_contact(ann, none_)->find("FN:Ann\r\n"), std::string::npos);
    EXPECT_EQ(provider().import_contact(book(), card("dan", "Dan"), "daniel", none_),
              std::unexpected(contracts::protocol_error(contracts::kContactUidMismatch)));

    const std::string no_uid = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Eve\r\nEND:VCARD\r\n";
    // A card without a UID cannot match a UID chosen by the caller, so this import is refused like
    // one with a different UID.
    EXPECT_EQ(provider().import_contact(book(), no_uid, "eve", none_),
              std::unexpected(contracts::protocol_error(contracts::kContactUidMismatch)));
    // For a card without a UID, the accepted identity is this prefix followed by the hex
    // fingerprint of the card's text. The same text therefore gives the same UID whenever it is
    // imported.
    const std::string derived = "urn:sha256:" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(no_uid));
    const auto eve = provider().import_contact(book(), no_uid, derived, none_);
    ASSERT_TRUE(eve.has_value());
    EXPECT_TRUE(eve->stored());
    EXPECT_EQ(provider().write_contact(ref("no-such-book"), card("x", "X"), std::nullopt, none_),
              std::unexpected(ProviderError(ProviderError::NotFound{})));
}

}  // namespace contacts_test
}  // namespace quillpost::local::testing
