#pragma once
// The private Secret Service of the vault tests (tests/peer/keyring-peer.sh): a session bus of its own with
// gnome-keyring on it, started by this binary before its tests and stopped after them, so the binary passes when it
// runs alone too. The process's DBUS_SESSION_BUS_ADDRESS points at that bus from then on.

#include <string>

namespace quillpost::core::testing {

class KeyringPeer {
  public:
    // `keyring` false: the bus alone, without a Secret Service. Throws when the peer does not start.
    explicit KeyringPeer(bool keyring = true);
    ~KeyringPeer();
    KeyringPeer(const KeyringPeer&) = delete;
    KeyringPeer& operator=(const KeyringPeer&) = delete;

    const std::string& bus_address() const { return bus_address_; }

  private:
    std::string state_;
    std::string bus_address_;
};

// The environment variable that makes this binary's own environment start the bus without the keyring: the
// vault's refusals are tested in a child process started that way.
inline constexpr const char* kWithoutKeyringVariable = "QUILLPOST_VAULT_WITHOUT_KEYRING";

}  // namespace quillpost::core::testing
