/*
 * Validates, stores and restores the main window's size. Reading and tracking pass through the
 * same range check, and writing skips a size that fails it. The tracker keeps the last accepted
 * size under a mutex, so event and exit handlers can share it, and its save writes that size to
 * the file. Fitting the size to a monitor is a separate step at restore time and does not alter
 * the stored value.
 */
#include "window_size.hpp"

#include <cmath>
#include <cstdio>
#include <system_error>

#include "output_lines.hpp"
#include "quillpost/contracts/file_descriptor.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/private_folders.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "texts.hpp"

namespace quillpost::desktop {

namespace {

// A float as JSON with at least one fractional digit, so 1440 is written as 1440.0, and exactly enough digits to
// read back the same value.
std::string json_number(double value) {
    // The caller passes only validated sides, at most 7680, so the longest output is 4 + 1 + 17
    // characters and fits easily.
    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
        // Stops at the first precision that reads back exactly: 1234.56 fails as 1234.6 and
        // succeeds with two digits.
        if (std::strtod(buffer, nullptr) == value) break;
    }
    std::string text(buffer);
    return text;
}

std::optional<double> number_of(const contracts::JsonValue& value) {
    const auto* number = value.if_number();
    if (number == nullptr) return std::nullopt;
    return number->as_double();
}

// Keys of an object's members in the order written, to refuse a key given twice (the parsed value keeps one).
bool has_duplicate_member(std::string_view text, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    std::size_t count = 0;
    // Works on the raw text: a quoted key counts only when the next character after any blanks is
    // a colon, so a string value that reads "width" is not taken for a key.
    for (auto at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
        auto next = text.find_first_not_of(" \t\r\n", at + quoted.size());
        if (next != std::string_view::npos && text[next] == ':') ++count;
    }
    return count > 1;
}

}  // namespace

bool is_valid_size(const SavedSize& size) noexcept {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= kMinimumWidth &&
           size.width <= kMaximumWidth && size.height >= kMinimumHeight && size.height <= kMaximumHeight;
}

std::expected<void, std::string> write_window_size(const std::filesystem::path& path, const SavedSize& size) {
    if (!is_valid_size(size)) return {};
    if (path.has_parent_path()) {
        // The helper's result tests true on failure, the reverse of an expected. A bare file name
        // has no parent folder to create.
        if (auto made = contracts::make_private_folders(path.parent_path())) return std::unexpected(made.message());
    }
    std::string text;
    text.reserve(128);
    text += "{\"width\":" + json_number(size.width) + ",\"height\":" + json_number(size.height) + "}";
    if (auto replaced = contracts::replace_regular_file(path, text)) return std::unexpected(replaced.message());
    return {};
}

std::optional<SavedSize> parse_window_size(std::string_view text) {
    // Both accepted forms end in the same range check: {"width":1440,"height":900} and [1440,900]
    // give the same size, with the width first in the array.
    auto parsed = contracts::json::parse_json_value(text);
    if (!parsed) return std::nullopt;
    SavedSize size;
    if (const auto* object = parsed->if_object()) {
        const auto* width = parsed->find("width");
        const auto* height = parsed->find("height");
        if (width == nullptr || height == nullptr) return std::nullopt;
        if (has_duplicate_member(text, "width") || has_duplicate_member(text, "height")) return std::nullopt;
        const auto w = number_of(*width);
        const auto h = number_of(*height);
        if (!w || !h) return std::nullopt;
        size = {*w, *h};
        (void)object;
    } else if (const auto* array = parsed->if_array(); array != nullptr && array->size() == 2) {
        const auto w = number_of((*array)[0]);
        const auto h = number_of((*array)[1]);
        if (!w || !h) return std::nullopt;
        size = {*w, *h};
    } else {
        return std::nullopt;
    }
    // Well-formed numbers outside the limits are refused, not clamped, so a stored width of 899
    // restores nothing.
    if (!is_valid_size(size)) return std::nullopt;
    return size;
}

std::optional<SavedSize> read_window_size(const std::filesystem::path& path) {
    auto text = contracts::read_regular_file(path, kWindowSizeFileLimit);
    if (!text) return std::nullopt;
    return parse_window_size(*text);
}

std::optional<SavedSize> restored_size(const SavedSize& saved, std::optional<SavedSize> monitor) {
    SavedSize size = saved;
    if (monitor) {
        // A side the monitor reports as NaN puts no limit on the saved one.
        if (!std::isnan(monitor->width)) size.width = std::min(size.width, monitor->width);
        if (!std::isnan(monitor->height)) size.height = std::min(size.height, monitor->height);
    }
    // Saved 1440 x 900 on a 1280 x 800 monitor gives 1280 x 800; on an 800 x 600 monitor the width
    // falls below 900 and nothing is returned. The upper limits are not tested again here, so the
    // saved size should already be valid.
    if (size.width < kMinimumWidth || size.height < kMinimumHeight) return std::nullopt;
    return size;
}

std::optional<SavedSize> logical_size(double physical_width, double physical_height, double scale) {
    // isnormal rules out zero, NaN, infinity and subnormal values in one test. With scale 2, 2880
    // x 1800 physical pixels become 1440 x 900; the result is not range-checked here.
    if (!std::isnormal(scale) || scale < 0) return std::nullopt;
    return SavedSize{physical_width / scale, physical_height / scale};
}

void TrackedSize::resized(const SavedSize& logical, bool maximised, bool full_screen) {
    // Ignored events leave the previous size in place, so closing a maximised window still saves
    // its last normal size.
    if (maximised || full_screen || !is_valid_size(logical)) return;
    contracts::MutexLock lock(mutex_);
    size_ = logical;
}

SavedSize TrackedSize::size() const {
    contracts::MutexLock lock(mutex_);
    return size_;
}

void TrackedSize::save() const {
    // The lock is held through the file write, so two saves through this object cannot overlap,
    // and a resize arriving meanwhile waits for the write to finish.
    contracts::MutexLock lock(mutex_);
    if (auto written = write_window_size(path_, size_); !written) {
        // The prefix is a string_view, which need not end in a null character, so its length is
        // passed explicitly.
        std::fprintf(stderr, "%.*s%s\n", static_cast<int>(lines::kWindowSizeNotSaved.size()),
                     lines::kWindowSizeNotSaved.data(), written.error().c_str());
    }
}

}  // namespace quillpost::desktop
