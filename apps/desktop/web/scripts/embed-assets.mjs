// Turns the built page into a C++ source: every file of the build folder compressed as one Brotli stream, the
// SHA-256 policy source of every script, the language tables for the native side's own texts, and the English of
// every text of the back end and the shell by its id (errorTexts.json), by which the native side translates them.
// Usage: node embed-assets.mjs <build folder> <locales folder> <texts by id .json> <output .cpp>
import {createHash} from 'node:crypto';
import {readdirSync, readFileSync, statSync, writeFileSync, renameSync} from 'node:fs';
import {join, relative, extname, basename} from 'node:path';
import {brotliCompressSync, constants} from 'node:zlib';

const [dist, locales, textsById, output] = process.argv.slice(2);
if (!dist || !locales || !textsById || !output) {
    console.error('usage: embed-assets.mjs <build folder> <locales folder> <texts by id .json> <output .cpp>');
    process.exit(2);
}

const kTypes = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.json': 'application/json',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.ico': 'image/x-icon',
    '.woff2': 'font/woff2',
};

function walk(folder) {
    return readdirSync(folder).flatMap((name) => {
        const path = join(folder, name);
        return statSync(path).isDirectory() ? walk(path) : [path];
    });
}

function bytesLiteral(buffer) {
    const lines = [];
    for (let i = 0; i < buffer.length; i += 24) {
        lines.push(Array.from(buffer.subarray(i, i + 24), (b) => `0x${b.toString(16).padStart(2, '0')}`).join(','));
    }
    return lines.join(',\n');
}

function stringLiteral(text) {
    // A raw string with a delimiter the text does not hold.
    let delimiter = 'qp';
    while (text.includes(`)${delimiter}"`)) delimiter += 'x';
    return `R"${delimiter}(${text})${delimiter}"`;
}

const files = walk(dist).sort();
const parts = [];
const entries = [];
const hashes = [];
files.forEach((file, index) => {
    const path = '/' + relative(dist, file).split('\\').join('/');
    const type = kTypes[extname(file)];
    if (type === undefined) throw new Error(`no media type for ${path}`);
    const content = readFileSync(file);
    const compressed = brotliCompressSync(content, {
        params: {[constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: content.length},
    });
    parts.push(`const unsigned char kAsset${index}[] = {\n${bytesLiteral(compressed)}};`);
    entries.push(`    {${JSON.stringify(path)}, ${JSON.stringify(type)}, {kAsset${index}, sizeof kAsset${index}}},`);
    if (extname(file) === '.js') hashes.push(`'sha256-${createHash('sha256').update(content).digest('base64')}'`);
});

const tables = readdirSync(locales)
    .filter((name) => name.endsWith('.json'))
    .sort()
    .map((name) => {
        const text = readFileSync(join(locales, name), 'utf8');
        JSON.parse(text);
        return `    {${JSON.stringify(basename(name, '.json'))}, ${stringLiteral(text)}},`;
    });

const catalogue = readFileSync(textsById, 'utf8');
JSON.parse(catalogue);

const source = `// Generated from the page's build; do not edit.
#include "assets.hpp"

namespace quillpost::desktop {
namespace {
${parts.join('\n')}
const EmbeddedAsset kAssets[] = {
${entries.join('\n')}
};
const std::string_view kScriptHashes[] = {
${hashes.map((hash) => `    ${JSON.stringify(hash)},`).join('\n')}
};
const LanguageDocument kLanguageDocuments[] = {
${tables.join('\n')}
};
}  // namespace

AssetTable embedded_assets() noexcept { return {kAssets, kScriptHashes}; }
std::span<const LanguageDocument> embedded_language_documents() noexcept { return kLanguageDocuments; }
std::string_view embedded_text_catalogue() noexcept { return ${stringLiteral(catalogue)}; }

}  // namespace quillpost::desktop
`;
writeFileSync(output + '.tmp', source);
renameSync(output + '.tmp', output);
