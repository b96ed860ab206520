#include "quillpost/store/mail/staging_slices.hpp"

#include <algorithm>
#include <iterator>

namespace quillpost::store {

bool needs_staging(const contracts::MailDelta& delta) noexcept {
    return delta.removed.empty() &&
           delta.messages.size() + delta.changes.size() + delta.superseded.size() > kStagingSlice;
}

bool is_stageable_slice(const contracts::MailDelta& slice) noexcept {
    return slice.removed.empty() &&
           slice.messages.size() + slice.changes.size() + slice.superseded.size() <= kStagingSlice;
}

std::size_t slices_per_write(std::size_t slices) noexcept {
    return std::clamp<std::size_t>((slices + kStagingWrites - 1) / kStagingWrites, 1, kMostSlicesPerWrite);
}

std::vector<contracts::MailDelta> staging_slices(contracts::MailDelta& delta) {
    std::vector<contracts::MailDelta> slices;
    // The rows of a renumbered folder go first: its messages are never listed twice.
    for (std::size_t start = 0; start < delta.superseded.size(); start += kStagingSlice) {
        contracts::MailDelta slice;
        const auto end = std::min(delta.superseded.size(), start + kStagingSlice);
        slice.superseded.assign(std::make_move_iterator(delta.superseded.begin() + static_cast<std::ptrdiff_t>(start)),
                                std::make_move_iterator(delta.superseded.begin() + static_cast<std::ptrdiff_t>(end)));
        slice.checkpoint = delta.checkpoint;
        slices.push_back(std::move(slice));
    }
    for (std::size_t start = 0; start < delta.messages.size(); start += kStagingSlice) {
        contracts::MailDelta slice;
        const auto end = std::min(delta.messages.size(), start + kStagingSlice);
        slice.messages.assign(std::make_move_iterator(delta.messages.begin() + static_cast<std::ptrdiff_t>(start)),
                              std::make_move_iterator(delta.messages.begin() + static_cast<std::ptrdiff_t>(end)));
        slice.checkpoint = delta.checkpoint;
        slices.push_back(std::move(slice));
    }
    for (std::size_t start = 0; start < delta.changes.size(); start += kStagingSlice) {
        contracts::MailDelta slice;
        const auto end = std::min(delta.changes.size(), start + kStagingSlice);
        slice.changes.assign(std::make_move_iterator(delta.changes.begin() + static_cast<std::ptrdiff_t>(start)),
                             std::make_move_iterator(delta.changes.begin() + static_cast<std::ptrdiff_t>(end)));
        slice.checkpoint = delta.checkpoint;
        slices.push_back(std::move(slice));
    }
    delta.superseded = {};
    delta.messages = {};
    delta.changes = {};
    return slices;
}

}  // namespace quillpost::store
