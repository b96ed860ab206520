/*
 * Tests caching remote images beside a message body. The fixture stores one body, and cache()
 * submits an image under a numbered source together with that body's fingerprint. The fingerprint
 * ties images to the body: once the body is evicted, listing and caching under it are refused.
 * Refusals are also checked for leftovers in the staging rows, the references and the staging
 * lock.
 */
#include "quillpost/store/content_cache/message_images.hpp"

#include "cache_support.hpp"
#include "quillpost/store/content_cache/content_budget.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace message_images_test {

using contracts::Fingerprint;
using contracts::LocalId;

class MessageImagesTest : public ContentCacheFixture {
  protected:
    // The base fixture has to be set up first, because add_cached() writes into its store.
    void SetUp() override {
        ContentCacheFixture::SetUp();
        message_ = add_cached("the body", 1);
        body_ = Fingerprint::of(std::string_view("the body"));
    }
    std::expected<void, StoreError> cache(int source, std::string_view image, std::string_view type = "image/png") {
        return cache_message_image(store(),
                                   ImageToCache{LocalId(message_), body_, source_of(source), type, bytes_of(image)});
    }
    static Fingerprint source_of(int n) { return Fingerprint::of(std::string_view("src" + std::to_string(n))); }
    std::int64_t message_ = 0;
    Fingerprint body_;
};

TEST_F(MessageImagesTest, StoresAndListsImagesOfTheCurrentBody) {
    auto changes = subscribe_store_changes(store());
    ASSERT_TRUE(cache(2, "png bytes"));
    ASSERT_TRUE(cache(1, "gif bytes", "image/gif"));
    auto listed = list_message_images(store(), LocalId(message_), body_);
    ASSERT_TRUE(listed) << to_string(listed.error());
    ASSERT_EQ(listed->size(), 2u);
    // Source 2 was cached before source 1, but the list is ordered by source hash and not by
    // insertion.
    EXPECT_TRUE(listed->front().source_hash < listed->back().source_hash);
    EXPECT_TRUE(changes.try_next());
    EXPECT_TRUE(changes.try_next());

    const auto before = references();
    // The same source with the same bytes succeeds without a change notice or another reference,
    // so a repeated download is harmless.
    ASSERT_TRUE(cache(2, "png bytes"));
    EXPECT_FALSE(changes.try_next());
    EXPECT_EQ(references(), before);
    EXPECT_EQ(staged_rows(), 0);
    // A source keeps its first content. Different bytes are refused, and the unchanged references
    // show that the rejected image holds none.
    auto different = cache(2, "other bytes");
    ASSERT_FALSE(different);
    EXPECT_EQ(different.error().text(), texts::kImageSourceCached);
    EXPECT_EQ(references(), before);
    EXPECT_TRUE(staging_lock_free());
}

TEST_F(MessageImagesTest, RefusalsBeforeAnythingIsStaged) {
    struct Case {
        std::size_t size;
        std::string_view type;
        std::string_view text;
    };
    const std::vector<Case> cases = {
        {0, "image/png", texts::kImageSizeLimit},
        {kMaxImageBytes + 1, "image/png", texts::kImageSizeLimit},
        {10, "image/PNG", texts::kUnsupportedImageFormat},
        {10, "image/jpg", texts::kUnsupportedImageFormat},
        {10, "image/svg+xml", texts::kUnsupportedImageFormat},
    };
    for (const auto& c : cases) {
        const std::string image(c.size, 'x');
        auto refused = cache(1, image, c.type);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.text);
    }
    // The limit is inclusive: exactly kMaxImageBytes passes, while one byte more was refused
    // above.
    EXPECT_TRUE(cache(1, std::string(kMaxImageBytes, 'x'), "image/webp"));
}

TEST_F(MessageImagesTest, PerMessageLimits) {
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(cache(i, "image " + std::to_string(i), "image/jpeg"));
    auto thirty_third = cache(99, "one more");
    ASSERT_FALSE(thirty_third);
    EXPECT_EQ(thirty_third.error().text(), texts::kImageCacheLimit);
    EXPECT_EQ(staged_rows(), 0);

    run("DELETE FROM message_images");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache(i, std::string(kMaxImageBytes, static_cast<char>('a' + i))));
    // The fourth full-size image brings the message to exactly four times kMaxImageBytes and is
    // accepted. One more byte is refused with only four images stored, so this is the total size
    // limit and not the count of 32.
    ASSERT_TRUE(cache(3, std::string(kMaxImageBytes, 'z')));
    auto over = cache(4, "1");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), texts::kImageCacheLimit);
}

TEST_F(MessageImagesTest, ImagesGoWithTheirBody) {
    ASSERT_TRUE(cache(1, "png bytes"));
    set_desktop_budget(1);
    ASSERT_TRUE(evict_cached_bodies(store(), 0, {}));
    // Eviction needed the one-byte budget. Dropping it means the refusals below come from the lost
    // body and not from a full cache.
    run("DELETE FROM desktop_content_policy");
    auto listed = list_message_images(store(), LocalId(message_), body_);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().text(), texts::kImageBodyChanged);
    auto refused = cache(2, "late image");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kImageBodyChanged);
    EXPECT_EQ(value("SELECT count(*) FROM message_images"), 0);
    EXPECT_EQ(staged_rows(), 0);
    // An unknown message is reported as not found, unlike a known message whose body has gone.
    EXPECT_EQ(list_message_images(store(), LocalId(message_ + 9), body_).error().kind(), StoreErrorKind::NotFound);
}

}  // namespace message_images_test
}  // namespace quillpost::store::testing
