#!/usr/bin/env python3
"""Checks the #include edges of src against the libraries' link lists in CMakeLists.txt.

The quorvel_library() calls are the one layer table. A file may include its own library's
headers and those of the libraries on its library's include path: the ones it links and what
those link PUBLIC. A header may include only what its library passes on to its users (PUBLIC).
Qt Widgets headers (and ui/ folders) stay out of the model folders, and no model library has
Widgets on its include path but PRIVATE for the few widget files a model folder keeps.
docs/architecture.md holds the table derived from the link lists; the check fails when the
two differ (--table prints the table to paste).

Usage: scripts/check-layers.py [--edges | --table | --self-test] [repository root]
"""

import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Folders (relative to src) whose code runs without widgets, with their subfolders unless
# listed in WIDGET_FOLDERS.
MODEL_FOLDERS = ["native", "platform", "discogs", "monitoring", "capture/model", "capture/media",
                 "capture/workflow", "cd/core", "cd/identification", "cd/workflow"]
WIDGET_FOLDERS = ["monitoring/ui"]
# The platform's own dialogs: the file chooser and the modal prompt are widgets by nature.
WIDGET_FILES_IN_MODEL = {"platform/file_chooser.cpp", "platform/modal_prompt.cpp"}
WIDGETS = "Qt6::Widgets"
PROGRAM = "quorvel"  # src/main.cpp, the one file of src itself

DOCS = os.path.join("docs", "architecture.md")
TABLE_HEADING = "### Allowed include edges"

QUOTED = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ANGLED = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.MULTILINE)
LIBRARY_CALL = re.compile(r"\bquorvel_library\s*\(([^()]*)\)")
PROGRAM_LINKS = re.compile(r"\btarget_link_libraries\s*\(\s*" + PROGRAM + r"\s+PRIVATE\s+([^()]*)\)")


class Library:
    def __init__(self, name, folder, exclude, public, private):
        self.name = name
        self.folder = folder  # relative to src, "." for the program
        self.exclude = exclude
        self.public = public
        self.private = private


def cmake_libraries(repo):
    with open(os.path.join(repo, "CMakeLists.txt"), encoding="utf-8") as text:
        cmake = re.sub(r"#[^\n]*", "", text.read())
    libraries = collections.OrderedDict()
    for call in LIBRARY_CALL.findall(cmake):
        words = call.split()
        if len(words) < 2 or not words[1].startswith("src/"):
            continue  # test helpers
        lists = {"EXCLUDE": [], "PUBLIC": [], "PRIVATE": []}
        kind = None
        for word in words[2:]:
            if word in lists:
                kind = word
            elif kind:
                lists[kind].append(word)
        folder = os.path.relpath(words[1], "src")
        libraries["quorvel_" + words[0]] = Library("quorvel_" + words[0], folder, lists["EXCLUDE"],
                                                   lists["PUBLIC"], lists["PRIVATE"])
    program = PROGRAM_LINKS.search(cmake)
    if not program:
        raise SystemExit(f"CMakeLists.txt: no target_link_libraries({PROGRAM} PRIVATE ...)")
    libraries[PROGRAM] = Library(PROGRAM, ".", [], [], program.group(1).split())
    # A library of headers only passes everything on.
    for library in libraries.values():
        if library.name != PROGRAM and not has_sources(libraries, library, os.path.join(repo, "src")):
            library.public, library.private = library.public + library.private, []
    return libraries


def has_sources(libraries, library, root):
    for folder, _, names in os.walk(os.path.join(root, library.folder)):
        if library_of(libraries, os.path.relpath(folder, root)) is library and \
                any(n.endswith(".cpp") for n in names):
            return True
    return False


def library_of(libraries, folder):
    """The library a source folder belongs to: the deepest library folder above it."""
    best = None
    for library in libraries.values():
        base = library.folder
        if base == ".":
            if folder == ".":
                return library
            continue
        inside = folder == base or folder.startswith(base + "/")
        excluded = any(folder == f"{base}/{e}" or folder.startswith(f"{base}/{e}/") for e in library.exclude)
        if inside and not excluded and (best is None or len(base) > len(best.folder)):
            best = library
    return best


def exported(libraries, name, seen=None):
    """What a user of `name` gets on its include path from it: itself and its PUBLIC closure."""
    seen = set() if seen is None else seen
    if name in seen:
        return seen
    seen.add(name)
    if name in libraries:
        for dep in libraries[name].public:
            exported(libraries, dep, seen)
    return seen


def visible(libraries, library):
    """Everything on a library's own include path: what it links and what those pass on."""
    found = set()
    for dep in library.public + library.private:
        exported(libraries, dep, found)
    return found


def passed_on(libraries, library):
    found = set()
    for dep in library.public:
        exported(libraries, dep, found)
    return found


def in_folders(folder, folders):
    return any(folder == f or folder.startswith(f + "/") for f in folders)


def is_model(folder):
    return in_folders(folder, MODEL_FOLDERS) and not in_folders(folder, WIDGET_FOLDERS)


def qt_headers(module):
    """The header names of a Qt module that belong to it alone (forwarding headers left out)."""
    base = None
    try:
        base = subprocess.run(["qtpaths6", "--query", "QT_INSTALL_HEADERS"], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    if not base or not os.path.isdir(os.path.join(base, module)):
        base = "/usr/include/x86_64-linux-gnu/qt6"
    if not os.path.isdir(os.path.join(base, module)):
        raise SystemExit(f"check-layers: Qt's {module} headers not found (qtpaths6 --query QT_INSTALL_HEADERS)")

    def names(folder):
        path = os.path.join(base, folder)
        return {n for n in os.listdir(path) if os.path.isfile(os.path.join(path, n))}

    others = set()
    for folder in os.listdir(base):
        if folder != module and folder.startswith("Qt") and os.path.isdir(os.path.join(base, folder)):
            others |= names(folder)
    return names(module) - others


def is_widgets_header(name, widget_headers):
    return name.lower().startswith("qtwidgets/") or name in widget_headers


def short(name):
    return name[len("quorvel_"):] if name.startswith("quorvel_") else name


def check(repo, widget_headers, show_edges=False):
    """Returns the problems found, one line each."""
    libraries = cmake_libraries(repo)
    root = os.path.join(repo, "src")
    problems = []
    counts = collections.Counter()

    for library in libraries.values():
        keeps_widget_files = any(in_folders(os.path.dirname(f), [library.folder]) for f in WIDGET_FILES_IN_MODEL)
        if is_model(library.folder) and WIDGETS in visible(libraries, library) and \
                not (keeps_widget_files and WIDGETS not in passed_on(libraries, library)):
            problems.append(f"{short(library.name)}: a model library with {WIDGETS} on its include path")

    for folder, _, names in sorted(os.walk(root)):
        source = os.path.relpath(folder, root)
        for name in sorted(n for n in names if n.endswith((".h", ".cpp"))):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            owner = library_of(libraries, source)
            if owner is None:
                problems.append(f"{relative}: its folder belongs to no quorvel_library() in CMakeLists.txt")
                continue
            with open(path, encoding="utf-8") as text:
                code = text.read()
            reach = visible(libraries, owner) | {owner.name}
            interface = passed_on(libraries, owner) | {owner.name}
            for included in QUOTED.findall(code):
                target_folder = os.path.dirname(included) or "."
                if not os.path.isfile(os.path.join(root, included)):
                    continue  # generated or outside src
                target = library_of(libraries, target_folder)
                if target is None:
                    continue
                if target is not owner:
                    counts[(source, target_folder)] += 1
                if is_model(source) and not is_model(target_folder):
                    problems.append(f"{relative}: includes window code {included} in a model folder")
                elif target.name not in reach:
                    problems.append(f"{relative}: includes {included}, but {short(owner.name)} does not link "
                                    f"{short(target.name)}")
                elif name.endswith(".h") and target.name not in interface:
                    problems.append(f"{relative}: a header includes {included}, but {short(owner.name)} links "
                                    f"{short(target.name)} PRIVATE")
            for included in ANGLED.findall(code):
                if not is_widgets_header(included, widget_headers):
                    continue
                if is_model(source) and relative not in WIDGET_FILES_IN_MODEL:
                    problems.append(f"{relative}: includes the Qt Widgets header <{included}> in a model folder")
                elif WIDGETS not in reach:
                    problems.append(f"{relative}: includes <{included}>, but {short(owner.name)} does not link "
                                    f"{WIDGETS}")
                elif name.endswith(".h") and WIDGETS not in interface:
                    problems.append(f"{relative}: a header includes <{included}>, but {short(owner.name)} links "
                                    f"{WIDGETS} PRIVATE")

    if show_edges:
        for (source, target), count in sorted(counts.items()):
            print(f"{source} -> {target} ({count})")

    expected = layer_table(libraries)
    documented = docs_table(repo)
    if documented != expected:
        problems.append(f"{DOCS}: the table under '{TABLE_HEADING}' differs from the link lists in "
                        "CMakeLists.txt (scripts/check-layers.py --table prints it)")
    return problems


def layer_table(libraries):
    """The docs' table rows, highest library first: folder, the folders it may include, widgets."""
    rows = []
    for library in reversed(list(libraries.values())):
        reach = visible(libraries, library)
        below = [f"`{libraries[n].folder}`" for n in reversed(list(libraries)) if n in reach]
        folder = "`src` (main.cpp)" if library.folder == "." else f"`{library.folder}`"
        if not is_model(library.folder):
            widgets = "yes" if WIDGETS in reach else "no"
        else:
            files = sorted(f for f in WIDGET_FILES_IN_MODEL if in_folders(os.path.dirname(f), [library.folder]))
            widgets = ", ".join(f"`{os.path.basename(f)}`" for f in files) if files else "no"
        rows.append(f"| {folder} | {', '.join(below) or '—'} | {widgets} |")
    return ["| folder | may include | Qt Widgets |", "| --- | --- | --- |"] + rows


def docs_table(repo):
    with open(os.path.join(repo, DOCS), encoding="utf-8") as text:
        lines = text.read().splitlines()
    if TABLE_HEADING not in lines:
        return []
    table = []
    for line in lines[lines.index(TABLE_HEADING) + 1:]:
        if line.startswith("|"):
            table.append(line.strip())
        elif table:
            break
    return table


def self_test(repo, widget_headers):
    """Plants one fault at a time into a copy of the tree; the check must pass on the copy and
    fail on every fault."""
    def plant_line(path, line):
        with open(path, encoding="utf-8") as text:
            code = text.read()
        with open(path, "w", encoding="utf-8") as text:
            text.write(code.replace("\n", f"\n{line}\n", 1))

    def replace(path, old, new):
        with open(path, encoding="utf-8") as text:
            code = text.read()
        if old not in code:
            raise SystemExit(f"self-test: '{old}' not found in {path}")
        with open(path, "w", encoding="utf-8") as text:
            text.write(code.replace(old, new, 1))

    faults = [
        ("<QWidget> in capture/workflow", "<QWidget> in a model folder", lambda r: plant_line(
            os.path.join(r, "src/capture/workflow/capture_view_model.cpp"), "#include <QWidget>")),
        ("<QtWidgets/QLabel> in the monitor's model", "<QtWidgets/QLabel> in a model folder", lambda r: plant_line(
            os.path.join(r, "src/monitoring/monitor_status.h"), "#include <QtWidgets/QLabel>")),
        ("<QMessageBox> in platform outside its dialogs", "<QMessageBox> in a model folder", lambda r: plant_line(
            os.path.join(r, "src/platform/settings_store.cpp"), "#include <QMessageBox>")),
        ("a faceplate header in cd/workflow", "window code ui/faceplate/", lambda r: plant_line(
            os.path.join(r, "src/cd/workflow/cd_import_preferences.cpp"),
            '#include "ui/faceplate/faceplate_palette.h"')),
        ("an include the link lists do not allow", "capture_model does not link capture_media", lambda r: plant_line(
            os.path.join(r, "src/capture/model/capture_project.cpp"), '#include "capture/media/caf_file.h"')),
        ("a header exposing a PRIVATE link", "links monitoring PRIVATE", lambda r: plant_line(
            os.path.join(r, "src/capture/workflow/capture_view_model.h"),
            '#include "monitoring/monitor_view_model.h"')),
        ("Widgets linked by a model library", "monitoring: a model library with Qt6::Widgets", lambda r: replace(
            os.path.join(r, "CMakeLists.txt"), "quorvel_library(monitoring src/monitoring EXCLUDE ui PUBLIC",
            "quorvel_library(monitoring src/monitoring EXCLUDE ui PUBLIC Qt6::Widgets")),
        ("platform passing its dialogs' Widgets on", "platform: a model library with Qt6::Widgets", lambda r: replace(
            os.path.join(r, "CMakeLists.txt"), "PUBLIC quorvel_native Qt6::Core Qt6::Network",
            "PUBLIC quorvel_native Qt6::Core Qt6::Network Qt6::Widgets")),
        ("a link the docs table does not show", "differs from the link lists", lambda r: replace(
            os.path.join(r, "CMakeLists.txt"), "quorvel_library(discogs src/discogs PUBLIC quorvel_platform",
            "quorvel_library(discogs src/discogs PUBLIC quorvel_platform quorvel_capture_model")),
    ]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="check-layers-") as scratch:
        def fresh_copy():
            copy = os.path.join(scratch, "repo")
            shutil.rmtree(copy, ignore_errors=True)
            shutil.copytree(os.path.join(repo, "src"), os.path.join(copy, "src"))
            os.makedirs(os.path.join(copy, "docs"))
            shutil.copy(os.path.join(repo, "CMakeLists.txt"), copy)
            shutil.copy(os.path.join(repo, DOCS), os.path.join(copy, DOCS))
            return copy

        clean = check(fresh_copy(), widget_headers)
        if clean:
            print("self-test: the unchanged copy fails:", *clean, sep="\n  ", file=sys.stderr)
            failures += 1
        for title, expected, plant in faults:
            copy = fresh_copy()
            plant(copy)
            found = check(copy, widget_headers)
            if not any(expected in problem for problem in found):
                print(f"self-test: not caught: {title}", *found, sep="\n  ", file=sys.stderr)
                failures += 1
    if not failures:
        print(f"check-layers self-test: {len(faults)} planted faults caught")
    return 1 if failures else 0


def main(argv):
    flags = {a for a in argv if a.startswith("--")}
    args = [a for a in argv if not a.startswith("--")]
    repo = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if "--table" in flags:
        print("\n".join(layer_table(cmake_libraries(repo))))
        return 0
    widget_headers = qt_headers("QtWidgets")
    if "--self-test" in flags:
        return self_test(repo, widget_headers)
    problems = check(repo, widget_headers, show_edges="--edges" in flags)
    if problems:
        print("Include edges against the layering:", *problems, sep="\n  ", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
