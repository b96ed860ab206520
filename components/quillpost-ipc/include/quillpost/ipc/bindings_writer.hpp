#pragma once
// The page's typed bindings, its JSON Schema and the catalogue's sorted JSON dump, written from the command and
// event catalogues and the type catalogue they filled. The output depends only on the descriptions: named types are
// written in order of their full path, so the files are the same on every run.
//
// Light header.

#include <expected>
#include <span>
#include <string>

#include "quillpost/catalogue/type_catalogue.hpp"
#include "quillpost/ipc/command_catalogue.hpp"

namespace quillpost::ipc {

struct BindingsInput {
    std::span<const CommandDescription> commands;
    std::span<const EventDescription> events;
    const catalogue::TypeCatalogue& types;
};

// bindings.ts: every named type, the command map, one wrapper per command over the bridge's invoke, and the map from
// event names to payloads. Fails when two named types would share a name on the page.
[[nodiscard]] std::expected<std::string, std::string> render_typescript(const BindingsInput& input);

// A JSON Schema (draft-07) with one definition per named type, under its full path.
[[nodiscard]] std::string render_json_schema(const BindingsInput& input);

// The schema of one description in place, its named types referred to as "#/definitions/<full path>".
[[nodiscard]] std::string json_schema_of(const catalogue::TypeDefinition& description);

// The commands, the events and every named type as JSON with object keys in ascending byte order, one member or
// element per line.
[[nodiscard]] std::string render_catalogue_dump(const BindingsInput& input);

}  // namespace quillpost::ipc
