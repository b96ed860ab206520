// The provider-contract behaviours that the fake provider shows, run on the local provider over a real store.
#include "local_subject.hpp"
#include "provider/contract_behaviours.hpp"

namespace quillpost::local::testing {
namespace contract_test {

using contracts::testing::ProviderContract;
using contracts::testing::SubjectFactory;

std::unique_ptr<contracts::testing::ContractSubject> make_local_subject() {
    return std::make_unique<LocalSubject>();
}

INSTANTIATE_TEST_SUITE_P(Local, ProviderContract,
                         ::testing::Values(SubjectFactory{"LocalProvider", make_local_subject}),
                         contracts::testing::subject_name);

}  // namespace contract_test
}  // namespace quillpost::local::testing
