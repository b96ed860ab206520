#pragma once
// What may stand at a name where the program expects its own regular file: a FIFO (whose open waits for its other
// end), a socket and a folder. The tests of every place that opens a file by name plant each of them there and
// check that the place refuses it at once and goes on.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string_view>

namespace quillpost::testing {

enum class Planted { Fifo, Socket, Folder };

inline constexpr std::array kPlantedKinds{Planted::Fifo, Planted::Socket, Planted::Folder};

[[nodiscard]] std::string_view planted_name(Planted kind) noexcept;
void PrintTo(Planted kind, std::ostream* out);

// Makes `path` (its missing parents too) a `kind`; whatever stood there is removed first.
void plant(const std::filesystem::path& path, Planted kind);

// Runs `step` on a thread of its own and answers whether it ended within `bound` (generous: it holds on a busy
// machine). A step still waiting then, held in an open of a FIFO among `fifos`, is released by opening their other
// ends from here before the answer (false), so that a failing test ends instead of hanging.
[[nodiscard]] bool ends_within(const std::function<void()>& step, std::chrono::milliseconds bound,
                               std::initializer_list<std::filesystem::path> fifos);

inline constexpr std::chrono::milliseconds kPlantedStepBound{20'000};

}  // namespace quillpost::testing
