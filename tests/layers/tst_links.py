#!/usr/bin/env python3
"""Fails on every CMake link between the tree's targets that goes against the layer order
(layer_rules.py), read from the list the configure step writes:

    tst_links.py LINKS_TXT     lines "folder|target|item;item;..."
    tst_links.py --self-test   the rule on a planted list only

A target stands for its folder; linking the libvask library counts as using its public
header, linking kvo_tutk or kvo_ppcs as using the SDK header.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layer_rules  # noqa: E402

# What linking a target means, where it is not "its folder".
STANDS_FOR = {
    "vask": "libvask/include/vask.h",
    "kvo_tutk": "platform/tutk/tutk_api.h",
    "kvo_ppcs": "platform/ppcs/ppcs_api.h",
}


def parse(lines):
    targets = {}
    for line in lines:
        line = line.strip()
        if not line:
            continue
        folder, name, items = line.split("|", 2)
        targets[name] = (folder, items)
    return targets


def violations(targets):
    def place(name):
        return STANDS_FOR.get(name, targets[name][0] + "/CMakeLists.txt")

    found = []
    for name, (folder, items) in sorted(targets.items()):
        # Generator expressions such as $<LINK_ONLY:x> wrap plain target names.
        linked = set(re.findall(r"[A-Za-z0-9_.+-]+", items.replace("$<LINK_ONLY:", " ")))
        for lib in sorted(linked & set(targets)):
            if lib == name:
                continue
            reason = layer_rules.check(folder + "/CMakeLists.txt", place(lib))
            if reason:
                found.append((name, lib, reason))
    return found


PLANTED_OK = [
    "app/core|kvo_core|Qt5::Core;KVOWidgets;",
    "app/cloud|kvo_cloud|kvo_core;",
    "app/link|kvo_link|kvo_cloud;vask;kvo_tutk",
    "app/shell|kvo_shell|kvo_core;kvo_link;",
    "app|kvocamera|$<LINK_ONLY:kvo_shell>;kvo_resources",
    "app/resources|kvo_resources|Qt5::Core;",
    "widgets|KVOWidgets|Qt5::Widgets;",
    "libvask|vask|kvo_tutk;kvo_ppcs;",
    "libvask|vask_static|kvo_tutk",
    "platform/p2pcore|kvo_p2pcore|",
    "platform/tutk|kvo_tutk|kvo_p2pcore",
    "platform/ppcs|kvo_ppcs|kvo_p2pcore",
    "platform/login|kvo_login|Qt5::Widgets;",
    "sim/camera|kvo-camera|vask;kvo_p2pcore",
]
PLANTED_WRONG = [
    ("platform/login|kvo_login|kvo_core;Qt5::Widgets", "kvo_login", "kvo_core"),
    ("app/core|kvo_core|kvo_cloud", "kvo_core", "kvo_cloud"),
    ("app/cloud|kvo_cloud|$<LINK_ONLY:kvo_shell>", "kvo_cloud", "kvo_shell"),
    ("app/link|kvo_link|kvo_p2pcore", "kvo_link", "kvo_p2pcore"),
    ("app/link|kvo_link|vask_static", "kvo_link", "vask_static"),
    ("widgets|KVOWidgets|kvo_core", "KVOWidgets", "kvo_core"),
    ("platform/tutk|kvo_tutk|vask", "kvo_tutk", "vask"),
    ("sim/camera|kvo-camera|kvo_cloud", "kvo-camera", "kvo_cloud"),
]


def self_test():
    ok = True
    if violations(parse(PLANTED_OK)):
        print("SELF-TEST FAILED: the lawful list fails: %s" % violations(parse(PLANTED_OK)))
        ok = False
    for line, target, lib in PLANTED_WRONG:
        base = parse(PLANTED_OK)
        base.update(parse([line]))
        found = violations(base)
        if [(t, l) for t, l, _ in found] != [(target, lib)]:
            print("SELF-TEST FAILED: planted %s: found %s" % (line, found))
            ok = False
    if ok:
        print("self-test: a lawful list passes; each of %d planted wrong-way links fails" % len(PLANTED_WRONG))
    return ok


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    ok = self_test()
    if argv[1] == "--self-test":
        return 0 if ok else 1
    with open(argv[1], encoding="utf-8") as fh:
        targets = parse(fh)
    for target, lib, reason in violations(targets):
        print("%s links %s against the layers: %s" % (target, lib, reason))
        ok = False
    print("%d targets checked" % len(targets))
    return 0 if ok and targets else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
