/*
 * Builds one sorted table of command names at compile time from the signature table and the
 * uncatalogued names, then answers lookups by binary search. An index from find_command refers to
 * the span that command_table returns.
 */
#include "quillpost/ipc/command_table.hpp"

#include <algorithm>
#include <array>

#include "quillpost/ipc/command_signatures.hpp"

namespace quillpost::ipc {

namespace {

// Expands the signature pack into one entry per command; asynchronous commands get Task mode and
// the others Inline.
template <class... C>
constexpr auto catalogue_entries(SignatureList<C...> /*unused*/) {
    return std::array<CommandEntry, sizeof...(C)>{
        {{C::name, C::asynchronous ? CommandMode::Task : CommandMode::Inline, C::bare_label}...}};
}

constexpr auto kCatalogueEntries = catalogue_entries(CommandSignatures{});
constexpr std::size_t kCommandCount = kCatalogueEntries.size() + kUncataloguedCommands.size();

// The signature table's commands and the names beside it, sorted by bytes.
constexpr std::array<CommandEntry, kCommandCount> sorted_table() {
    std::array<CommandEntry, kCommandCount> table{};
    auto next = std::copy(kCatalogueEntries.begin(), kCatalogueEntries.end(), table.begin());
    std::copy(kUncataloguedCommands.begin(), kUncataloguedCommands.end(), next);
    std::sort(table.begin(), table.end(),
              [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
    return table;
}

constexpr std::array<CommandEntry, kCommandCount> kTable = sorted_table();

// Comparing neighbours is enough because the table is sorted, which puts equal names side by side.
// A repeat anywhere stops the build.
constexpr bool free_of_repeats() {
    for (std::size_t i = 1; i < kTable.size(); ++i)
        if (kTable[i - 1].name == kTable[i].name) return false;
    return true;
}
static_assert(free_of_repeats(), "a name beside the signature table is also in it");

constexpr std::size_t name_length(bool longest) {
    std::size_t length = kTable.front().name.size();
    for (const auto& entry : kTable)
        length = longest ? std::max(length, entry.name.size()) : std::min(length, entry.name.size());
    return length;
}

constexpr std::size_t kShortestCommandName = name_length(false);
constexpr std::size_t kLongestCommandName = name_length(true);

}  // namespace

std::span<const CommandEntry> command_table() noexcept {
    return kTable;
}

std::optional<std::size_t> find_command(std::string_view name) noexcept {
    // Names outside the known lengths are turned away before any comparison.
    if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return std::nullopt;
    const auto* found =
        std::lower_bound(kTable.begin(), kTable.end(), name,
                         [](const CommandEntry& entry, std::string_view wanted) { return entry.name < wanted; });
    // lower_bound gives the first name not less than the wanted one, which may be a different name
    // or the end, so both are checked.
    if (found == kTable.end() || found->name != name) return std::nullopt;
    return static_cast<std::size_t>(found - kTable.begin());
}

// Unknown names are quoted too. Two extra bytes hold the quotes: a quoted 13-character name takes
// 15.
std::string command_label(std::string_view name) {
    if (const auto index = find_command(name); index && kTable[*index].bare_label) return std::string(name);
    std::string label;
    label.reserve(name.size() + 2);
    label += '"';
    label += name;
    label += '"';
    return label;
}

}  // namespace quillpost::ipc
