#pragma once
// The application's own named properties on the items it writes (UID, canonical text, fingerprints): one property
// set, string values, the XML that creates, sets and requests them, and the reader of a fetched value.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "xml.hpp"

namespace quillpost::ews {

// Written exactly so; compared without ASCII case when read back.
inline constexpr std::string_view kAppPropertySet = "bfb67090-9b0f-4f80-884b-8c2631941e64";

[[nodiscard]] std::string ews_app_property_uri_xml(std::string_view name);
[[nodiscard]] std::string ews_app_property_value_xml(std::string_view name, std::string_view value);
// `element` ("Message", "CalendarItem", "Contact", "Task") is written as given.
[[nodiscard]] std::string ews_set_extended_property_xml(std::string_view element, std::string_view name,
                                                        std::string_view value);
// `content` is XML the caller built, written unchanged; only the path is escaped.
[[nodiscard]] std::string ews_set_item_field_xml(std::string_view element, std::string_view path,
                                                 std::string_view content);
[[nodiscard]] std::string ews_categories_xml(std::span<const std::string> names);

// The value among an item's children: the first ExtendedProperty of the application's set with that exact name;
// an empty text when it has no Value; none when there is no such property.
[[nodiscard]] std::optional<std::string> extended_property_value(std::span<const EwsElement> children,
                                                                 std::string_view name);

}  // namespace quillpost::ews
