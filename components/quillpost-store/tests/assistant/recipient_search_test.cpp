// The assistant's recipient search: senders of indexed mail found by a whole-word phrase, newest first, each once,
// and only when their address or name really holds the term.

#include "quillpost/store/assistant/action_receipts.hpp"

#include "../mail/message_builders.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace recipient_search_test {

using contracts::Address;

class RecipientSearchTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        account_ = add_account();
        folder_ = add_folder(account_, "inbox");
    }
    std::int64_t message(std::string name, std::string email, std::int64_t received) {
        TestMessage m;
        m.from_name = std::move(name);
        m.from_email = std::move(email);
        m.received = received;
        m.raw = "raw " + std::to_string(received);
        auto id = insert_test_message(db(), account_, folder_, m);
        EXPECT_TRUE(id) << to_string(id.error());
        return id ? id->value() : 0;
    }
    std::vector<Address> search(std::string_view term, std::uint32_t limit = 50) {
        auto found = search_assistant_recipients(store(), term, limit);
        EXPECT_TRUE(found) << term << ": " << (found ? std::string_view() : std::string_view(found.error().text()));
        return found.value_or(std::vector<Address>{});
    }

    std::int64_t account_ = 0;
    std::int64_t folder_ = 0;
};

TEST_F(RecipientSearchTest, RefusesTermsAndLimitsOutOfRange) {
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"  a  ", 10}, {"", 10}, {std::string(129, 'a'), 10}, {"ab\x01", 10}, {"ana", 0}, {"ana", 51},
    };
    for (const auto& [term, limit] : cases) {
        auto found = search_assistant_recipients(store(), term, limit);
        ASSERT_FALSE(found) << term << " " << limit;
        EXPECT_EQ(found.error().text(), texts::kInvalidAssistantRecipientSearch);
    }
    EXPECT_TRUE(search_assistant_recipients(store(), std::string(128, 'a'), 1));
}

TEST_F(RecipientSearchTest, NewestSenderFirstEachOnceAsTheNewestNamesIt) {
    message("Ana Lima", "ANA@example.org", 100);
    message("Ana L.", "ana@example.org", 300);
    message("Bruno", "bruno@example.org", 200);
    message("Lima Tours", "tours@example.net", 50);
    const auto deleted = message("Ana Deleted", "ana.deleted@example.org", 400);
    run("UPDATE messages SET deleted=1 WHERE id=?1", {deleted});

    EXPECT_EQ(search("ana"), (std::vector<Address>{{"Ana L.", "ana@example.org"}}));
    EXPECT_EQ(search("  LIMA  "),
              (std::vector<Address>{{"Ana Lima", "ANA@example.org"}, {"Lima Tours", "tours@example.net"}}));
    // The limit counts messages, newest first.
    EXPECT_EQ(search("example", 1), (std::vector<Address>{{"Ana L.", "ana@example.org"}}));
    // Whole index words only: the start of a word finds nothing.
    EXPECT_TRUE(search("bru").empty());
    // A quote is part of the term, never query syntax.
    EXPECT_TRUE(search("ana\" OR \"bruno").empty());
}

TEST_F(RecipientSearchTest, AnIndexMatchMustHoldTheTermWithoutFolding) {
    message("Zoë", "z@example.org", 100);
    message("José", "jose@example.org", 200);
    // The index folds diacritics, so both messages match "zoe" and "jose"; only an address or name holding the term
    // as typed (lower-cased) is answered.
    EXPECT_TRUE(search("zoe").empty());
    EXPECT_EQ(search("zoë"), (std::vector<Address>{{"Zoë", "z@example.org"}}));
    EXPECT_EQ(search("jose"), (std::vector<Address>{{"José", "jose@example.org"}}));
}

}  // namespace recipient_search_test
}  // namespace quillpost::store::testing
