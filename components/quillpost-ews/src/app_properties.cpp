/*
 * Builds the XML fragments that name, set and request the application's properties, and finds such
 * a property again among a fetched item's children. The builders nest: the property URI goes into
 * the property value, and both go into the SetItemField update. Writer and reader share one
 * property set id, so a value written here is found again by its name. Nothing is sent from here
 * and no state is kept.
 */
#include "app_properties.hpp"

#include <algorithm>

#include "requests.hpp"

namespace quillpost::ews {
namespace {

// Folds A to Z only, independent of locale. The sizes are compared first because std::equal takes
// its length from `a` and would otherwise run past a shorter `b`.
bool same_set(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The pointer refers into `element` and is valid only while that element lives unchanged; null
// means the attribute is absent, which differs from an empty value.
const std::string* first_named(const EwsElement& element, std::string_view name) {
    for (const auto& attribute : element.attributes)
        if (attribute.name == name) return &attribute.value;
    return nullptr;
}

}  // namespace

std::string ews_app_property_uri_xml(std::string_view name) {
    return "<t:ExtendedFieldURI PropertySetId=\"" + std::string(kAppPropertySet) + "\" PropertyName=\"" +
           xml_escape(name) + "\" PropertyType=\"String\"/>";
}

std::string ews_app_property_value_xml(std::string_view name, std::string_view value) {
    return "<t:ExtendedProperty>" + ews_app_property_uri_xml(name) + "<t:Value>" + xml_escape(value) +
           "</t:Value></t:ExtendedProperty>";
}

// The property URI appears twice: first as the path being set, then inside the property that the
// item element carries.
std::string ews_set_extended_property_xml(std::string_view element, std::string_view name, std::string_view value) {
    return "<t:SetItemField>" + ews_app_property_uri_xml(name) + "<t:" + std::string(element) + ">" +
           ews_app_property_value_xml(name, value) + "</t:" + std::string(element) + "></t:SetItemField>";
}

std::string ews_set_item_field_xml(std::string_view element, std::string_view path, std::string_view content) {
    return "<t:SetItemField>" + ews_field_uri_xml(path) + "<t:" + std::string(element) + ">" + std::string(content) +
           "</t:" + std::string(element) + "></t:SetItemField>";
}

std::string ews_categories_xml(std::span<const std::string> names) {
    std::string out = "<t:Categories>";
    for (const auto& name : names) out += "<t:String>" + xml_escape(name) + "</t:String>";
    return out + "</t:Categories>";
}

std::optional<std::string> extended_property_value(std::span<const EwsElement> children, std::string_view name) {
    for (const auto& element : children) {
        if (element.name != "ExtendedProperty") continue;
        const auto* uri = xml_find_child(element, "ExtendedFieldURI");
        if (!uri) continue;
        const auto* set = first_named(*uri, "PropertySetId");
        if (!set || !same_set(*set, kAppPropertySet)) continue;
        const auto* property = first_named(*uri, "PropertyName");
        if (!property || *property != name) continue;
        const auto* value = xml_find_child(element, "Value");
        return value ? value->text : std::string();
    }
    return std::nullopt;
}

}  // namespace quillpost::ews
