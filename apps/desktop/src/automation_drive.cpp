/*
 * Reads the drive overrides from the environment and builds the Core services that replace the
 * usual ones: a drive link to the given servers and a launcher that runs a program instead of a
 * browser. read_automation_drive validates and apply_automation_drive relies on what it
 * guarantees, also taking the CA and connect-to entries from the mail overrides. Links printed by
 * the launched program travel back through the LinkDelivery callback.
 */
#include "automation_drive.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "links.hpp"
#include "quillpost/contracts/support/program_launch.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/core/sign_in_browser.hpp"


namespace quillpost::desktop {

namespace {

std::optional<std::string> drive_variable(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Runs the stand-in browser and hands on the program's links it prints. Success is exit status 0, as with xdg-open.
class StandInBrowser final : public core::UrlLauncher {
  public:
    StandInBrowser(std::string program, std::string scheme, LinkDelivery deliver)
        : program_(std::move(program)), scheme_(std::move(scheme)), deliver_(std::move(deliver)) {}

    // Blocks until the program has closed its output and exited, so links are delivered after it
    // ends, not while it runs.
    bool open(std::string_view url) override {
        std::array<int, 2> pipe_ends{};
        // O_CLOEXEC keeps both pipe ends out of the launched program; the copy that adddup2 puts
        // on its standard output does not carry the flag and stays open there.
        if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        // argv needs writable, null-terminated text, which a string_view does not promise, hence
        // the copy.
        std::string target(url);
        std::vector<char*> argv{program_.data(), target.data(), nullptr};
        pid_t pid = 0;
        const int spawned = contracts::launch_program(pid, program_.c_str(), argv.data(), &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        if (spawned != 0) {
            ::close(pipe_ends[0]);
            return false;
        }
        std::string printed;
        std::array<char, 4096> buffer{};
        // Reads to end of file before waiting: a program printing more than the pipe holds would
        // otherwise block on its write while this side blocked in waitpid. End of file can arrive
        // because the parent's own write end was closed above.
        for (;;) {
            const ssize_t got = ::read(pipe_ends[0], buffer.data(), buffer.size());
            if (got > 0) {
                printed.append(buffer.data(), static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        ::close(pipe_ends[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::string_view rest = printed;
        // A last line without a line feed still counts, and a carriage return before the line feed
        // is dropped. Lines that are not links of the program are skipped.
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Delivery does not depend on the exit status: a program that prints a link and then
            // exits with 1 has its link handed on, though open answers false.
            if (is_drive_redirect_link(line, scheme_) || parse_route_link(line)) deliver_(std::string(line));
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    std::string program_;
    std::string scheme_;
    LinkDelivery deliver_;
};

}  // namespace

std::expected<AutomationDrive, std::string> read_automation_drive(bool automation, const EnvironmentLookup& lookup) {
    AutomationDrive out;
    if (!automation) return out;
    out.issuer = drive_variable(lookup, kAutomationDriveIssuer);
    out.drive_url = drive_variable(lookup, kAutomationDriveUrl);
    out.trusted_domain = drive_variable(lookup, kAutomationDriveDomain);
    const int given = int(out.issuer.has_value()) + int(out.drive_url.has_value()) + int(out.trusted_domain.has_value());
    if (given != 0 && given != 3) {
        // Names the first absent variable in this order: with issuer and domain given but no
        // address, the error names kAutomationDriveUrl.
        const char* missing = !out.issuer ? kAutomationDriveIssuer
                              : !out.drive_url ? kAutomationDriveUrl
                                               : kAutomationDriveDomain;
        return std::unexpected(std::string(missing) + ": needed with the other drive servers");
    }
    if (out.drive_url && !core::parse_drive_url(*out.drive_url))
        return std::unexpected(std::string(kAutomationDriveUrl) + ": not a drive address: " + *out.drive_url);
    out.browser = drive_variable(lookup, kAutomationBrowser);
    return out;
}

bool automation_single_instance(bool automation, const EnvironmentLookup& lookup) {
    // An unset variable is an empty optional, which compares unequal to "1"; so does any other
    // text, such as "true".
    return automation && drive_variable(lookup, kAutomationSingleInstance) == "1";
}

void apply_automation_drive(const AutomationDrive& overrides, const AutomationMail& mail, core::CoreServices& services,
                            LinkDelivery deliver) {
    if (overrides.empty()) return;
    core::DriveLinkOptions options;
    if (overrides.issuer) {
        // The address and domain are dereferenced unchecked: read_automation_drive lets an issuer
        // through only together with both.
        options.issuer = *overrides.issuer;
        options.default_drive_url = *overrides.drive_url;
        options.trusted_domain = *overrides.trusted_domain;
        if (mail.ca_pem) options.extra_ca_pem = *mail.ca_pem;
        options.connect_to = mail.connect_to;
        services.drive = std::make_shared<core::DriveLink>(options);
    }
    if (overrides.browser)
        services.url_launcher = std::make_shared<StandInBrowser>(*overrides.browser, options.app_scheme, std::move(deliver));
}

}  // namespace quillpost::desktop
