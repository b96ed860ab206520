#include "quillpost/ipc/error_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "text_catalogue.hpp"

namespace quillpost::ipc {
namespace error_keys_test {

using contracts::CoreError;

TEST(ErrorKeys, NameTheTextAnErrorCarries) {
    struct Case {
        CoreError error;
        std::optional<ErrorKey> expected;
    };
    const Case cases[] = {
        {{"NotFound", "Item not found", false}, ErrorKey{"NotFound.contracts.ItemNotFound", {}}},
        // The code is part of the key: one text under two codes is two errors for the page.
        {{"Conflict", "Item not found", false}, ErrorKey{"Conflict.contracts.ItemNotFound", {}}},
        {{"Storage", "Local synchronization conflict: flags of 12. Try again.", false},
         ErrorKey{"Storage.sync.ConflictTemplate", {"flags of 12"}}},
        {{"Storage", "disk I/O error (SQLite code 10).", true}, ErrorKey{"Storage.sync.SqliteTemplate", {"disk I/O error", "10"}}},
        {{"Network", "Checking Inbox: 3 of 9 folders complete", false},
         ErrorKey{"Network.sync.FolderCheckedTemplate", {"Inbox", "3", "9"}}},
        // A place may be empty, and a value may hold the words that follow it elsewhere in the text.
        {{"Storage", " (SQLite code ).", false}, ErrorKey{"Storage.sync.SqliteTemplate", {"", ""}}},
        // Words of the server's own, and a catalogued text with more around it, have no key.
        {{"Protocol", "NO [OVERQUOTA] Quota exceeded", false}, std::nullopt},
        {{"NotFound", "Item not found.", false}, std::nullopt},
        {{"NotFound", "", false}, std::nullopt},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(error_key(error), expected) << error.message;
    }
}

TEST(ErrorKeys, TheCatalogueHoldsEachIdOnceInOrder) {
    const auto texts = catalogued_texts();
    ASSERT_GT(texts.size(), 500U);
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(seen.insert(texts[i].id).second) << texts[i].id;
        if (i > 0) {
            EXPECT_LT(texts[i - 1].id, texts[i].id);
        }
        EXPECT_NE(texts[i].id.find('.'), std::string_view::npos) << texts[i].id;
    }
    // Texts written with multi-byte characters come through whole.
    EXPECT_TRUE(std::ranges::any_of(texts, [](const CataloguedText& text) { return text.text.find("…") != std::string_view::npos; }));
}

TEST(ErrorKeys, RejectedAnswersCarryTheirKeyForThePage) {
    EXPECT_EQ(error_key_json(R"({"code":"NotFound","message":"Item not found","retryable":false})"),
              R"({"args":[],"key":"NotFound.contracts.ItemNotFound"})");
    EXPECT_EQ(error_key_json(R"({"code":"Storage","message":"x (SQLite code 5).","retryable":true})"),
              R"({"args":["x","5"],"key":"Storage.sync.SqliteTemplate"})");
    for (const char* none : {R"("Command x not found")", R"({"code":"NotFound"})", R"({"code":1,"message":"Item not found"})",
                             "not json", R"({"code":"Protocol","message":"BAD no","retryable":false})"}) {
        EXPECT_EQ(error_key_json(none), "null") << none;
    }
}

}  // namespace error_keys_test
}  // namespace quillpost::ipc
