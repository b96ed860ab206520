#pragma once
// Entity tags as the CalDAV provider compares and sends them: always in quoted strong form.

#include <optional>
#include <string>
#include <string_view>

namespace quillpost::dav {

// The text when it is a strong entity tag: two double quotes around "!" and 0x23..0x7E only ("" included).
[[nodiscard]] std::optional<std::string> caldav_strong_etag(std::string_view text);

// A tag of a REPORT answer in its stored and compared form: a strong tag as it is, a bare token (1 to 128 letters,
// digits, "-" or "_") in double quotes; none for anything else (a weak tag among them).
[[nodiscard]] std::optional<std::string> normalize_report_etag(std::string_view text);

}  // namespace quillpost::dav
