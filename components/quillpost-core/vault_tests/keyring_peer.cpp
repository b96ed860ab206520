#include "keyring_peer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "peer/dovecot.hpp"

#ifndef QUILLPOST_KEYRING_PEER
#error "the test target defines QUILLPOST_KEYRING_PEER"
#endif

namespace quillpost::core::testing {
namespace {

int run_peer_script(const std::string& arguments) {
    const std::string command = "bash '" QUILLPOST_KEYRING_PEER "' " + arguments + " >/dev/null 2>&1";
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
    state_ = (std::filesystem::temp_directory_path() / ("quillpost-keyring-" + std::to_string(::getpid()) + ".env"))
                 .string();
    if (run_peer_script("start '" + state_ + "'" + (keyring ? "" : " bus-only")) != 0)
        throw std::runtime_error("the keyring peer did not start");
    auto state = imap::testing::read_peer_state(state_);
    if (!state || (*state)["BUS_ADDRESS"].empty()) throw std::runtime_error("the keyring peer wrote no bus address");
    bus_address_ = (*state)["BUS_ADDRESS"];
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
}

KeyringPeer::~KeyringPeer() { (void)run_peer_script("stop '" + state_ + "'"); }

}  // namespace quillpost::core::testing
