#include "keyring_peer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#ifndef QUILLPOST_KEYRING_PEER
#error "the test target defines QUILLPOST_KEYRING_PEER"
#endif

namespace quillpost::core::testing {
namespace {

int run_peer_script(const std::string& arguments, const std::string& environment = {}) {
    const std::string command = environment + "bash '" QUILLPOST_KEYRING_PEER "' " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

class KeyringEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override { peer_ = std::make_unique<KeyringPeer>(std::getenv(kWithoutKeyringVariable) == nullptr); }
    void TearDown() override { peer_.reset(); }

  private:
    std::unique_ptr<KeyringPeer> peer_;
};

// Registered before main runs the tests; listing the tests starts nothing.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

}  // namespace

KeyringPeer::KeyringPeer(bool keyring) {
    // One state file per peer: a test may start a second bus beside the binary's own.
    static std::atomic<int> started{0};
    state_ = (std::filesystem::temp_directory_path() /
              ("quillpost-keyring-" + std::to_string(::getpid()) + "-" + std::to_string(started++) + ".env"))
                 .string();
    // This process owns the peer (std::system puts a shell between): the peer is stopped once it has ended, even
    // when it was killed before the destructor ran.
    if (run_peer_script("start '" + state_ + "'" + (keyring ? "" : " bus-only"),
                        "QUILLPOST_PEER_OWNER=" + std::to_string(::getpid()) + " ") != 0)
        throw std::runtime_error("the keyring peer did not start");
    std::ifstream state(state_);
    for (std::string line; std::getline(state, line);)
        if (line.starts_with("BUS_ADDRESS=")) bus_address_ = line.substr(line.find('=') + 1);
    if (bus_address_.empty()) throw std::runtime_error("the keyring peer wrote no bus address");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
}

KeyringPeer::~KeyringPeer() { (void)run_peer_script("stop '" + state_ + "'"); }

}  // namespace quillpost::core::testing
