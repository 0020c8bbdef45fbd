#!/usr/bin/env python3
"""Fails on every #include in app/, widgets/, libvask/, platform/ and sim/ that goes
against the layer order (layer_rules.py).

    tst_includes.py ROOT          first checks itself on planted trees, then ROOT
    tst_includes.py --tree ROOT   checks ROOT only

An include is resolved the way the build resolves it: beside the including file first;
"core/X.h" style names from the program's one root app/ (even when the file does not
exist yet, so a wrong-way name is caught before the header lands); otherwise by the
checked files whose path ends with the name (one lawful reading is enough). Names that
resolve to nothing (system and library headers, generated files) are skipped.
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layer_rules  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")


def tree_files(root):
    files = []
    for top in layer_rules.CHECKED_ROOTS:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return files


def resolve(root, src, name, quoted, known, by_suffix):
    if quoted:
        here = os.path.normpath(os.path.join(os.path.dirname(src), name)).replace(os.sep, "/")
        if here in known:
            return [here]
        first = name.split("/")[0]
        if "/" in name and (first in layer_rules.APP_ORDER + layer_rules.APP_LEAVES
                            or os.path.isdir(os.path.join(root, "app", first))):
            return ["app/" + os.path.normpath(name).replace(os.sep, "/")]
    base = name.split("/")[-1]
    return [f for f in by_suffix.get(base, []) if f == name or f.endswith("/" + name)]


def violations(root):
    """[(file, line, include, reason)] for the tree at root."""
    files = tree_files(root)
    known = set(files)
    by_suffix = {}
    for f in files:
        by_suffix.setdefault(f.split("/")[-1], []).append(f)
    found = []
    for src in files:
        with open(os.path.join(root, src), encoding="utf-8", errors="replace") as fh:
            for number, line in enumerate(fh, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                targets = resolve(root, src, m.group(2), m.group(1) == '"', known, by_suffix)
                if not targets:
                    continue
                reasons = [layer_rules.check(src, t) for t in targets]
                # Where a bare name is ambiguous, one lawful reading is enough.
                if all(reasons):
                    shown = m.group(1) + m.group(2) + (">" if m.group(1) == "<" else '"')
                    found.append((src, number, shown, "%s: %s" % (targets[0], reasons[0])))
    return found, len(files)


# A small tree with one lawful include of each kind...
CLEAN = {
    "app/main.cpp": ['"shell/MainWindow.h"', '"resources/res.h"', '"core/kvo_version.h"'],
    "app/core/Log.h": ["<QString>", '"KVOWidget.h"'],
    "app/core/Log.cpp": ['"core/Log.h"', '"Log.h"', "<vector>"],
    "app/media/video/Buffer.h": ['"core/Log.h"', '"media/record/Mp4.h"', '"media/frame/Frame.h"'],
    "app/media/record/Mp4.h": ['"media/frame/Frame.h"'],
    "app/media/frame/Frame.h": [],
    "app/media/sound/Audio.h": ['"media/record/kvomp4v2.h"', '"media/frame/Frame.h"'],
    "app/media/record/kvomp4v2.h": [],
    "app/cloud/Api.h": ['"core/Log.h"'],
    "app/link/Driver.h": ['"cloud/Api.h"', '"media/video/Buffer.h"', '"vask.h"', '"tutk_api.h"', '"ppcs_api.h"'],
    "app/history/Dialog.h": ['"link/Driver.h"', '"Dialog.moc"'],
    "app/tile/Tile.h": ['"history/Dialog.h"', '"resources/res.h"'],
    "app/shell/MainWindow.h": ['"tile/Tile.h"', '"core/Log.h"'],
    "app/resources/res.h": [],
    "widgets/KVOWidget.h": ['"kvowidgets_global.h"'],
    "widgets/kvowidgets_global.h": [],
    "libvask/include/vask.h": [],
    "libvask/src/internal.h": ['"vask.h"', '"tutk_api.h"', '"ppcs_api.h"'],
    "platform/p2pcore/p2p_core.h": [],
    "platform/p2pcore/p2p_controls.h": [],
    "platform/tutk/tutk_api.h": ['"p2p_core.h"'],
    "platform/ppcs/ppcs_api.h": ['"p2p_core.h"'],
    "platform/login/Reader.h": ["<QSettings>"],
    "sim/camera/main.cpp": ['"vask.h"', '"p2p_controls.h"', '"media.h"'],
    "sim/camera/media.h": [],
}

# ...and the wrong-way includes that must each fail it: (file, include).
PLANTED = [
    ("app/core/Log.cpp", '"cloud/Api.h"'),          # core < cloud
    ("app/core/Log.cpp", '"media/video/Buffer.h"'),       # core < media
    ("app/media/video/Buffer.h", '"cloud/Api.h"'),  # media < cloud
    ("app/media/video/Buffer.h", '"link/Driver.h"'),  # media < link
    ("app/media/sound/Audio.h", '"media/record/Mp4.h"'),  # sound: the recorder's codes only
    ("app/media/record/Mp4.h", '"media/sound/Audio.h"'),  # the recorder uses no sound
    ("app/media/frame/Frame.h", '"media/video/Buffer.h"'),  # frame records use no concern
    ("app/media/Loose.h", '"media/frame/Frame.h"', "app/media/Loose.h"),  # outside a concern
    ("app/cloud/Api.h", '"link/Driver.h"'),         # cloud < link
    ("app/link/Driver.h", '"history/Dialog.h"'),    # link < history
    ("app/history/Dialog.h", '"tile/Tile.h"'),      # history < tile
    ("app/tile/Tile.h", '"shell/MainWindow.h"'),    # tile < shell
    ("app/core/Log.h", '"shell/Later.h"'),          # not written yet: still above
    ("app/resources/res.h", '"core/Log.h"'),        # resources is a leaf
    ("app/core/Log.h", '"weather/Sky.h"', "app/weather/Sky.h"),  # a folder outside the order
    ("widgets/KVOWidget.h", '"core/Log.h"'),        # widgets use nothing of app/
    ("libvask/src/internal.h", '"link/Driver.h"'),  # nor does libvask
    ("libvask/src/internal.h", '"p2p_core.h"'),     # libvask: SDK headers only
    ("app/link/Driver.h", '"p2p_core.h"'),          # app/: SDK headers only
    ("app/link/Driver.h", '"internal.h"'),          # app/: libvask's public header only
    ("app/shell/MainWindow.h", '"media.h"'),        # app/ uses nothing of sim/
    ("platform/login/Reader.h", '"core/Log.h"'),    # stand-ins use nothing of app/
    ("platform/tutk/tutk_api.h", "<vask.h>"),       # nor of libvask
    ("sim/camera/main.cpp", '"core/Log.h"'),        # sim uses nothing of app/
]


def write_tree(root, extra=None):
    files = dict(CLEAN)
    if extra and len(extra) > 2:
        files[extra[2]] = []
    for path, includes in files.items():
        lines = ["#include %s" % inc for inc in includes]
        if extra and extra[0] == path:
            lines.append("#include %s" % extra[1])
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as fh:
            fh.write("\n".join(lines) + "\n")


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        clean = os.path.join(tmp, "clean")
        write_tree(clean)
        found, _ = violations(clean)
        if found:
            failures.append("the clean tree fails: %s" % found)
        for n, plant in enumerate(PLANTED):
            path, inc = plant[0], plant[1]
            planted = os.path.join(tmp, "planted%d" % n)
            write_tree(planted, plant)
            found, _ = violations(planted)
            hits = [v for v in found if v[0] == path and v[2] == inc]
            if len(found) != 1 or not hits:
                failures.append("planted %s in %s: found %s" % (inc, path, found))
    for f in failures:
        print("SELF-TEST FAILED: " + f)
    if not failures:
        print("self-test: a clean tree passes; each of %d planted wrong-way includes fails" % len(PLANTED))
    return not failures


def check_tree(root):
    found, count = violations(root)
    for src, line, inc, reason in found:
        print("%s:%d: #include %s goes against the layers: %s" % (src, line, inc, reason))
    print("%d files checked, %d wrong-way include(s)" % (count, len(found)))
    return not found


def main(argv):
    if len(argv) == 3 and argv[1] == "--tree":
        return 0 if check_tree(argv[2]) else 1
    if len(argv) != 2:
        print(__doc__)
        return 2
    ok = self_test()
    ok = check_tree(argv[1]) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
