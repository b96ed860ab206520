// The guards of the contacts and tasks facets that run before any DAV request: references of another account or
// past the length limit, and the entity tags that may be sent as If-Match.
#include <gtest/gtest.h>

#include "quillpost/jmap/collaboration.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "texts.hpp"

namespace quillpost::jmap {
namespace collaboration_test {

using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::RemoteRef;

const std::stop_token kNoCancel;

TEST(JmapCollaboration, OnlyStrongVisibleTagsAreSentAsIfMatch) {
    struct Case {
        std::string_view tag;
        bool strong;
    };
    const Case cases[] = {
        {"\"abc-123\"", true}, {"\"\"", true},         {"\"!#~\"", true},   {"W/\"abc\"", false},
        {"", false},           {"\"", false},          {"abc", false},      {"\"a b\"", false},
        {"\"a\"b\"", false},   {"\"caf\xc3\xa9\"", false}, {"\"a\tb\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_strong_entity_tag(c.tag), c.strong) << c.tag;
}

TEST(JmapCollaboration, ReferencesAreCheckedBeforeAnythingIsSent) {
    // Never signed in: an operation that passes the guards stops at the missing session.
    auto provider = make_jmap_provider(contracts::LocalId{5});
    const std::string base = "https://dav.example.test/alice/contacts/";
    const RemoteRef own{contracts::LocalId{5}, base, std::nullopt};
    const RemoteRef foreign{contracts::LocalId{6}, base, std::nullopt};
    const RemoteRef longest{contracts::LocalId{5}, base + std::string(kMaxDavReferenceBytes - base.size(), 'a'),
                            std::nullopt};
    const RemoteRef too_long{contracts::LocalId{5}, longest.remote_id + "a", std::nullopt};
    const ProviderError denied = ProviderError::Auth{contracts::AuthReason::PermissionDenied};
    const ProviderError past_limit = ProviderError::Protocol{texts::kDavReferenceTooLong};

    auto other_account = provider->sync_contacts(foreign, std::nullopt, kNoCancel);
    ASSERT_FALSE(other_account);
    EXPECT_EQ(other_account.error(), denied);
    auto written = provider->write_task(own, "BEGIN:VCALENDAR", foreign, kNoCancel);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), denied);
    auto long_fetch = provider->fetch_tasks(too_long, kNoCancel);
    ASSERT_FALSE(long_fetch);
    EXPECT_EQ(long_fetch.error(), past_limit);
    auto long_delete = provider->delete_contact(too_long, kNoCancel);
    ASSERT_FALSE(long_delete);
    EXPECT_EQ(long_delete.error(), past_limit);
    // Without a DAV client the facets are not offered; the guards still come first.
    auto at_limit = provider->export_contact(longest, kNoCancel);
    ASSERT_FALSE(at_limit);
    EXPECT_EQ(at_limit.error().kind(), ProviderErrorKind::Unsupported);

    auto search = provider->directory_search("ann", 10, kNoCancel);
    ASSERT_FALSE(search);
    EXPECT_EQ(search.error(), ProviderError(ProviderError::Unsupported{texts::kDavDirectorySearch}));
}

}  // namespace collaboration_test
}  // namespace quillpost::jmap
