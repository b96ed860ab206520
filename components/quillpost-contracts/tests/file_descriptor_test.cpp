// The owner of a descriptor closes it exactly once, when its last owner lets it go, and never one it handed over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "quillpost/contracts/file_descriptor.hpp"

namespace quillpost::contracts {
namespace file_descriptor_test {

// A pipe whose write end the test hands to owners: its read end sees the end of the stream only once every copy
// of the write end is closed, so a close is seen even if the number is reused meanwhile.
class WatchedPipe {
  public:
    WatchedPipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read_end_ = ends[0];
        write_end_ = ends[1];
        EXPECT_EQ(::fcntl(read_end_, F_SETFL, O_NONBLOCK), 0);
    }
    WatchedPipe(const WatchedPipe&) = delete;
    WatchedPipe& operator=(const WatchedPipe&) = delete;
    ~WatchedPipe() { ::close(read_end_); }

    int write_end() const { return write_end_; }
    // True once the write end is closed; a byte written through it while open is read here.
    bool write_end_closed() const {
        char byte = 0;
        const ssize_t got = ::read(read_end_, &byte, 1);
        return got == 0;
    }
    bool passes_a_byte_through(const FileDescriptor& owner) const {
        const char sent = 'x';
        char got = 0;
        return ::write(owner.get(), &sent, 1) == 1 && ::read(read_end_, &got, 1) == 1 && got == sent;
    }

  private:
    int read_end_ = -1;
    int write_end_ = -1;
};

TEST(FileDescriptor, MovesHandTheDescriptorOverAndTheLastOwnerClosesItOnce) {
    WatchedPipe pipe;
    std::optional<FileDescriptor> first(std::in_place, pipe.write_end());
    FileDescriptor second(std::move(*first));
    EXPECT_FALSE(*first);
    EXPECT_EQ(first->get(), -1);
    first.reset();  // the moved-from owner closes nothing
    ASSERT_TRUE(second);
    EXPECT_TRUE(pipe.passes_a_byte_through(second));

    FileDescriptor third;
    third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_TRUE(pipe.passes_a_byte_through(third));
    FileDescriptor& same = third;
    third = std::move(same);  // a move onto itself keeps what it holds
    EXPECT_TRUE(pipe.passes_a_byte_through(third));

    // A move onto an owner that holds a descriptor closes that one.
    WatchedPipe other;
    FileDescriptor fourth(other.write_end());
    fourth = std::move(third);
    EXPECT_TRUE(other.write_end_closed());
    EXPECT_FALSE(pipe.write_end_closed());
    { const FileDescriptor last(std::move(fourth)); }
    EXPECT_TRUE(pipe.write_end_closed());
}

TEST(FileDescriptor, ReleaseHandsTheDescriptorToTheCaller) {
    WatchedPipe pipe;
    int released = -1;
    {
        FileDescriptor owner(pipe.write_end());
        released = owner.release();
        EXPECT_FALSE(owner);
    }
    EXPECT_EQ(released, pipe.write_end());
    EXPECT_FALSE(pipe.write_end_closed());
    FileDescriptor again(released);
    EXPECT_TRUE(pipe.passes_a_byte_through(again));
}

TEST(FileDescriptor, ResetClosesTheOldDescriptorAndHoldsTheNewOne) {
    WatchedPipe old_pipe;
    WatchedPipe new_pipe;
    FileDescriptor owner(old_pipe.write_end());
    owner.reset(new_pipe.write_end());
    EXPECT_TRUE(old_pipe.write_end_closed());
    EXPECT_EQ(owner.get(), new_pipe.write_end());
    EXPECT_TRUE(new_pipe.passes_a_byte_through(owner));
    owner.reset();
    EXPECT_FALSE(owner);
    EXPECT_TRUE(new_pipe.write_end_closed());
}

TEST(FileDescriptor, CloseReportsAFailingClose) {
    WatchedPipe pipe;
    FileDescriptor owner(pipe.write_end());
    EXPECT_TRUE(owner.close());
    EXPECT_FALSE(owner);
    EXPECT_TRUE(pipe.write_end_closed());
    EXPECT_TRUE(owner.close());  // none held: nothing to fail

    // A number no process can have open (far above any descriptor limit) fails to close.
    FileDescriptor bad(1 << 30);
    errno = 0;
    EXPECT_FALSE(bad.close());
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(bad);
}

}  // namespace file_descriptor_test
}  // namespace quillpost::contracts
