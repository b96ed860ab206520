#pragma once
// The arguments object a generated wrapper of the page sends: one member per argument of the command's catalogue
// entry, under its page name, in order; for the tests that what the page can send stops at the handlers' checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/catalogue/type_catalogue.hpp"
#include "quillpost/ipc/command_catalogue.hpp"

namespace quillpost::ipc::testing {

// `values` are the members' JSON texts, one per argument; `extra` (JSON members, no braces) is what a page might add
// beside them, which no handler reads.
inline std::string wrapper_payload(std::string_view command, const std::vector<std::string>& values,
                                   std::string_view extra = {}) {
    catalogue::TypeCatalogue types;
    const auto commands = command_catalogue(types);
    EXPECT_TRUE(commands);
    if (!commands) return {};
    const auto it = std::find_if(commands->begin(), commands->end(),
                                 [&](const CommandDescription& c) { return c.name == command; });
    EXPECT_NE(it, commands->end()) << command;
    if (it == commands->end()) return {};
    EXPECT_EQ(it->arguments.size(), values.size()) << command;
    std::string out = "{";
    for (std::size_t i = 0; i < it->arguments.size() && i < values.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += it->arguments[i].page_name;
        out += "\":";
        out += values[i];
    }
    if (!extra.empty()) {
        if (out.size() > 1) out += ',';
        out += extra;
    }
    out += '}';
    return out;
}

}  // namespace quillpost::ipc::testing
