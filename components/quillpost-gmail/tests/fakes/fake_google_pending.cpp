// The APIs the fake does not serve yet answer as an unknown path does.

#include "fakes/fake_google_state.hpp"

namespace quillpost::gmail::fakes {

testing::TestReply FakeGoogleData::calendar(const testing::TestRequest&, const std::vector<std::string>&) {
    return detail::fake_not_found();
}
testing::TestReply FakeGoogleData::people_api(const testing::TestRequest&, const std::vector<std::string>&) {
    return detail::fake_not_found();
}
testing::TestReply FakeGoogleData::tasks_api(const testing::TestRequest&, const std::vector<std::string>&) {
    return detail::fake_not_found();
}

}  // namespace quillpost::gmail::fakes
