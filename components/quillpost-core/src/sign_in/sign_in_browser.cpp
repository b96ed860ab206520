#include "quillpost/core/sign_in_browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "quillpost/contracts/support/program_launch.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core {
namespace {

class XdgUrlLauncher final : public UrlLauncher {
  public:
    bool open(std::string_view url) override {
        std::string program = "xdg-open";
        std::string argument(url);
        char* argv[] = {program.data(), argument.data(), nullptr};
        pid_t child = 0;
        if (contracts::launch_program(child, program.c_str(), argv) != 0) return false;
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) return false;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

}  // namespace

std::shared_ptr<UrlLauncher> xdg_url_launcher() {
    return std::make_shared<XdgUrlLauncher>();
}

std::expected<void, contracts::CoreError> open_sign_in_in_browser(UrlLauncher& launcher, std::string_view url,
                                                                  SignInVariant variant) {
    bool opened = false;
    try {
        opened = launcher.open(url);
    } catch (...) {
        opened = false;
    }
    if (opened) return {};
    switch (variant) {
        case SignInVariant::Google:
            return std::unexpected(contracts::protocol_core_error(sign_in_texts::kGoogleBrowserFailed));
        case SignInVariant::Microsoft:
            return std::unexpected(contracts::protocol_core_error(sign_in_texts::kMicrosoftBrowserFailed));
        case SignInVariant::Drive:
            break;
    }
    return std::unexpected(contracts::protocol_core_error(sign_in_texts::kDriveBrowserFailed));
}

}  // namespace quillpost::core
