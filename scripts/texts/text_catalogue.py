#!/usr/bin/env python3
"""The catalogue of the back end's fixed user-facing texts, read from every component's texts.hpp.

Each text gets a stable identifier, "<component>.<Name>" (the constant's name without its leading k), so an error
the page shows can be translated by what it is rather than by matching its English words.

  text_catalogue.py --source-dir DIR --cpp OUT.cpp      the table the bridge looks texts up in
  text_catalogue.py --source-dir DIR --page OUT.json    the English templates the page translates, keyed by id
  text_catalogue.py --source-dir DIR --check-page JSON  fails when the page's copy is not what --page would write
  text_catalogue.py --source-dir DIR --check-translated LIST
        fails when a back-end text is missing from the page's English table (whose keys every language table must
        hold, as the page's own tests check) unless LIST names its id; and when LIST names an id that is translated
        now or no longer exists, so that the list only shrinks
  text_catalogue.py --source-dir DIR --write-untranslated LIST   writes LIST as the tree stands

The page's copy holds only the texts its English table translates ("{}" placeholders numbered "{0}", "{1}", ...
as the page writes them); every other text reaches the page as it is.
"""

import argparse
import glob
import json
import os
import re
import sys

CONSTANT = re.compile(r'inline\s+constexpr\s+std::string_view\s+k(\w+)\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;')
PIECE = re.compile(r'"((?:[^"\\]|\\.)*)"')
ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '"': '"', '\\': '\\', "'": "'"}


def unescape(literal):
    """The bytes of one C++ string literal's contents, decoded as UTF-8 (literals hold UTF-8 text or \\x bytes)."""
    out = bytearray()
    i = 0
    while i < len(literal):
        c = literal[i]
        if c != '\\':
            out += c.encode('utf-8')
            i += 1
            continue
        nxt = literal[i + 1]
        if nxt in ESCAPES:
            out += ESCAPES[nxt].encode('utf-8')
            i += 2
        elif nxt == 'x':
            digits = re.match(r'[0-9a-fA-F]+', literal[i + 2:]).group(0)
            out.append(int(digits, 16))
            i += 2 + len(digits)
        else:
            raise ValueError('unsupported escape \\' + nxt)
    return bytes(out)


def read_texts(source_dir):
    """[(id, text)] sorted by id; a constant defined twice under one id keeps its first definition."""
    found = {}
    pattern_sets = [
        os.path.join(source_dir, 'components', '*', 'include', 'quillpost', '*', 'texts.hpp'),
        os.path.join(source_dir, 'components', '*', 'src', 'texts.hpp'),
    ]
    for pattern in pattern_sets:
        for path in sorted(glob.glob(pattern)):
            component = os.path.basename(path.split(os.sep + 'components' + os.sep)[1].split(os.sep)[0])
            component = component.removeprefix('quillpost-')
            with open(path, encoding='utf-8') as handle:
                source = handle.read()
            for match in CONSTANT.finditer(source):
                text = b''.join(unescape(piece) for piece in PIECE.findall(match.group(2))).decode('utf-8')
                found.setdefault(f'{component}.{match.group(1)}', text)
    return sorted(found.items())


def numbered(text):
    count = iter(range(1 << 16))
    return re.sub(r'\{\}', lambda _: '{%d}' % next(count), text)


def cpp_string(text):
    data = text.encode('utf-8')
    out = []
    for byte in data:
        ch = chr(byte)
        if ch == '"' or ch == '\\':
            out.append('\\' + ch)
        elif 32 <= byte < 127:
            out.append(ch)
        else:
            out.append('\\%03o' % byte)
    return '"' + ''.join(out) + '"'


def write_cpp(texts, out_path):
    lines = [
        '// Written by scripts/texts/text_catalogue.py from the components\' texts.hpp files; do not edit.',
        '#include "text_catalogue.hpp"',
        '',
        'namespace quillpost::ipc {',
        '',
        'namespace {',
        'constexpr CataloguedText kTexts[] = {',
    ]
    for ident, text in texts:
        lines.append(f'    {{{cpp_string(ident)}, {cpp_string(text)}}},')
    lines += [
        '};',
        '}  // namespace',
        '',
        'std::span<const CataloguedText> catalogued_texts() noexcept {',
        '    return kTexts;',
        '}',
        '',
        '}  // namespace quillpost::ipc',
        '',
    ]
    write_if_changed(out_path, '\n'.join(lines))


def page_texts(texts, source_dir):
    english_path = os.path.join(source_dir, 'apps', 'desktop', 'web', 'src', 'locales', 'en.json')
    with open(english_path, encoding='utf-8') as handle:
        english = json.load(handle)
    return {ident: numbered(text) for ident, text in texts if numbered(text) in english}


def page_json(texts, source_dir):
    return json.dumps(page_texts(texts, source_dir), ensure_ascii=False, indent=4, sort_keys=True) + '\n'


def untranslated(texts, source_dir):
    """The ids of the texts the page's English table does not translate, sorted."""
    translated = page_texts(texts, source_dir)
    return sorted(ident for ident, _ in texts if ident not in translated)


def read_list(path):
    with open(path, encoding='utf-8') as handle:
        return [line.strip() for line in handle if line.strip() and not line.startswith('#')]


def check_translated(texts, source_dir, list_path):
    waiting = set(read_list(list_path))
    missing = untranslated(texts, source_dir)
    known = {ident for ident, _ in texts}
    problems = [f'{ident}: no translation (add its English text to the language tables)'
                for ident in missing if ident not in waiting]
    problems += [f'{ident}: listed as untranslated but {"translated now" if ident in known else "gone"}: '
                 f'take it off {list_path}' for ident in sorted(waiting - set(missing))]
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


def write_if_changed(path, content):
    try:
        with open(path, encoding='utf-8') as handle:
            if handle.read() == content:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as handle:
        handle.write(content)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--source-dir', required=True)
    parser.add_argument('--cpp')
    parser.add_argument('--page')
    parser.add_argument('--check-page')
    parser.add_argument('--check-translated')
    parser.add_argument('--write-untranslated')
    args = parser.parse_args()
    texts = read_texts(args.source_dir)
    if not texts:
        print('no texts found under', args.source_dir, file=sys.stderr)
        return 1
    if args.cpp:
        write_cpp(texts, args.cpp)
    if args.page:
        write_if_changed(args.page, page_json(texts, args.source_dir))
    if args.check_page:
        with open(args.check_page, encoding='utf-8') as handle:
            current = handle.read()
        if current != page_json(texts, args.source_dir):
            print(f'{args.check_page} is out of date: run scripts/texts/text_catalogue.py --source-dir . '
                  f'--page {args.check_page}', file=sys.stderr)
            return 1
    if args.write_untranslated:
        header = ('# Back-end texts the language tables do not translate yet, by id; scripts/texts/text_catalogue.py\n'
                  '# --check-translated fails on a text missing here and from the tables, and on an id left here once\n'
                  '# its text is translated. Shrink it as the texts are translated; never add to it by hand.\n')
        write_if_changed(args.write_untranslated, header + ''.join(f'{i}\n' for i in untranslated(texts, args.source_dir)))
    if args.check_translated:
        return check_translated(texts, args.source_dir, args.check_translated)
    return 0


if __name__ == '__main__':
    sys.exit(main())
