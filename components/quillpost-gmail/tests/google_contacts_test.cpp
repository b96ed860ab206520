/*
 * Drives the provider's contact calls against a fake Google server and checks both ends: the
 * person stored there and the vCard that comes back. Each test builds its own GoogleFixture, which
 * supplies the provider, the server, the state store and the cancel token. Small helpers cut a
 * card into property lines and a person's lists into pairs, so the comparisons cover order and
 * parameters as well as values. A write returns a reference with an entity tag, and later updates
 * and deletions have to present the current one. Where a test counts requests it first clears the
 * server's log, so only the calls after that point count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "google_contacts.hpp"
#include "provider_state.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "support/google_fixture.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;

// Bad JSON marks the test as failed, prints the text and yields a default JsonValue, so the caller
// runs on. EXPECT is used because the ASSERT macros return without a value and so cannot stand in
// a function that returns one.
JsonValue people_json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JsonValue());
}

std::string people_message(const contracts::ProviderError& error) {
    return contracts::provider_error_message(error);
}

// RFC 6350's example card, with a second address, a second e-mail address and a second phone number.
constexpr std::string_view kPeopleCard =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\r\nFN:Simon Perreault\r\n"
    "N:Perreault;Simon;;;\r\nORG:Viagenie\r\n"
    "EMAIL;TYPE=work:simon.perreault@viagenie.ca\r\nEMAIL;TYPE=home:simon@example.com\r\n"
    "TEL;TYPE=work:+1-418-656-9254\r\nTEL;TYPE=cell:+1-418-262-6501\r\n"
    "ADR;TYPE=work:;Suite D2-630;2875 Laurier;Quebec;QC;G1V 2M2;Canada\r\n"
    "ADR;TYPE=home:;;12 Rue du Fort;Quebec;QC;G1R 3Z8;Canada\r\n"
    "NOTE:Likes tea\\, not coffee\r\nX-CUSTOM:kept\r\nEND:VCARD\r\n";

// The account's one address book has the fixed id "contacts"; the refusal test below shows that
// another id is answered with NotFound.
contracts::RemoteRef people_book(const test_support::GoogleFixture& f) {
    return f.ref("contacts");
}

// The card's lines of one property, whole (parameters included) and in their order.
std::vector<std::string> people_lines(std::string_view card, std::string_view name) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // The line break is part of the search text, so a name matches only at the start of a line and
    // never inside a value. The card's very first line has no break before it and is therefore
    // never found.
    while ((at = card.find(std::string("\r\n") + std::string(name), at)) != std::string_view::npos) {
        // Steps over the break to the start of the line, not to its end. The break that closes
        // this line stays ahead of the next search, which needs it to find a property on the line
        // directly below, such as the second EMAIL.
        at += 2;
        const auto end = card.find("\r\n", at);
        const auto line = card.substr(at, end - at);
        const auto after = line.substr(name.size());
        // A name can be the beginning of a longer one. Searching for "N" also stops at "NOTE:Likes
        // tea", where the rest is "OTE:Likes tea" and the line is dropped; for "N:Perreault" the
        // rest starts with ":" and the line is kept. A ";" starts the parameters, as in
        // "TEL;TYPE=cell".
        if (after.starts_with(":") || after.starts_with(";")) lines.emplace_back(line);
    }
    return lines;
}

// (type, value) of each element of a person's list, in Google's order.
std::vector<std::pair<std::string, std::string>> people_typed(const JsonValue& person, std::string_view member) {
    // The list must exist and each element must have a string "type" and a string "value", since
    // the lookups are dereferenced unchecked. A person without types, like those added by hand in
    // the sync test below, cannot be passed here.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : *person.find(member)->if_array()) {
        out.emplace_back(*item.find("type")->if_string(), *item.find("value")->if_string());
    }
    return out;
}

// Follows one card through five stages on the same person: creation, full sync, a read without the
// kept copy, a read with the kept copy but other phones, and a repeated import. Each stage relies
// on the server state left by the one before, so their order matters.
TEST(GoogleContacts, APersonWithSeveralAddressesAndPhonesRoundTripsThroughItsCard) {
    test_support::GoogleFixture f;
    ASSERT_NE(f.provider, nullptr);
    auto books = f.provider->list_address_books(f.cancel);
    ASSERT_TRUE(books.has_value());
    ASSERT_EQ(books->size(), 1U);
    EXPECT_EQ((*books)[0].remote.remote_id, "contacts");
    EXPECT_EQ((*books)[0].name, "Google Contacts");
    EXPECT_TRUE((*books)[0].is_default && (*books)[0].can_write);

    // No reference is passed, which makes this a creation; an update passes the reference of the
    // existing person.
    auto written = f.provider->write_contact(people_book(f), kPeopleCard, std::nullopt, f.cancel);
    ASSERT_TRUE(written.has_value()) << people_message(written.error());
    EXPECT_TRUE(written->remote_id.starts_with("people/"));
    // Google holds every address and number in its own fields, each with its type, in the card's order.
    const auto stored = f.google.person(written->remote_id);
    // This snapshot is taken before the person is altered below. Its clientData is written back
    // later to restore the kept copy, so it must not be read again after the first change_person
    // call.
    ASSERT_TRUE(stored.has_value());
    using Typed = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(people_typed(*stored, "emailAddresses"),
              (Typed{{"work", "simon.perreault@viagenie.ca"}, {"home", "simon@example.com"}}));
    EXPECT_EQ(people_typed(*stored, "phoneNumbers"), (Typed{{"work", "+1-418-656-9254"}, {"cell", "+1-418-262-6501"}}));
    const auto& addresses = *stored->find("addresses")->if_array();
    ASSERT_EQ(addresses.size(), 2U);
    // Each row gives the address index, the Google field and the expected text. The work line
    // splits at its semicolons: the empty first part gives no row, "Suite D2-630" is the
    // extendedAddress and "2875 Laurier" the streetAddress. The home line has an empty second
    // part, so its street comes from the third part, and no extendedAddress is checked for it.
    for (const auto& [index, member, value] :
         std::vector<std::tuple<std::size_t, std::string, std::string>>{{0, "type", "work"},
                                                                        {0, "extendedAddress", "Suite D2-630"},
                                                                        {0, "streetAddress", "2875 Laurier"},
                                                                        {0, "city", "Quebec"},
                                                                        {0, "region", "QC"},
                                                                        {0, "postalCode", "G1V 2M2"},
                                                                        {0, "country", "Canada"},
                                                                        {1, "type", "home"},
                                                                        {1, "streetAddress", "12 Rue du Fort"},
                                                                        {1, "postalCode", "G1R 3Z8"}}) {
        EXPECT_EQ(*addresses[index].find(member)->if_string(), value) << index << " " << member;
    }
    EXPECT_EQ(*stored->find("names")->if_array()->front().find("familyName")->if_string(), "Perreault");
    EXPECT_EQ(*stored->find("organizations")->if_array()->front().find("name")->if_string(), "Viagenie");

    // Without a checkpoint the sync starts from nothing, so the person just written is reported as
    // created.
    auto synced = f.provider->sync_contacts(people_book(f), std::nullopt, f.cancel);
    ASSERT_TRUE(synced.has_value()) << people_message(synced.error());
    ASSERT_EQ(synced->created.size(), 1U);
    const auto& change = synced->created[0];
    EXPECT_EQ(change.remote.remote_id, written->remote_id);
    EXPECT_EQ(change.uid, "urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1");
    // Whole lines are compared, so a lost TYPE, a changed order or a different escaping of the
    // comma in NOTE fails here. X-CUSTOM is in the list because the copy of the card kept with the
    // person still holds it.
    for (const auto* name : {"EMAIL", "TEL", "ADR", "FN", "N", "ORG", "NOTE", "X-CUSTOM"}) {
        EXPECT_EQ(people_lines(change.body, name), people_lines(kPeopleCard, name)) << name << "\n" << change.body;
    }

    auto fetched = f.provider->fetch_contacts(f.ref(written->remote_id), f.cancel);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(*fetched, change.body);

    // Read from Google's fields alone (no kept copy): the same lines, types and order.
    f.google.change_person(written->remote_id, people_json(R"({"clientData": [{"key": "quillpost.uid",
                                           "value": "urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1"}]})"));
    // The replaced clientData holds nothing but the UID, so the card has to be rebuilt from the
    // person's own fields. The UID entry remains so that the person can still be matched to its
    // card.
    auto fresh = f.provider->fetch_contacts(f.ref(written->remote_id), f.cancel);
    ASSERT_TRUE(fresh.has_value()) << people_message(fresh.error());
    for (const auto* name : {"EMAIL", "TEL", "ADR", "FN", "N", "ORG", "NOTE"}) {
        EXPECT_EQ(people_lines(*fresh, name), people_lines(kPeopleCard, name)) << name << "\n" << *fresh;
    }
    // The custom property has no Google field of its own, so it is gone once the kept copy is
    // gone. This also proves that the lines checked above did not come from that copy.
    EXPECT_TRUE(people_lines(*fresh, "X-CUSTOM").empty());

    // With the kept copy, a phone changed on Google (and the two swapped) replaces the kept phone lines, in Google's
    // order at the end; every other line keeps its place.
    f.google.change_person(written->remote_id,
                           people_json(R"({"clientData": )" + contracts::json::write_json(*stored->find("clientData")) +
                                       R"(, "phoneNumbers": [{"value": "+1-418-000-0000", "type": "cell"},
                                                              {"value": "+1-418-656-9254", "type": "work"}]})"));
    auto merged = f.provider->fetch_contacts(f.ref(written->remote_id), f.cancel);
    ASSERT_TRUE(merged.has_value()) << people_message(merged.error());
    EXPECT_EQ(people_lines(*merged, "TEL"),
              (std::vector<std::string>{"TEL;TYPE=cell:+1-418-000-0000", "TEL;TYPE=work:+1-418-656-9254"}));
    // The search text spans several lines on purpose: it pins the new phone lines directly after
    // the last kept line and directly before END:VCARD, which separate searches for each line
    // would not show.
    EXPECT_NE(
        merged->find("X-CUSTOM:kept\r\nTEL;TYPE=cell:+1-418-000-0000\r\nTEL;TYPE=work:+1-418-656-9254\r\nEND:VCARD"),
        std::string::npos)
        << *merged;
    for (const auto* name : {"EMAIL", "ADR", "FN", "N", "ORG", "NOTE", "X-CUSTOM"}) {
        EXPECT_EQ(people_lines(*merged, name), people_lines(kPeopleCard, name)) << name;
    }

    // A second creation of the same card finds the person by its UID and writes nothing.
    f.google.clear_requests();
    // The import is given the UID that the sync reported. It must equal the UID inside the card,
    // or the call is refused, as the last test shows.
    auto again = f.provider->import_contact(people_book(f), kPeopleCard, change.uid, f.cancel);
    ASSERT_TRUE(again.has_value()) << people_message(again.error());
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote().remote_id, written->remote_id);
    EXPECT_EQ(f.google.count_requests("POST"), 0U);
}

// Shows that a write or deletion goes through only with the tag the server currently holds. A
// wrong tag and a missing tag both end in Conflict, and neither causes a PATCH or DELETE request.
TEST(GoogleContacts, UpdatesAndDeletionsAreGuardedByTheEntityTagRead) {
    test_support::GoogleFixture f;
    ASSERT_NE(f.provider, nullptr);
    auto written = f.provider->write_contact(people_book(f), kPeopleCard, std::nullopt, f.cancel);
    ASSERT_TRUE(written.has_value()) << people_message(written.error());

    std::string changed(kPeopleCard);
    // The old and the new number both have 15 characters, so only that one phone value changes and
    // the rest of the card stays identical.
    changed.replace(changed.find("+1-418-262-6501"), 15, "+1-418-000-0000");
    auto stale = *written;
    // Adding a character to the real tag gives one that cannot equal it, while the person's id
    // stays valid. The refusal therefore comes from the tag and not from an unknown person.
    stale.remote_rev = written->remote_rev.value_or("") + "x";
    auto untagged = *written;
    untagged.remote_rev.reset();
    f.google.clear_requests();
    for (const auto& ref : {stale, untagged}) {
        auto refused = f.provider->write_contact(people_book(f), changed, ref, f.cancel);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), contracts::ProviderErrorKind::Conflict);
        auto kept = f.provider->delete_contact(ref, f.cancel);
        ASSERT_FALSE(kept.has_value());
        EXPECT_EQ(kept.error().kind(), contracts::ProviderErrorKind::Conflict);
    }
    // The log was cleared after the creation, so a sum of zero covers all four refused calls: two
    // writes and two deletions.
    EXPECT_EQ(f.google.count_requests("PATCH") + f.google.count_requests("DELETE"), 0U);

    // Uses the reference from the creation, whose tag is still current because the refused calls
    // changed nothing on the server.
    auto updated = f.provider->write_contact(people_book(f), changed, *written, f.cancel);
    ASSERT_TRUE(updated.has_value()) << people_message(updated.error());
    EXPECT_EQ(updated->remote_id, written->remote_id);
    // An update gives the person a new tag. Calls from here on must use the updated reference, as
    // the one from the creation is now stale.
    EXPECT_NE(updated->remote_rev, written->remote_rev);
    auto fetched = f.provider->fetch_contacts(*updated, f.cancel);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_NE(fetched->find("+1-418-000-0000"), std::string::npos);
    EXPECT_NE(fetched->find("X-CUSTOM:kept"), std::string::npos);

    ASSERT_TRUE(f.provider->delete_contact(*updated, f.cancel).has_value());
    EXPECT_FALSE(f.google.person(updated->remote_id).has_value());
    f.google.clear_requests();
    // Repeats the deletion with the same reference. The person is found to be missing, so the call
    // succeeds without sending a DELETE, which lets a caller repeat a deletion whose answer it
    // lost.
    EXPECT_TRUE(f.provider->delete_contact(*updated, f.cancel).has_value()) << "already gone counts as done";
    EXPECT_EQ(f.google.count_requests("DELETE"), 0U);
}

// Puts a leftover import receipt into the state store by hand and then imports the card with that
// UID. In both cases the import has to create the person instead of taking the receipt as proof
// that it exists.
TEST(GoogleContacts, AClaimLeftByACreationThatNeverArrivedNoLongerBlocksTheUid) {
    test_support::GoogleFixture f;
    ASSERT_NE(f.provider, nullptr);
    const std::string uid = "urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1";
    // A pending claim (the request never reached Google), and a completed one whose person was deleted since.
    for (const auto& receipt :
         std::vector<JsonValue>{google_pending_marker(),
                                people_json(R"({"account_id": "7", "remote_id": "people/c1", "remote_rev": "x"})")}) {
        // Empties the server before each case. In the second round this removes the person created
        // in the first, which the import would otherwise find by its UID and so store nothing. The
        // tag is read from the server for each person, because a deletion needs the current one.
        for (const auto& name : f.google.person_names()) {
            ASSERT_TRUE(f.provider
                            ->delete_contact(f.ref(name, f.google.person(name)->find("etag")->if_string()
                                                             ? *f.google.person(name)->find("etag")->if_string()
                                                             : ""),
                                             f.cancel)
                            .has_value());
        }
        // Saved after the deletions and just before the import, under the key that belongs to this
        // UID, so it replaces whatever the previous round left there.
        ASSERT_TRUE(f.state->save_state(google_contact_import_key(uid), receipt).has_value());
        auto written = f.provider->import_contact(people_book(f), kPeopleCard, uid, f.cancel);
        ASSERT_TRUE(written.has_value()) << people_message(written.error());
        EXPECT_TRUE(written->stored());
        EXPECT_EQ(f.google.person_names().size(), 1U);
    }
}

// Fails every save under one key prefix, as a store that breaks after Google wrote.
class PeopleFailingStore final : public GoogleProviderStateStore {
  public:
    explicit PeopleFailingStore(std::shared_ptr<GoogleProviderStateStore> inner) : inner_(std::move(inner)) {}
    contracts::ProviderResult<std::optional<JsonValue>> load_state(std::string_view key) override {
        return inner_->load_state(key);
    }
    // Only saves under the "contact-import:" prefix fail, with a network error; other keys reach
    // the inner store. The provider can therefore still keep its other state.
    contracts::ProviderResult<void> save_state(std::string_view key, const JsonValue& value) override {
        if (key.starts_with("contact-import:")) return std::unexpected(contracts::ProviderError::Network{"down"});
        return inner_->save_state(key, value);
    }
    // Claims are passed on even under the failing prefix. A claim on a contact import can thus be
    // taken and stay in the store, while a later save to the same key fails.
    contracts::ProviderResult<bool> claim_state(std::string_view key, const JsonValue& value) override {
        return inner_->claim_state(key, value);
    }

  private:
    std::shared_ptr<GoogleProviderStateStore> inner_;
};

TEST(GoogleContacts, AStoreFailureAfterGoogleCreatedThePersonIsNoFailureAndMakesNoDuplicate) {
    test_support::GoogleFixture f;
    ASSERT_NE(f.provider, nullptr);
    GoogleTransportOptions options;
    // All four endpoints point at the fake server, so no request of this transport leaves the
    // test.
    options.endpoints = {f.google.origin(), f.google.origin(), f.google.origin(), f.google.origin()};
    options.extra_ca_pem = f.google.ca_pem();
    // The transport gets a pointer to the fixture's clock. The fixture is declared first and so
    // destroyed last, which keeps the clock alive as long as the transport and the provider.
    options.clock = &f.clock;
    auto transport = GoogleTransport::create(f.tokens, std::move(options));
    ASSERT_TRUE(transport.has_value());
    // A second provider for account 7 with the fixture's tokens and state, differing in the store
    // wrapped around that state. It talks to the same server, so the fixture can count the people
    // it creates.
    GmailProvider provider(contracts::LocalId(7), *transport, std::make_shared<PeopleFailingStore>(f.state), true);

    auto written = provider.write_contact(people_book(f), kPeopleCard, std::nullopt, f.cancel);
    ASSERT_TRUE(written.has_value()) << people_message(written.error());
    // The same card is created again with no reference. No import receipt could be saved the first
    // time, so the existing person has to be recognised without one; the equal id and the count of
    // one show that it was.
    auto again = provider.write_contact(people_book(f), kPeopleCard, std::nullopt, f.cancel);
    ASSERT_TRUE(again.has_value()) << people_message(again.error());
    EXPECT_EQ(again->remote_id, written->remote_id);
    EXPECT_EQ(f.google.person_names().size(), 1U);
}

// One person has a name and an e-mail address, the other only a phone number. The second cannot be
// turned into a contact, and it must neither stop the sync nor vanish from its report.
TEST(GoogleContacts, APersonThatCannotBeReadIsSkippedAndReportedWhileTheRestSyncs) {
    test_support::GoogleFixture f;
    ASSERT_NE(f.provider, nullptr);
    const auto named = f.google.add_person(people_json(R"({"names": [{"displayName": "Ada Lovelace",
        "givenName": "Ada", "familyName": "Lovelace"}], "emailAddresses": [{"value": "ada@example.com"}]})"));
    const auto phone_only = f.google.add_person(people_json(R"({"phoneNumbers": [{"value": "+44 20 7946 0000"}]})"));

    auto first = f.provider->sync_contacts(people_book(f), std::nullopt, f.cancel);
    ASSERT_TRUE(first.has_value()) << people_message(first.error());
    ASSERT_EQ(first->created.size(), 1U);
    EXPECT_EQ(first->created[0].remote.remote_id, named);
    // This person was added on the server and has no stored UID, so one is made from the resource
    // name: "people/c1" would give "people/c1@google". The result depends on nothing but the name,
    // so it is the same at every sync.
    EXPECT_EQ(first->created[0].uid, named + "@google");
    ASSERT_EQ(first->skipped.size(), 1U);
    EXPECT_EQ(first->skipped[0].remote_id, phone_only);

    // Not taken for deleted while it stays unreadable; a person deleted on the server is.
    auto person = f.google.person(named);
    ASSERT_TRUE(person.has_value());
    ASSERT_TRUE(f.provider->delete_contact(f.ref(named, *person->find("etag")->if_string()), f.cancel).has_value());
    auto second = f.provider->sync_contacts(people_book(f), first->checkpoint, f.cancel);
    ASSERT_TRUE(second.has_value()) << people_message(second.error());
    // The comparison is with the whole list, so it also shows that the phone-only person is not
    // counted as removed, although it never appeared among the created ones.
    EXPECT_EQ(second->removed, std::vector<std::string>{named});
    EXPECT_EQ(second->skipped.size(), 1U);
}

TEST(GoogleContacts, RefusalsComeBeforeAnyRequest) {
    test_support::GoogleFixture f;
    ASSERT_NE(f.provider, nullptr);
    // Whatever the fixture sent while it was set up is dropped here, so the empty log at the end
    // speaks for the calls of this test alone.
    f.google.clear_requests();
    const struct {
        contracts::RemoteRef book;
        std::string_view text;
    } refused[] = {
        {contracts::RemoteRef{contracts::LocalId(8), "contacts", {}}, "Invalid Google resource reference"},
        {f.ref(""), "Invalid Google resource reference"},
        {f.ref(std::string(4097, 'c')), "Invalid Google resource reference"},
        {f.ref(std::string(4096, 'c')), ""},  // well formed, but no book of this account
        {f.ref("other"), ""},
    };
    // An empty text marks the rows that expect NotFound; the others must contain the given
    // message. The two long ids sit on either side of the limit: 4097 characters are refused as
    // malformed, while 4096 pass that check and fail only because no such book exists.
    for (const auto& [book, text] : refused) {
        auto synced = f.provider->sync_contacts(book, std::nullopt, f.cancel);
        ASSERT_FALSE(synced.has_value());
        if (text.empty()) {
            EXPECT_EQ(synced.error().kind(), contracts::ProviderErrorKind::NotFound);
        } else {
            EXPECT_NE(people_message(synced.error()).find(text), std::string::npos);
        }
    }
    // The UID passed differs from the one in the card, and the two are compared before anything is
    // sent.
    auto mismatch = f.provider->import_contact(people_book(f), kPeopleCard, "urn:uuid:other", f.cancel);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_NE(people_message(mismatch.error()).find("Contact UID mismatch"), std::string::npos);
    auto search = f.provider->directory_search("ada", 10, f.cancel);
    ASSERT_FALSE(search.has_value());
    EXPECT_EQ(search.error(), contracts::unsupported("Google Workspace administrator directory access"));
    EXPECT_TRUE(f.google.requests().empty());
}

}  // namespace
}  // namespace quillpost::gmail
