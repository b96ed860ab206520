// Writes the page's typed bindings (and, when asked, the JSON Schema and the catalogue's dump) from the same
// registry the program builds at start-up; or, with --check, compares them with the committed copies.
//
//   quillpost_bindings write <bindings.ts> [<schema.json>] [<catalogue.json>]
//   quillpost_bindings check <bindings.ts> <catalogue.json>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "quillpost/ipc/bindings_writer.hpp"
#include "quillpost/ipc/command_catalogue.hpp"

namespace {

namespace ipc = quillpost::ipc;

// The three texts of one run, held in memory so that no output file is opened until all of them
// exist.
struct Rendered {
    std::string typescript;
    std::string schema;
    std::string dump;
};

// Assigns `out` only once the catalogue and the TypeScript have both succeeded; on failure it
// prints the reason and leaves `out` as it was.
bool render(Rendered& out) {
    auto built = ipc::build_bridge_catalogue();
    if (!built) {
        std::cerr << "describing " << built.error().identity << ": " << built.error().text << "\n";
        return false;
    }
    const ipc::BindingsInput input{built->commands, built->events, built->types};
    auto typescript = ipc::render_typescript(input);
    if (!typescript) {
        std::cerr << typescript.error() << "\n";
        return false;
    }
    out = Rendered{std::move(*typescript), ipc::render_json_schema(input), ipc::render_catalogue_dump(input)};
    return true;
}

bool write_file(const std::string& path, const std::string& text) {
    // Binary mode keeps line endings as rendered on every platform, which the byte comparison in
    // same_as_file relies on.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes what is still buffered, so the test below also catches a write that fails
    // only then, such as on a full disk.
    file.close();
    if (!file) std::cerr << "cannot write " << path << "\n";
    return static_cast<bool>(file);
}

// Names the first line that differs, so that a stale copy says where.
bool same_as_file(const std::string& path, const std::string& expected) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "cannot read " << path << "\n";
        return false;
    }
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string actual((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (actual == expected) return true;
    std::istringstream a(actual), e(expected);
    std::string la, le;
    for (std::size_t line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, la));
        const bool more_e = static_cast<bool>(std::getline(e, le));
        if (!more_a && !more_e) break;
        if (!more_a || !more_e || la != le) {
            std::cerr << path << ":" << line
                      << " differs from what the table gives.\n  committed: " << (more_a ? la : "(end of file)")
                      << "\n  generated: " << (more_e ? le : "(end of file)")
                      << "\nRegenerate with `cmake --build <build> --target page_bindings` and commit the result.\n";
            break;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    // argc counts the program name and the mode, so `write` takes one to three paths and `check`
    // exactly two.
    if (!((mode == "write" && argc >= 3 && argc <= 5) || (mode == "check" && argc == 4))) {
        std::cerr << "usage: quillpost_bindings write <bindings.ts> [<schema.json>] [<catalogue.json>]\n"
                     "       quillpost_bindings check <bindings.ts> <catalogue.json>\n";
        return 2;
    }
    Rendered rendered;
    if (!render(rendered)) return 1;
    if (mode == "check") {
        // Both files are compared before the results are combined, so one run reports both stale
        // copies.
        const bool bindings = same_as_file(argv[2], rendered.typescript);
        const bool dump = same_as_file(argv[3], rendered.dump);
        return bindings && dump ? 0 : 1;
    }
    bool ok = write_file(argv[2], rendered.typescript);
    // The call stands left of `&&` so that an earlier failure doesn't skip this file, yet still
    // makes the exit code 1.
    if (argc > 3) ok = write_file(argv[3], rendered.schema) && ok;
    if (argc > 4) ok = write_file(argv[4], rendered.dump) && ok;
    return ok ? 0 : 1;
}
