#pragma once
// The page of a listing that leaves out the stored rows it cannot read (written by an older build or another
// program, or torn): `offset` and `limit` count the items the listing answers, so that the next page starts after
// the last item the reader was given, however many rows were passed over before it.

#include <cstdint>

namespace quillpost::store {

class UsablePage {
  public:
    UsablePage(std::uint32_t offset, std::uint32_t limit) noexcept : skip_(offset), limit_(limit) {}
    // Whether the next item read whole belongs to the page; `full` then tells when the read may stop.
    bool take() noexcept {
        if (skip_ > 0) {
            --skip_;
            return false;
        }
        ++taken_;
        return true;
    }
    [[nodiscard]] bool full() const noexcept { return taken_ >= limit_; }

  private:
    std::uint32_t skip_;
    std::uint32_t limit_;
    std::uint32_t taken_ = 0;
};

}  // namespace quillpost::store
