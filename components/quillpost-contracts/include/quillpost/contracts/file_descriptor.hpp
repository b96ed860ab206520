#pragma once
// The one owner of a POSIX file descriptor: whatever opens a file, a folder or a socket by hand holds the descriptor
// here, so that it is closed on every path.

namespace quillpost::contracts {

// Owns one descriptor, or none (-1). Move-only: a move hands the descriptor over and leaves the source empty; the
// destructor and `reset` close what is held without reporting a failing close. A caller that must see that failure
// (a written file whose last data the close may report) calls `close`.
class FileDescriptor {
  public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // The caller owns the descriptor from here; this one holds none.
    [[nodiscard]] int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now: false, with errno set, when close failed (EINTR too: the descriptor is gone all the same); true
    // when it closed or none was held. This one holds none afterwards either way.
    [[nodiscard]] bool close() noexcept;

  private:
    int fd_ = -1;
};

}  // namespace quillpost::contracts
