#pragma once
// The Dovecot peer and the submission service in front of it (adding an account checks both), started for a
// benchmark program and stopped with it, by the peers' own scripts and state files (the program's build defines
// their paths).

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"

namespace quillpost::bench {

class DovecotServers {
  public:
    DovecotServers(std::string imap_script, std::string imap_state, std::string smtp_script, std::string smtp_state)
        : imap_script_(std::move(imap_script)),
          imap_state_(std::move(imap_state)),
          smtp_script_(std::move(smtp_script)),
          smtp_state_(std::move(smtp_state)) {
        run("bash " + imap_script_ + " start " + imap_state_);
        dovecot_ = imap::testing::dovecot_peer();
        if (dovecot_ == nullptr) throw std::runtime_error("Dovecot did not start");
        run("bash " + smtp_script_ + " start " + smtp_state_ + " " + imap_state_);
    }
    ~DovecotServers() {
        // Both are stopped, the submission service first, whatever the first stop answers.
        (void)std::system(("bash " + smtp_script_ + " stop " + smtp_state_).c_str());
        (void)std::system(("bash " + imap_script_ + " stop " + imap_state_).c_str());
    }
    DovecotServers(const DovecotServers&) = delete;
    DovecotServers& operator=(const DovecotServers&) = delete;

    [[nodiscard]] const imap::testing::DovecotPeer& dovecot() const { return *dovecot_; }

  private:
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }

    std::string imap_script_;
    std::string imap_state_;
    std::string smtp_script_;
    std::string smtp_state_;
    const imap::testing::DovecotPeer* dovecot_ = nullptr;
};

}  // namespace quillpost::bench
