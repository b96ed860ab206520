/*
 * Carries one update check from feed to restart, and wraps it so that checks cannot overlap. A
 * request claims the running flag and hands a job to the blocking runner; the job runs the flow,
 * reports a returned error text, then resets the menu item and the flag. Inside the flow each step
 * guards the next: configuration before the network, version and address before the download,
 * signature before the installer. An empty result means there is nothing to report as a failure,
 * which covers success, no newer release and a declined dialog alike.
 */
#include "updater/update_flow.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include "localization.hpp"
#include "output_lines.hpp"
#include "quillpost/contracts/program_log.hpp"
#include "quillpost/contracts/url.hpp"
#include "texts.hpp"
#include "updater/release.hpp"
#include "updater/signature.hpp"
#include "updater/version.hpp"

namespace quillpost::desktop::updater {

namespace {

// Error texts leave the flow in English, since the checker both logs them and, for a manual check,
// translates them for the dialog.
std::string text_of(std::string_view english) {
    return std::string(english);
}

// The failure names the host; in English here, the interface language when shown.
std::string unreachable_feed_text(const std::string& host) {
    // The checker recognises this failure by building the text again and comparing, so both sides
    // must go through this function with the same host.
    return fill_placeholders(texts::kUpdateFeedUnreachable, std::span<const std::string>(&host, 1));
}

// Wraps the label in an optional that is always filled, which is what makes the dialog show a
// confirm button beside "Cancel".
std::optional<std::string> confirm(std::string_view label) {
    return translate_ui_text(label);
}

// The menu item while the package arrives: the percentage only when the total was announced, and only when it moved.
class DownloadProgress {
  public:
    explicit DownloadProgress(UpdateUi& ui) : ui_(ui) {}
    void chunk(std::size_t length, std::optional<std::uint64_t> total) {
        // The byte count saturates instead of wrapping, so the percentage cannot fall back to a
        // small number.
        received_ = length > std::numeric_limits<std::uint64_t>::max() - received_
                        ? std::numeric_limits<std::uint64_t>::max()
                        : received_ + length;
        // An unknown or zero total leaves the plain downloading text in place and keeps the
        // division below from dividing by zero.
        if (!total || *total == 0) return;
        // Multiplying first keeps the precision: 1,500,000 of 4,000,000 bytes gives 150,000,000 /
        // 4,000,000 = 37. The product saturates as well, so it cannot wrap.
        const std::uint64_t scaled = received_ > std::numeric_limits<std::uint64_t>::max() / 100
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : received_ * 100;
        // More bytes than announced would exceed 100, hence the cap.
        const std::uint64_t percent = std::min<std::uint64_t>(scaled / *total, 100);
        // Chunks arrive far more often than the percentage moves; this skips menu updates that
        // would change nothing. The optional starts empty, so 0% is still shown once.
        if (shown_ && *shown_ == percent) return;
        shown_ = percent;
        ui_.set_update_menu_item(translate_ui_text(texts::kDownloadingUpdate) + " " + std::to_string(percent) + "%",
                                 false);
    }

  private:
    UpdateUi& ui_;
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> shown_;
};

}  // namespace

std::optional<std::string> run_update_flow(const UpdateConfig& config, UpdateHttpClient& http, Installer& installer,
                                           UpdateUi& ui, bool automatic) {
    const std::string feed = feed_address(config.host);
    const auto feed_url = contracts::Url::parse(feed);
    if (!feed_url) return text_of(texts::kInvalidUpdateAddress);
    // The host must come back from the parser exactly as configured; a value that the parser
    // splits or rewrites is refused before any request is made.
    if (config.host.empty() || feed_url->host() != config.host) return text_of(texts::kUpdaterNotConfigured);
    if (!is_valid_public_key(config.public_key)) return text_of(texts::kUpdaterNotStarted);

    // A failed request and an unreadable feed give the same text, so it is built once for both.
    const std::string unreachable = unreachable_feed_text(config.host);
    auto document = http.get(HttpGet{feed, "application/json", kFeedTimeout, kFeedLimit, nullptr});
    if (!document) return unreachable;
    auto release = parse_release_feed(*document);
    if (!release) return unreachable;

    // Only a strictly newer release is an update: the same or a lower version is not offered.
    if (!is_newer_release(config.running_version, release->version)) {
        if (!automatic) {
            const std::vector<std::string> values{config.running_version};
            (void)ui.show_update_dialog(format_ui_text(texts::kUpToDate, values), std::nullopt);
        }
        return std::nullopt;
    }
    // The address comes from the feed, so it is checked against the configured host and the
    // offered version before it is requested.
    if (!is_expected_download_address(release->url, config.host, release->version))
        return text_of(texts::kUnexpectedDownloadAddress);

    const std::string notes = notes_as_shown(release->notes);
    if (!automatic) {
        const std::vector<std::string> values{release->version, config.running_version, notes};
        if (!ui.show_update_dialog(format_ui_text(texts::kUpdateAvailable, values), confirm(texts::kDownloadUpdate)))
            return std::nullopt;
    }

    ui.set_update_menu_item(translate_ui_text(texts::kDownloadingUpdate), false);
    // The callback holds a reference to this local, which stays alive until the flow returns, well
    // past the download call.
    DownloadProgress progress(ui);
    auto package = http.get(HttpGet{
        release->url, std::string(kPackageMediaType), kDownloadTimeout, kPackageLimit,
        [&progress](std::size_t length, std::optional<std::uint64_t> total) { progress.chunk(length, total); }});
    if (!package) return text_of(texts::kUpdateNotDownloaded);
    // A view into the downloaded package, not a copy: the package must stay alive and unchanged
    // until the installer is done, so that the bytes installed are the bytes verified.
    const auto bytes = std::as_bytes(std::span(package->data(), package->size()));
    if (auto verified = verify_release_signature(config.public_key, release->signature, release->version, bytes);
        !verified) {
        // The key already loaded once above, so an error other than BadSignature means the
        // verification could not be set up; it is reported with the general download text.
        return text_of(verified.error() == SignatureError::BadSignature ? texts::kUpdateNotVerified
                                                                        : texts::kUpdateNotDownloaded);
    }

    ui.set_update_menu_item(translate_ui_text(texts::kUpdateReadyToInstall), false);
    const std::vector<std::string> values{release->version, notes};
    // Automatic checks skip the earlier question but not this one. Declining drops the downloaded
    // package, which is held only in memory.
    if (!ui.show_update_dialog(format_ui_text(texts::kUpdateReady, values), confirm(texts::kInstallAndRestart)))
        return std::nullopt;

    ui.set_update_menu_item(translate_ui_text(texts::kInstallingUpdate), false);
    // Runs only once the user has agreed and before the installer touches anything, so a declined
    // update triggers no saving or tidying.
    ui.before_install();
    std::expected<void, std::string> installed;
    try {
        installed = installer.install(bytes, release->version);
    } catch (...) {
        // An exception is reported apart from a returned error: here the installer stopped midway
        // and gave no text of its own to print.
        return text_of(texts::kInstallerDidNotFinish);
    }
    if (!installed) {
        ui.write_error_line(installed.error());
        return text_of(texts::kUpdateNotInstalled);
    }
    // The new program is in place; when it cannot be started now it starts the next time.
    if (auto restarted = installer.restart(); !restarted) ui.write_error_line(restarted.error());
    return std::nullopt;
}

bool UpdateChecker::request_update_check(bool automatic) {
    bool expected = false;
    // Test and set happen in one atomic step, so of two simultaneous requests exactly one proceeds
    // and the other changes nothing.
    if (!running_.compare_exchange_strong(expected, true)) return false;
    ui_->set_update_menu_item(translate_ui_text(texts::kCheckingForUpdates), false);
    // The job captures a bare pointer to this checker, which must therefore outlive the job.
    run_blocking_([this, automatic] { check_task(automatic); });
    return true;
}

void UpdateChecker::check_task(bool automatic) {
    std::optional<std::string> failed;
    // Catching everything here lets the reset at the end run even when the flow throws, so a later
    // check can still start.
    try {
        failed = run_update_flow(config_, *http_, *installer_, *ui_, automatic);
    } catch (...) {
        failed = text_of(texts::kUpdateNotDownloaded);
    }
    if (failed) {
        // Only the fixed texts: the one that names the feed's host is written without it.
        contracts::log_event("updater", *failed == unreachable_feed_text(config_.host) ? "release feed unreachable" : *failed);
        if (automatic) {
            ui_->write_error_line(std::string(lines::kAutomaticUpdateFailed) + *failed);
        } else {
            const std::string& host = config_.host;
            // The host is already filled into this text, so it is formatted again from its
            // template to appear in the interface language; other texts are translated whole.
            const std::string shown = *failed == unreachable_feed_text(host)
                                          ? format_ui_text(texts::kUpdateFeedUnreachable, std::span(&host, 1))
                                          : translate_ui_text(*failed);
            (void)ui_->show_update_dialog(shown, std::nullopt);
        }
    }
    // Restores the item after every outcome, including the flow's early returns. The flag is
    // cleared last: otherwise a new check could start first and have its "checking" text
    // overwritten.
    ui_->set_update_menu_item(translate_ui_text(texts::kCheckForUpdates), true);
    running_.store(false);
}

}  // namespace quillpost::desktop::updater
