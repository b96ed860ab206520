/*
 * Checks that the base paths of the four listed services begin and end with a slash, and pins the
 * exact text of the Gmail and Tasks ones.
 */
#include <gtest/gtest.h>

#include "google_api.hpp"

namespace quillpost::gmail {
namespace {

TEST(GoogleApi, EachServiceHasItsOwnBasePathEndingInASlash) {
    for (auto api : {GoogleApi::Gmail, GoogleApi::Calendar, GoogleApi::People, GoogleApi::Tasks}) {
        auto path = google_api_base_path(api);
        EXPECT_TRUE(path.starts_with('/') && path.ends_with('/')) << path;
    }
    EXPECT_EQ(google_api_base_path(GoogleApi::Gmail), "/gmail/v1/users/me/");
    EXPECT_EQ(google_api_base_path(GoogleApi::Tasks), "/tasks/v1/");
}

}  // namespace
}  // namespace quillpost::gmail
