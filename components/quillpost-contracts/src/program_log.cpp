#include "quillpost/contracts/program_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <optional>
#include <string>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/private_folders.hpp"
#include "quillpost/contracts/regular_file.hpp"

namespace quillpost::contracts {

namespace {

struct Sink {
    std::filesystem::path folder;
    const Clock* clock = nullptr;
};

class ProgramLog {
  public:
    void open(std::filesystem::path folder, const Clock& clock) {
        MutexLock lock(mutex_);
        sink_ = Sink{std::move(folder), &clock};
    }
    void close() {
        MutexLock lock(mutex_);
        sink_.reset();
    }
    void write(std::string_view area, std::string_view what) {
        MutexLock lock(mutex_);
        if (!sink_) return;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(sink_->clock->now().time_since_epoch()).count();
        std::string line = std::to_string(seconds);
        for (std::string_view part : {area, what}) {
            line += ' ';
            for (char c : part) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
        }
        line += '\n';
        (void)append_rotated_line(sink_->folder, {kProgramLogName, kPreviousProgramLogName, kProgramLogRotation}, line);
    }

  private:
    Mutex mutex_;
    std::optional<Sink> sink_ QUILLPOST_GUARDED_BY(mutex_);
};

ProgramLog& program_log() {
    static ProgramLog log;
    return log;
}

}  // namespace

std::error_code append_rotated_line(const std::filesystem::path& folder, const RotatedLog& log, std::string_view line) {
    if (auto made = make_private_folders(folder)) return made;
    const auto path = folder / log.name;
    constexpr int kAppend = O_WRONLY | O_CREAT | O_APPEND;
    auto fd = open_regular_file(path, kAppend);
    if (!fd) return fd.error();
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return {errno, std::generic_category()};
    if (static_cast<std::uintmax_t>(info.st_size) >= log.rotation) {
        std::error_code error;
        std::filesystem::rename(path, folder / log.previous_name, error);
        if (error) return error;
        fd = open_regular_file(path, kAppend);
        if (!fd) return fd.error();
    }
    return write_all(fd->get(), line);
}

void open_program_log(const std::filesystem::path& folder, const Clock& clock) {
    program_log().open(folder, clock);
}

void close_program_log() {
    program_log().close();
}

void log_event(std::string_view area, std::string_view what) {
    program_log().write(area, what);
}

}  // namespace quillpost::contracts
