#pragma once
// The bytes of a complete RFC 5322 message or of one of its parts.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quillpost::contracts {

// Immutable and shared: copies share one buffer, so a message travels from the transport through the provider to
// its caller without being copied, and several threads may read it at once.
class MessageBytes {
  public:
    MessageBytes() : data_(empty_buffer()) {}
    explicit MessageBytes(std::string bytes) : data_(std::make_shared<const std::string>(std::move(bytes))) {}

    std::string_view view() const noexcept { return *data_; }
    std::span<const std::byte> bytes() const noexcept { return std::as_bytes(std::span(data_->data(), data_->size())); }
    std::size_t size() const noexcept { return data_->size(); }
    bool empty() const noexcept { return data_->empty(); }

    // Compares the content, not the buffer.
    friend bool operator==(const MessageBytes& a, const MessageBytes& b) noexcept { return a.view() == b.view(); }

  private:
    static const std::shared_ptr<const std::string>& empty_buffer() {
        static const auto empty = std::make_shared<const std::string>();
        return empty;
    }

    std::shared_ptr<const std::string> data_;
};

}  // namespace quillpost::contracts
