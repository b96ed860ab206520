// The soak's victim: runs whole account rounds of an IMAP account against the test Dovecot, one after another,
// until it is killed (the soak sends SIGKILL at a random moment, as a crash or a power cut would stop the program).
//
//   quillpost_sync_soak_child STORE_DIR ACCOUNT_ID USER IMAPS_PORT CA_PEM_FILE
//
// Exit status 2 on a setup failure; it never ends on its own otherwise.

#include <cstdio>
#include <string>

#include "dovecot/account_rounds.hpp"
#include "quillpost/store/open_store.hpp"

namespace quillpost::sync::testing {
namespace {

int run(int argc, char** argv) {
    if (argc != 6) return 2;
    auto store = store::open_store(argv[1]);
    if (!store) return 2;
    const contracts::LocalId account(std::stoll(argv[2]));
    auto provider =
        dovecot_account(account, argv[3], static_cast<std::uint16_t>(std::stoi(argv[4])), read_text_file(argv[5]));
    if (!provider) return 2;
    for (unsigned round = 0;; ++round) {
        auto outcome = account_round_once(*store, provider, account);
        if (!outcome) {
            std::fprintf(stderr, "round %u did not end\n", round);
        } else if (!*outcome) {
            std::fprintf(stderr, "round %u: %s\n", round, sync_store_error_text(outcome->error()).english().c_str());
        }
    }
}

}  // namespace
}  // namespace quillpost::sync::testing

int main(int argc, char** argv) {
    return quillpost::sync::testing::run(argc, argv);
}
