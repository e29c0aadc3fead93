#!/usr/bin/env python3
"""Fails when two .cpp files that one target compiles together give a file-local name the same
spelling: a member of an anonymous namespace, a `static` function or variable, or a constant at
namespace scope. The builds put a target's files into unity batches, where such names meet: two
functions become silent overloads of each other, the rest fail to compile once a new file moves
the batch boundaries.

The targets are read from CMakeLists.txt: each quorvel_library folder (less its EXCLUDE
subfolders), each tests/<area> program, each fuzz replay with replay_main.cpp. The benchmarks and
tools are one file a program.

Usage: scripts/check-local-names.py [source root, default the repository]
       scripts/check-local-names.py --self-test
"""

import collections
import os
import re
import sys

COMMENT_OR_TEXT = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.DOTALL)
DIRECTIVE = re.compile(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.MULTILINE)
ATTRIBUTE = re.compile(r'\[\[.*?\]\]|__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)', re.DOTALL)
IDENTIFIER = re.compile(r'[A-Za-z_]\w*')
CLASS_KEY = re.compile(r'^(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(\w+)\s*(?:final\b|:|\{\}|;|$)')
NAMESPACE = re.compile(r'^(?:inline\s+)?namespace\s*([\w:]*)\s*$')
KEYWORDS = {"const", "constexpr", "static", "inline", "auto", "unsigned", "signed", "int", "long", "short",
            "char", "bool", "float", "double", "void", "volatile", "mutable", "thread_local", "noexcept",
            "override", "final", "operator", "struct", "class", "enum", "union", "typename", "extern"}
# Overloaded for each type by design, found through argument-dependent lookup.
ADL_HOOKS = {"PrintTo", "qHash", "swap"}


def blank(match):
    # Keeps line breaks so nothing else moves.
    return re.sub(r'[^\n]', ' ', match.group(0)) if match.group(0).startswith(("/", "#")) else '""'


def clean(text):
    text = COMMENT_OR_TEXT.sub(blank, text)
    text = DIRECTIVE.sub(blank, text)
    return ATTRIBUTE.sub(" ", text)


def without_templates(head):
    """The head with every <...> argument list (and a leading template<...>) taken out."""
    out, depth = [], 0
    for c in head:
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif depth == 0:
            out.append(c)
    return re.sub(r'^\s*template\s*', "", "".join(out))


def declared(head, internal):
    """The names one namespace-scope declaration makes file-local: a name, or (name, target) for
    an alias."""
    flat = " ".join(head.split())
    alias = re.match(r'^(?:using|namespace)\s+(\w+)\s*=\s*(.*)$', flat)
    if alias:
        # The same alias twice is allowed; only a different target clashes.
        return [(alias.group(1), alias.group(2).replace(" ", ""))] if internal or flat.startswith("namespace") else []
    head = without_templates(flat)
    if not head or head.startswith(("using ", "typedef ", "friend ", "static_assert", "extern ")):
        if head.startswith("typedef ") and internal:
            names = IDENTIFIER.findall(head.split("(")[0])
            return names[-1:]
        return []
    kind = CLASS_KEY.match(head)
    if kind:
        names = [kind.group(1)] if internal else []
        return names
    # The name is the last identifier before the declarator ends: (, =, [ or an initialiser.
    cut = len(head)
    for stop in "(=[{;":
        at = head.find(stop)
        if at >= 0:
            cut = min(cut, at)
    before = head[:cut]
    if before.rstrip().endswith("operator") or re.search(r'operator\s*\S+\s*$', before):
        return []
    names = IDENTIFIER.findall(before)
    if not names or names[-1] in KEYWORDS or re.search(r'::\s*~?\w+\s*$', before):
        return []
    name, qualifiers = names[-1], names[:-1]
    function_like = cut < len(head) and head[cut] == "("
    if function_like and re.fullmatch(r'[A-Z][A-Z0-9_]*', name):
        return []  # a macro: TEST_F(...), Q_LOGGING_CATEGORY(...)
    if internal or "static" in qualifiers:
        return [name]
    if "inline" in qualifiers or "extern" in qualifiers or function_like:
        return []
    # A constant at namespace scope has internal linkage too; a pointer to const does not.
    last_const = max(before.rfind("constexpr"), before.rfind(" const ") + 1 if " const " in before else -1,
                     0 if before.startswith("const ") else -1)
    if last_const >= 0 and "*" not in before[last_const:]:
        return [name]
    return []


def enumerators(body):
    return [m.group(1) for m in (re.match(r'\s*(\w+)', part) for part in body.split(",")) if m]


def local_names(text):
    """The file-local names a .cpp file declares at namespace scope: name -> alias target, or
    None for anything that is not an alias."""
    text = clean(text)
    found = {}

    def note(declaration):
        name, target = declaration if isinstance(declaration, tuple) else (declaration, None)
        if name not in ADL_HOOKS:
            found[name] = target if found.get(name, target) == target else None

    # The open namespaces, each True when its members are file-local; a function or class body
    # is skipped whole (depth_block).
    internal = [False]
    head, parens, depth_block, block_start = [], 0, 0, 0
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if depth_block:
            if c == "{":
                depth_block += 1
            elif c == "}":
                depth_block -= 1
                if depth_block == 0:
                    body = text[block_start:i]
                    joined = "".join(head)
                    flat = without_templates(" ".join(joined.split()))
                    if re.match(r'^enum\s+\w*\s*(?::[^{]*)?$', flat) and internal[-1]:
                        for name in enumerators(body):
                            note(name)
                    head.append("{}")
                    closes = flat.find("(") >= 0 and "=" not in flat.split("(")[0] \
                        and not CLASS_KEY.match(flat)
                    if closes:
                        for name in declared(joined, internal[-1]):
                            note(name)
                        head = []
            i += 1
            continue
        if parens:
            parens += c == "("
            parens -= c == ")"
            head.append(c)
        elif c == "(":
            parens = 1
            head.append(c)
        elif c == ";":
            for name in declared("".join(head), internal[-1]):
                note(name)
            head = []
        elif c == "{":
            joined = " ".join("".join(head).split())
            space = NAMESPACE.match(joined)
            if space:
                internal.append(internal[-1] or not space.group(1))
                head = []
            elif re.fullmatch(r'extern\s*""', joined):
                internal.append(internal[-1])
                head = []
            elif re.search(r'\)[^{]*:\s*[^{]*[\w>]\s*$', joined) and not joined.endswith(")"):
                # A member initialiser in a constructor's list.
                head.append("{")
                depth = 1
                i += 1
                while i < n and depth:
                    depth += text[i] == "{"
                    depth -= text[i] == "}"
                    i += 1
                head.append("}")
                continue
            else:
                depth_block, block_start = 1, i + 1
        elif c == "}":
            if len(internal) > 1:
                internal.pop()
            head = []
        else:
            head.append(c)
        i += 1
    return found


def targets(root):
    """Lists of .cpp files each compiled together by one target, read from the CMake files."""
    cmake = open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8").read()
    cmake = re.sub(r'#[^\n]*', "", cmake)
    groups = {}
    for match in re.finditer(r'quorvel_library\(\s*(\w+)\s+(\S+)((?:\s+EXCLUDE(?:\s+(?!PUBLIC\b|PRIVATE\b)[\w/]+)+)?)', cmake):
        name, folder = match.group(1), match.group(2)
        excluded = match.group(3).split()[1:] if match.group(3) else []
        groups[name] = sources(root, folder, [os.path.join(folder, sub) for sub in excluded])
    areas = re.search(r'foreach\(area\s+([^)]*)\)\s*quorvel_tests', cmake)
    if not groups or not areas:
        raise SystemExit("check-local-names: cannot find the targets in CMakeLists.txt")
    for area in areas.group(1).split():
        groups[area.replace("/", "_") + "_tests"] = sources(root, os.path.join("tests", area), [])
    fuzz = os.path.join(root, "fuzz")
    if os.path.isfile(os.path.join(fuzz, "replay_main.cpp")):
        for name in sorted(os.listdir(fuzz)):
            if name.endswith(".cpp") and name != "replay_main.cpp":
                groups["fuzz_" + name[:-4]] = [os.path.join("fuzz", name), os.path.join("fuzz", "replay_main.cpp")]
    return groups


def sources(root, folder, excluded):
    found = []
    for where, _, names in os.walk(os.path.join(root, folder)):
        relative = os.path.relpath(where, root)
        if any(relative == e or relative.startswith(e + os.sep) for e in excluded):
            continue
        found.extend(os.path.join(relative, n) for n in sorted(names) if n.endswith(".cpp"))
    return sorted(found)


def clashes(root):
    bad = []
    for target, files in sorted(targets(root).items()):
        owners = collections.defaultdict(dict)
        for path in files:
            with open(os.path.join(root, path), encoding="utf-8") as text:
                for name, alias in local_names(text.read()).items():
                    owners[name][path] = alias
        for name, paths in sorted(owners.items()):
            aliases = set(paths.values())
            if len(paths) > 1 and (None in aliases or len(aliases) > 1):
                bad.append(f"{target}: {name} in {', '.join(paths)}")
    return bad


def self_test():
    """Plants the kinds of names the check must see, and code it must leave alone, in a tree."""
    import tempfile
    one = """
#include "x.h"
#define TWICE(x) \\
    ((x) * 2)
namespace quorvel {
namespace {
int findSide(int side) { return side; }
struct Row { int a; };
class Card final : public QWidget { void paint() { int inner = 0; } };
constexpr int kLimit = 4;
using Rows = std::vector<Row>;
enum Corner { TopLeft, TopRight = 2 };
const auto pick = [](int a) { return a; };
template <typename T> T widest(T a, std::function<void(int)> f = {}) { return a; }
TEST_F(Fixture, Name) { static int counted = 0; }
bool operator==(const Row&, const Row&) { return true; }
void PrintTo(const Row&, std::ostream*) {}
using Stage = Export::Stage;
using Other = Export::Kind;
__attribute__((target("avx2"))) int wide(int a) { return a; }
} // namespace
namespace fs = std::filesystem;
static bool listed(const char* name) { return name; }
constexpr std::array<int, 2> kPairs{1, 2};
const char* kTitle = "not const";
extern const int kShared;
Widget::Widget() : QWidget(nullptr), count_{0} { int kept = 1; }
int Widget::size() const { return 1; }
void exported() {}
} // namespace quorvel
"""
    two = """
namespace quorvel {
namespace {
bool findSide(const char* s) { return s; }
struct Row { };
class Card;
constexpr int kLimit = 5;
using Rows = int;
enum Corner { TopLeft };
const auto pick = 1;
double widest(double a) { return a; }
TEST_F(Fixture, Other) { static int counted = 0; }
bool operator==(const Row&, const Row&) { return true; }
void PrintTo(const Card&, std::ostream*) {}
using Stage = Export :: Stage;
using Other = Export::Phase;
__attribute__((target("sse4.1"))) int narrow(int a) { return a; }
} // namespace
namespace fs = std::filesystem;
static int listed = 1;
constexpr std::array<int, 2> kPairs{3, 4};
const char* kTitle = "not const";
const int kShared = 2;
Widget2::Widget2() : count_{0} { int kept = 1; }
int size() { return 1; }
void exported2() {}
} // namespace quorvel
"""
    expected = {"findSide", "Row", "Card", "kLimit", "Rows", "Corner", "TopLeft", "pick", "widest", "listed",
                "kPairs", "Other"}
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "src", "lib", "deep"))
        os.makedirs(os.path.join(root, "src", "lib", "own"))
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write("quorvel_library(lib src/lib EXCLUDE own PUBLIC x)\n"
                    "foreach(area lib)\n  quorvel_tests(${area})\nendforeach()\n")
        for path, text in (("src/lib/one.cpp", one), ("src/lib/deep/two.cpp", two), ("src/lib/own/three.cpp", one)):
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        reported = {line.split(": ")[1].split(" in ")[0] for line in clashes(root)}
    if reported != expected:
        print(f"self-test: missed {sorted(expected - reported)}, wrongly reported {sorted(reported - expected)}",
              file=sys.stderr)
        return 1
    return 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    root = argv[0] if argv else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    bad = clashes(root)
    if bad:
        print("File-local names that meet in a unity batch (rename one, or share one in a header):",
              file=sys.stderr)
        for line in bad:
            print("  " + line, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
