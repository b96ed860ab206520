/*
 * Checks how page files are found, decompressed and given a content security policy. Most tests
 * use a small table built in memory with Brotli, where each path, type and hash is known. The last
 * one walks the table embedded in the program and compares the policy's hashes with its scripts.
 * Both kinds go through the same AssetTable type, so the rules shown on the small table apply to
 * the real one.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <set>
#include <string>
#include <vector>

#include "asset_server.hpp"

namespace quillpost::desktop {
namespace {

std::vector<unsigned char> compress(std::string_view text) {
    // The bound is the largest size the encoder can need for this input, so the buffer is large
    // enough for any text.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    // size goes in as the buffer's capacity and comes out as the bytes written. EXPECT is used
    // because ASSERT can only stand in a function that returns void.
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    // Trimming to the written size matters: brotli_decompress refuses bytes after the end of the
    // stream.
    out.resize(size);
    return out;
}

std::string policy_hash(std::string_view content) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    // The 32 bytes of a SHA-256 digest become 44 base64 characters plus a closing zero, 45 in all.
    // The returned length leaves the zero out.
    unsigned char encoded[64];
    const int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
    // The single quotes belong to the form a policy uses for a hash, so they are part of the
    // compared text.
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

// A small table: the page, a page under a folder, a named page and one script.
class FakeTable : public ::testing::Test {
  protected:
    std::vector<unsigned char> index = compress("<html>index</html>");
    std::vector<unsigned char> guide = compress("<html>guide</html>");
    std::vector<unsigned char> about = compress("<html>about</html>");
    std::vector<unsigned char> script = compress("console.log(1)");
    std::vector<unsigned char> broken{0x1b, 0xff, 0x00};
    // Members are initialised in the order they are declared, so this table has to stay below the
    // byte vectors it is built from.
    std::vector<EmbeddedAsset> assets{
        {"/index.html", "text/html; charset=utf-8", index},
        {"/guide/index.html", "text/html; charset=utf-8", guide},
        {"/about.html", "text/html; charset=utf-8", about},
        {"/assets/main-AbCd1234.js", "text/javascript; charset=utf-8", script},
        {"/assets/broken-AbCd1234.css", "text/css; charset=utf-8", broken},
    };
    // Not the hash of the script above. The tests only look for this text at the end of the
    // policy.
    std::vector<std::string_view> hashes{"'sha256-abc='"};
    AssetTable table() const { return {assets, hashes}; }
};

TEST_F(FakeTable, PathsResolveByTheServingRules) {
    struct Case {
        std::string_view request;
        std::string_view served;
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/main-AbCd1234.js", "/assets/main-AbCd1234.js"},
        {"/assets/main-AbCd1234.js/", "/assets/main-AbCd1234.js"},  // one trailing slash dropped
        {"/about", "/about.html"},                                  // then with .html
        {"/guide", "/guide/index.html"},                            // then as a folder's page
        {"/guide/", "/guide/index.html"},
        {"/%61bout", "/about.html"},                    // percent escapes decoded
        {"/assets/unknown.js", "/index.html"},          // anything else: the page
        {"/assets/main-AbCd1234.js//", "/index.html"},  // only one slash is dropped
        {"/%zz", "/index.html"},
    };
    for (const auto& c : cases) {
        auto served = serve_page_path(table(), c.request);
        // Stops the test before served is dereferenced. A path that matches nothing, or one with a
        // malformed escape such as "/%zz", is still expected to succeed, with the page.
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
    }
}

TEST_F(FakeTable, OnlyHtmlCarriesThePolicyWithTheScriptHashes) {
    // An unknown path is used on purpose: the page served as a fallback has to carry the policy
    // too.
    auto page = serve_page_path(table(), "/assets/unknown.js");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bytes, "<html>index</html>");
    EXPECT_EQ(page->media_type, "text/html; charset=utf-8");
    ASSERT_TRUE(page->content_security_policy);
    EXPECT_TRUE(page->content_security_policy->starts_with(kPagePolicy));
    EXPECT_TRUE(page->content_security_policy->ends_with("script-src 'self' 'sha256-abc='"));

    auto script_asset = serve_page_path(table(), "/assets/main-AbCd1234.js");
    ASSERT_TRUE(script_asset);
    EXPECT_EQ(script_asset->bytes, "console.log(1)");
    EXPECT_FALSE(script_asset->content_security_policy);
}

TEST_F(FakeTable, BrokenStreamsAndAMissingPageAreErrors) {
    // The path exists in the table, so the damage is reported and not hidden behind the page.
    EXPECT_EQ(serve_page_path(table(), "/assets/broken-AbCd1234.css").error(), ServeError::CorruptAsset);
    // A stream cut short is not a whole asset.
    auto cut = index;
    cut.resize(cut.size() - 2);
    EXPECT_FALSE(brotli_decompress(cut));
    // Bytes after the end of the stream are refused too.
    auto extended = index;
    extended.push_back(0);
    EXPECT_FALSE(brotli_decompress(extended));

    // Without "/index.html" the fallback has nothing to serve, which is the one way an unknown
    // path becomes an error.
    const std::vector<EmbeddedAsset> no_page{{"/about.html", "text/html", about}};
    EXPECT_EQ(serve_page_path(AssetTable{no_page, {}}, "/missing").error(), ServeError::MissingPage);
}

TEST(EmbeddedPage, EveryScriptIsNamedByItsHashAndEveryHashByAScript) {
    const auto table = embedded_assets();
    std::set<std::string> from_scripts;
    bool saw_index = false;
    for (const auto& asset : table.assets) {
        ASSERT_TRUE(asset.path.starts_with("/"));
        auto content = brotli_decompress(asset.brotli);
        ASSERT_TRUE(content) << asset.path;
        if (asset.path == "/index.html") {
            saw_index = true;
            EXPECT_NE(content->find("<div id=\"root\"></div>"), std::string::npos);
            EXPECT_NE(content->find("<title>Quillpost</title>"), std::string::npos);
        } else {
            // Every other file under /assets/ with a content tag of eight characters before its extension.
            ASSERT_TRUE(asset.path.starts_with("/assets/")) << asset.path;
            const auto dot = asset.path.rfind('.');
            // Keeps dot - 9 from going below zero. In "/assets/main-AbCd1234.js" the dot is at 21
            // and the hyphen before the eight characters at 12.
            ASSERT_GT(dot, 9u) << asset.path;
            EXPECT_EQ(asset.path[dot - 9], '-') << asset.path;
        }
        if (asset.path.ends_with(".js")) {
            EXPECT_TRUE(asset.media_type.starts_with("text/javascript"));
            // The hash is taken over the decompressed text, not over the stored Brotli bytes.
            from_scripts.insert(policy_hash(*content));
        }
    }
    EXPECT_TRUE(saw_index);
    const std::set<std::string> listed(table.script_hashes.begin(), table.script_hashes.end());
    // Comparing whole sets checks both directions: a script without a listed hash fails, and so
    // does a listed hash without a script. Scripts with equal content count once.
    EXPECT_EQ(listed, from_scripts);
    EXPECT_GE(from_scripts.size(), 4u);  // main, runtime, bindings, English table at least
}

}  // namespace
}  // namespace quillpost::desktop
