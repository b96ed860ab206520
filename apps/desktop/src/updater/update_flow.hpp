#pragma once
// One update check: ask the feed for the current release, accept it only when it is newer than the running version
// and comes from the expected address, download it (after asking, for a manual check), verify its signature, ask
// before installing (every kind of check asks here), install and restart. At most one check runs at a time.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "updater/http_client.hpp"
#include "updater/installer.hpp"

namespace quillpost::desktop::updater {

inline constexpr std::chrono::seconds kFeedTimeout{30};
inline constexpr std::chrono::seconds kDownloadTimeout{600};
inline constexpr std::size_t kFeedLimit = 1 << 20;
inline constexpr std::size_t kPackageLimit = std::size_t{1} << 30;
inline constexpr std::string_view kPackageMediaType = "application/octet-stream";

struct UpdateConfig {
    std::string host;        // the update host, a lower-case domain name
    std::string public_key;  // see signature.hpp
    std::string running_version;
};

// What the flow needs of the windowing side. Texts arrive translated.
class UpdateUi {
  public:
    virtual ~UpdateUi() = default;
    // The "Quillpost Updates" dialog; blocks the calling thread (never the main thread) until it is closed. With a
    // confirm label: that button and "Cancel", true when confirmed; without: OK alone.
    virtual bool show_update_dialog(const std::string& message, const std::optional<std::string>& confirm) = 0;
    // The "Check for Updates…" item of the application menu.
    virtual void set_update_menu_item(const std::string& text, bool enabled) = 0;
    // Right before the installer runs: the main window's size is saved and whatever must be left tidy is.
    virtual void before_install() = 0;
    // One line on the standard error stream.
    virtual void write_error_line(const std::string& line) = 0;
};

// The whole check; an English error text, or nothing. Restarts the program after a successful installation (and
// returns only when that restart failed).
[[nodiscard]] std::optional<std::string> run_update_flow(const UpdateConfig& config, UpdateHttpClient& http,
                                                         Installer& installer, UpdateUi& ui, bool automatic);

// The running flag and the check task around run_update_flow.
class UpdateChecker {
  public:
    // `run_blocking` runs a job on a thread that may block (the blocking pool).
    UpdateChecker(UpdateConfig config, std::shared_ptr<UpdateHttpClient> http, std::shared_ptr<Installer> installer,
                  std::shared_ptr<UpdateUi> ui, std::function<void(std::function<void()>)> run_blocking)
        : config_(std::move(config)),
          http_(std::move(http)),
          installer_(std::move(installer)),
          ui_(std::move(ui)),
          run_blocking_(std::move(run_blocking)) {}

    // False, doing nothing, while a check runs; else marks the menu item and starts the check task.
    bool request_update_check(bool automatic);
    [[nodiscard]] bool running() const noexcept { return running_.load(); }

  private:
    void check_task(bool automatic);

    UpdateConfig config_;
    std::shared_ptr<UpdateHttpClient> http_;
    std::shared_ptr<Installer> installer_;
    std::shared_ptr<UpdateUi> ui_;
    std::function<void(std::function<void()>)> run_blocking_;
    std::atomic<bool> running_{false};
};

}  // namespace quillpost::desktop::updater
