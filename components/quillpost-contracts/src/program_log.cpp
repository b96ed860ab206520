#include "quillpost/contracts/program_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/private_folders.hpp"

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
        if (make_private_folders(sink_->folder)) return;
        std::error_code error;
        const auto log = sink_->folder / kProgramLogName;
        if (const auto size = std::filesystem::file_size(log, error); !error && size >= kProgramLogRotation) {
            const auto previous = sink_->folder / kPreviousProgramLogName;
            std::filesystem::remove(previous, error);
            std::filesystem::rename(log, previous, error);
            if (error) return;
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(sink_->clock->now().time_since_epoch()).count();
        std::string line = std::to_string(seconds);
        for (std::string_view part : {area, what}) {
            line += ' ';
            for (char c : part) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
        }
        line += '\n';
        // O_NOFOLLOW: a link planted in place of the log never redirects the program's writes.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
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
