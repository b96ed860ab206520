#pragma once
// The writing side of an account's status cell, with the operations through which the actor and the round change
// the status. Each operation changes only the fields it names, advances the version and wakes every receiver.
// Brings in Boost.Asio.

#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/runtime/watch.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

using StatusSender = contracts::runtime::WatchSender<SyncStatus>;
using StatusReceiver = contracts::runtime::WatchReceiver<SyncStatus>;

// Borrows the sender; written from the actor's task only.
class StatusPublisher {
  public:
    explicit StatusPublisher(StatusSender& sender) : sender_(&sender) {}

    // Sets state and detail and clears the progress; transfer and warnings stay. `settled`: the state is that of a
    // round that settled, whatever it shows (see SyncStatus::settled).
    void set_sync_state(std::string_view state, std::optional<contracts::UserText> detail = std::nullopt,
                        bool settled = false) {
        sender_->modify([&](SyncStatus& status) {
            status.state = std::string(state);
            set_status_detail(status, std::move(detail));
            status.progress.reset();
            status.settled = settled;
        });
    }
    // The detail alone; state, progress, transfer and warnings stay.
    void set_detail(std::optional<contracts::UserText> detail) {
        sender_->modify([&](SyncStatus& status) { set_status_detail(status, std::move(detail)); });
    }
    // State "syncing" with the point's detail and progress.
    void report_mail_progress(const MailSyncProgress& progress) {
        auto detail = mail_progress_detail(progress);
        auto value = mail_progress_value(progress);
        sender_->modify([&](SyncStatus& status) {
            status.state = "syncing";
            set_status_detail(status, std::move(detail));
            status.progress = value;
        });
    }
    // State "syncing" with a detail and a progress of its own.
    void report_progress(contracts::UserText detail, std::optional<double> progress) {
        sender_->modify([&](SyncStatus& status) {
            status.state = "syncing";
            set_status_detail(status, std::move(detail));
            status.progress = progress;
        });
    }
    // The present texts in the given order, or absent when none is present.
    // The present slots in order, then the resources left out.
    void set_sync_warnings(const std::optional<contracts::UserText>& first,
                           const std::optional<contracts::UserText>& second,
                           const std::optional<contracts::UserText>& third,
                           const std::vector<contracts::UserText>& left_out = {}) {
        std::vector<contracts::UserText> warnings;
        for (const auto* w : {&first, &second, &third}) {
            if (*w) warnings.push_back(**w);
        }
        warnings.insert(warnings.end(), left_out.begin(), left_out.end());
        sender_->modify([&](SyncStatus& status) { set_status_warnings(status, warnings); });
    }
    void set_transfer(TransferStatus transfer) {
        sender_->modify([&](SyncStatus& status) { status.transfer = transfer; });
    }
    [[nodiscard]] SyncStatus current() const { return sender_->borrow(); }

  private:
    StatusSender* sender_;
};

}  // namespace quillpost::sync
