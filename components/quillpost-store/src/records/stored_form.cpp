/*
 * Removes a member with a given key and value from compact JSON text in one pass, without parsing
 * it. The scan tracks strings and nesting, so only a real key at the wanted depth matches; members
 * of the root object are at depth 1.
 */
#include "quillpost/store/records/stored_form.hpp"

namespace quillpost::store::records {

void omit_member(std::string& document, const OmittedMember& member) {
    std::string pattern;
    pattern.reserve(member.key.size() + member.value.size() + 3);
    pattern += '"';
    pattern += member.key;
    pattern += "\":";
    pattern += member.value;

    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < document.size(); ++i) {
        const char c = document[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            const char before = i > 0 ? document[i - 1] : '\0';
            const bool is_key = before == '{' || before == ',';
            const std::size_t end = i + pattern.size();
            // The character after the match must end the value, or a pattern for 1 would also
            // match the start of 12.
            if (is_key && depth == member.depth && document.compare(i, pattern.size(), pattern) == 0 &&
                end < document.size() && (document[end] == ',' || document[end] == '}')) {
                if (before == ',') {
                    document.erase(i - 1, pattern.size() + 1);
                    // The loop's own step then lands on the character that followed the member,
                    // which may be a brace that depth has to count.
                    i -= 2;
                } else if (document[end] == ',') {
                    document.erase(i, pattern.size() + 1);
                    --i;
                } else {
                    document.erase(i, pattern.size());
                    --i;
                }
                continue;
            }
            in_string = true;
        }
    }
}

}  // namespace quillpost::store::records
