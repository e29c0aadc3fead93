#!/usr/bin/env python3
"""Lists the #include edges between the source folders and fails on any edge the layering
does not allow. The table below is the one in docs/architecture.md; change both together.

Usage: scripts/check-layers.py [--edges] [source root, default src]
"""

import collections
import os
import re
import sys

# Folder (relative to src, "." for main.cpp) -> the folders its files may include.
# A folder may always include its own files.
ALLOWED = {
    ".": {"app", "platform"},
    "native": set(),
    "platform": {"native"},
    "platform/linux": {"platform", "native"},
    "platform/virtual": {"platform", "native"},
    "ui/faceplate": {"platform"},
    "monitoring": {"ui/faceplate", "platform", "native"},
    "discogs": {"platform", "native"},
    "capture/model": {"platform"},
    "capture/media": {"capture/model", "platform", "native"},
    "capture/workflow": {"capture/media", "capture/model", "monitoring", "discogs", "platform", "native"},
    "capture/waveform": {"capture/workflow", "capture/media", "capture/model", "ui/faceplate", "platform",
                         "native"},
    "capture/ui": {"capture/waveform", "capture/workflow", "capture/media", "capture/model",
                   "ui/faceplate", "platform"},
    "cd/core": {"platform", "native"},
    "cd/identification": {"cd/core", "discogs", "platform", "native"},
    "cd/workflow": {"cd/identification", "cd/core", "discogs", "platform", "native"},
    "cd/ui": {"cd/workflow", "cd/identification", "cd/core", "ui/faceplate", "platform", "native"},
    "app": {"capture/ui", "capture/workflow", "capture/waveform", "capture/media", "capture/model",
            "cd/ui", "cd/workflow", "cd/identification", "cd/core", "monitoring", "ui/faceplate",
            "platform/linux", "platform/virtual", "platform", "native"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def edges(root):
    found = collections.defaultdict(list)  # (from, to) -> [file, ...]
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            source = os.path.relpath(folder, root)
            with open(path, encoding="utf-8") as text:
                for included in INCLUDE.findall(text.read()):
                    target = os.path.dirname(included) or "."
                    if target != source:
                        found[(source, target)].append(os.path.relpath(path, root))
    return found


def main(argv):
    show_all = "--edges" in argv
    args = [a for a in argv if a != "--edges"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    bad = []
    for (source, target), files in sorted(edges(root).items()):
        if source not in ALLOWED:
            bad.append(f"{source}: folder missing from the layering table ({files[0]})")
            continue
        allowed = target in ALLOWED[source]
        if show_all:
            print(f"{'  ' if allowed else '! '}{source} -> {target} ({len(files)})")
        if not allowed:
            bad.extend(f"{source} -> {target}: {f}" for f in files)
    if bad:
        print("Include edges against the layering:", file=sys.stderr)
        for line in bad:
            print("  " + line, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
