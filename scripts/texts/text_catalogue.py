#!/usr/bin/env python3
"""The catalogue of the back end's user-facing texts, read from every component's texts.hpp.

Each text is a constant `inline constexpr contracts::Text kName{"<component>.<Name>", "English"};` whose id is the
component's name and the constant's name without its leading k. Errors and the other records the page shows carry
that id beside the English, so the page translates a text by what it is, never by its words. README.md beside this
script says how to add a text.

  text_catalogue.py --source-dir DIR --check            fails on a constant that is not written as above, on
        a string literal of a component's sources (tests and fakes aside) that reads as a sentence for the user
        outside the files of texts, unless not_user_texts.txt beside this script names it with its reason, and on
        an English text under several ids, unless repeated_texts.txt beside this script names it with its reason
  text_catalogue.py --source-dir DIR --page OUT.json    the English templates the page translates, keyed by id
  text_catalogue.py --source-dir DIR --check-page JSON  fails when the page's copy is not what --page would write
  text_catalogue.py --source-dir DIR --check-translated LIST
        fails when a back-end text is missing from the page's English table (whose keys every language table must
        hold, as the page's own tests check) unless LIST names its id; and when LIST names an id that is translated
        now or no longer exists, so that the list only shrinks
  text_catalogue.py --source-dir DIR --write-untranslated LIST   writes LIST as the tree stands

The page's copy holds every text, its "{}" places numbered "{0}", "{1}", ... as the page writes them.
"""

import argparse
import glob
import json
import os
import re
import sys

CONSTANT = re.compile(
    r'inline\s+constexpr\s+(?:contracts::)?Text\s+k(\w+)\s*\{\s*"([^"]*)"\s*,((?:\s*"(?:[^"\\]|\\.)*")+)\s*\}\s*;')
# A constant of the old form, or any other text constant a texts.hpp must not hold.
PLAIN = re.compile(r'constexpr\s+(?:const\s+)?(?:std::string_view|const\s+char\s*\*|char\s+\w+\s*\[\])\s+k(\w+)')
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
        elif nxt in 'uU':
            width = 4 if nxt == 'u' else 8
            out += chr(int(literal[i + 2:i + 2 + width], 16)).encode('utf-8')
            i += 2 + width
        elif nxt == 'x':
            digits = re.match(r'[0-9a-fA-F]+', literal[i + 2:]).group(0)
            out.append(int(digits, 16))
            i += 2 + len(digits)
        else:
            raise ValueError('unsupported escape \\' + nxt)
    return bytes(out)


def text_headers(source_dir):
    """[(component, path)] of every file of texts: texts.hpp or *_texts.hpp anywhere under a component's include/
    and src/, and the desktop shell's texts.hpp as component "desktop"."""
    found = []
    for component_dir in sorted(glob.glob(os.path.join(source_dir, 'components', '*'))):
        component = os.path.basename(component_dir).removeprefix('quillpost-')
        for top in ('include', 'src'):
            for path in sorted(glob.glob(os.path.join(component_dir, top, '**', '*.hpp'), recursive=True)):
                name = os.path.basename(path)
                if name == 'texts.hpp' or name.endswith('_texts.hpp'):
                    found.append((component, path))
    shell = os.path.join(source_dir, 'apps', 'desktop', 'src', 'texts.hpp')
    if os.path.exists(shell):
        found.append(('desktop', shell))
    return found


def read_catalogue(source_dir):
    """([(id, text)] sorted by id, [problem]): the texts, and what breaks the rules of the catalogue."""
    found = {}
    problems = []
    for component, path in text_headers(source_dir):
        rel = os.path.relpath(path, source_dir)
        with open(path, encoding='utf-8') as handle:
            source = handle.read()
        for match in CONSTANT.finditer(source):
            name, ident = match.group(1), match.group(2)
            text = b''.join(unescape(piece) for piece in PIECE.findall(match.group(3))).decode('utf-8')
            if ident != f'{component}.{name}':
                problems.append(f'{rel}: k{name} has the id "{ident}"; its id is "{component}.{name}"')
            if ident in found:
                problems.append(f'{rel}: the id "{ident}" is given twice')
                continue
            found[ident] = text
        for match in PLAIN.finditer(source):
            problems.append(f'{rel}: k{match.group(1)} is not a catalogued text; write it as '
                            f'inline constexpr contracts::Text k{match.group(1)}{{"{component}.{match.group(1)}", "…"}};')
    return sorted(found.items()), problems


def read_texts(source_dir):
    return read_catalogue(source_dir)[0]


SOURCE_LITERAL = re.compile(r'(?<![A-Za-z0-9_])(?:u8)?"((?:[^"\\\n]|\\.)*)"')
SQL_START = re.compile(r'^\s*(SELECT|INSERT|UPDATE|DELETE|CREATE|WITH|PRAGMA|DROP|ALTER|BEGIN|COMMIT|ROLLBACK|REPLACE|'
                       r'SAVEPOINT|RELEASE|VALUES|FROM|WHERE|AND|OR|ORDER|GROUP|LIMIT|ON|SET|JOIN|LEFT|UNION|NOT|CASE)\b')
# Folders of a component that hold no program sources: their words are the tests'.
NOT_PROGRAM = {'tests', 'fakes', 'testing', 'bench', 'fuzz', 'web', 'node_modules'}


def without_comments(source):
    """The source with its comments blanked (line breaks kept) and its literals as they are."""
    out = []
    i, n = 0, len(source)
    while i < n:
        c = source[i]
        if c == 'R' and source.startswith('R"', i):
            m = re.compile(r'R"([^(]*)\((.*?)\)\1"', re.S).match(source, i)
            if m:
                out.append(re.sub(r'[^\n]', ' ', source[i:m.end()]))  # raw literals hold documents, not sentences
                i = m.end()
                continue
        if c in '"\'':
            j = i + 1
            while j < n and source[j] != c and source[j] != '\n':
                j += 2 if source[j] == '\\' else 1
            out.append(source[i:j + 1])
            i = j + 1
            continue
        if source.startswith('//', i):
            j = source.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
            continue
        if source.startswith('/*', i):
            j = source.find('*/', i)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', source[i:j]))
            i = j
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def reads_as_sentence(text):
    """A literal a user would read: words with a capital first, not code, SQL, a path or a protocol token."""
    if not re.match(r"^[A-Z][a-z]", text) or ' ' not in text.strip():
        return False
    if SQL_START.match(text) or len(re.findall(r"[A-Za-z']+", text)) < 2:
        return False
    return not re.search(r'[<>=;\\|]|::|%[sd]|\{[^}]|\$\(', text)


def program_sources(source_dir):
    for base in ('components', os.path.join('apps', 'desktop', 'src')):
        for folder, _, names in os.walk(os.path.join(source_dir, base)):
            parts = os.path.relpath(folder, source_dir).split(os.sep)
            if any(part in NOT_PROGRAM or part.startswith('fake') or part.endswith('_tests') for part in parts):
                continue
            for name in sorted(names):
                if name.endswith(('.cpp', '.hpp')):
                    yield os.path.join(folder, name)


def read_allowed(path):
    """{file: None (the whole file) or {literal}} from not_user_texts.txt."""
    allowed = {}
    if not os.path.exists(path):
        return allowed
    with open(path, encoding='utf-8') as handle:
        for line in handle:
            line = line.rstrip('\n')
            if not line.strip() or line.startswith('#'):
                continue
            file, _, literal = line.partition(': ')
            if literal:
                if allowed.get(file, set()) is not None:
                    allowed.setdefault(file, set()).add(literal)
            else:
                allowed[file] = None
    return allowed


def literals_outside(source_dir, allowed):
    """[(file, line, text)] of the sentences written as literals outside the files of texts."""
    catalogue = {os.path.abspath(path) for _, path in text_headers(source_dir)}
    found = []
    for path in program_sources(source_dir):
        rel = os.path.relpath(path, source_dir).replace(os.sep, '/')
        if os.path.abspath(path) in catalogue or allowed.get(rel, set()) is None:
            continue
        with open(path, encoding='utf-8') as handle:
            source = without_comments(handle.read())
        for number, line in enumerate(source.split('\n'), 1):
            for match in SOURCE_LITERAL.finditer(line):
                text = match.group(1)
                if reads_as_sentence(text) and text not in allowed.get(rel, set()):
                    found.append((rel, number, text))
    return found


def read_repeats(path):
    """The English texts that may have several ids, from repeated_texts.txt: one a line, comments give the reason."""
    if not os.path.exists(path):
        return set()
    with open(path, encoding='utf-8') as handle:
        return {line.rstrip('\n') for line in handle if line.strip() and not line.startswith('#')}


def repeats(texts, allowed):
    """Problems: an English text under several ids that the list does not name, and a named one that is not."""
    ids = {}
    for text_id, english in texts:
        ids.setdefault(english, []).append(text_id)
    problems = []
    for english, named in sorted(ids.items()):
        if len(named) > 1 and english not in allowed:
            problems.append(f'"{english}" has several ids ({", ".join(named)}): use one constant, that of the lowest '
                            f'component whose texts every user of it includes, or name the text in '
                            f'scripts/texts/repeated_texts.txt with the reason the ids stay apart')
    for english in sorted(allowed):
        if len(ids.get(english, [])) < 2:
            problems.append(f'scripts/texts/repeated_texts.txt names "{english}", which has one id or none now: '
                            f'remove the line')
    return problems


def numbered(text):
    count = iter(range(1 << 16))
    return re.sub(r'\{\}', lambda _: '{%d}' % next(count), text)


def english_table(source_dir):
    english_path = os.path.join(source_dir, 'apps', 'desktop', 'web', 'src', 'locales', 'en.json')
    with open(english_path, encoding='utf-8') as handle:
        return json.load(handle)


def page_json(texts):
    return json.dumps({ident: numbered(text) for ident, text in texts}, ensure_ascii=False, indent=4,
                      sort_keys=True) + '\n'


def untranslated(texts, source_dir):
    """The ids of the texts the page's English table does not translate, sorted."""
    english = english_table(source_dir)
    return sorted(ident for ident, text in texts if numbered(text) not in english)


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
    parser.add_argument('--check', action='store_true')
    parser.add_argument('--page')
    parser.add_argument('--check-page')
    parser.add_argument('--check-translated')
    parser.add_argument('--write-untranslated')
    args = parser.parse_args()
    texts, problems = read_catalogue(args.source_dir)
    if not texts:
        print('no texts found under', args.source_dir, file=sys.stderr)
        return 1
    if args.check:
        allowed = read_allowed(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'not_user_texts.txt'))
        for rel, number, text in literals_outside(args.source_dir, allowed):
            problems.append(f'{rel}:{number}: "{text}" reads as a user text: make it a constant of the component\'s '
                            f'texts.hpp (scripts/texts/README.md), or name it in scripts/texts/not_user_texts.txt '
                            f'with the reason it is not one')
        problems += repeats(texts, read_repeats(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                             'repeated_texts.txt')))
        for problem in problems:
            print(problem, file=sys.stderr)
        if problems:
            return 1
    if args.page:
        write_if_changed(args.page, page_json(texts))
    if args.check_page:
        with open(args.check_page, encoding='utf-8') as handle:
            current = handle.read()
        if current != page_json(texts):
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
