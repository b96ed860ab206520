/*
 * Puts a FIFO, a socket or a folder at a path, and runs a step under a time limit so that a
 * blocked open shows as a false answer. The two meet at the FIFO: an open stuck on one that was
 * planted is freed through the paths given to `ends_within`.
 */
#include "quillpost/testing/planted_files.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillpost::testing {

std::string_view planted_name(Planted kind) noexcept {
    switch (kind) {
        case Planted::Fifo:
            return "FIFO";
        case Planted::Socket:
            return "socket";
        case Planted::Folder:
            return "folder";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

void PrintTo(Planted kind, std::ostream* out) {
    *out << planted_name(kind);
}

void plant(const std::filesystem::path& path, Planted kind) {
    // Removes a whole folder tree as well; a path with nothing there is no error.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path.parent_path());
    switch (kind) {
        case Planted::Fifo:
            if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
            return;
        case Planted::Folder:
            std::filesystem::create_directory(path);
            return;
        case Planted::Socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string name = path.string();
            // The name needs room for its closing zero: where sun_path has 108 bytes, 107
            // characters fit and 108 do not.
            if (name.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + name);
            std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Bound and closed: the socket's name stays, with nobody listening on it.
            const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ::close(fd);
            if (bound != 0) throw std::runtime_error("bind " + name);
            return;
        }
    }
}

bool ends_within(const std::function<void()>& step, std::chrono::milliseconds bound,
                 std::initializer_list<std::filesystem::path> fifos) {
    // Captured by reference on the thread, which is joined before this goes out of scope.
    std::promise<void> ended;
    auto done = ended.get_future();
    std::thread runner([&] {
        step();
        ended.set_value();
    });
    const bool in_time = done.wait_for(bound) == std::future_status::ready;
    if (!in_time) {
        // Both ends at once (O_RDWR) releases an open waiting for either; closing them then ends a read waiting
        // for data, and a write finds no reader.
        std::vector<int> ends;
        // With O_NONBLOCK this open does not wait itself; a path that cannot be opened gives -1
        // and is passed over.
        for (const auto& fifo : fifos) ends.push_back(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        // Gives the step time to get through its open while both ends are held.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int end : ends)
            if (end >= 0) ::close(end);
    }
    runner.join();
    // Decided before the release, so a step that ended only through it still answers false.
    return in_time;
}

}  // namespace quillpost::testing
