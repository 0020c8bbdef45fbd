"""Which part of the tree may use which: the one place the layer order is written down
for the tests (docs/architecture.md says the same in words).

    app/core < app/media < app/cloud < app/link < app/history < app/tile < app/shell
    app/resources   a leaf every app folder may use; it uses nothing of app/
    app/ (main.cpp) the program: may use every app folder
    widgets/        uses only itself
    libvask/        uses only itself and the two SDK headers (tutk_api.h, ppcs_api.h)
    platform/       the stand-ins: use only platform/
    sim/            peers built on libvask: libvask's public header and platform/

app/ reaches widgets/, libvask's public header (libvask/include) and, of platform/, only
the two SDK headers; it never reaches sim/.

Inside app/media each concern is a folder that uses only the concerns MEDIA_USES names
for it (a name with ".h" is that one header alone): a sound change never needs the
recorder's folder open, nor a recorder change the sound's.
"""

APP_ORDER = ["core", "media", "cloud", "link", "history", "tile", "shell"]
APP_LEAVES = ["resources"]
SDK_HEADERS = {"platform/tutk/tutk_api.h", "platform/ppcs/ppcs_api.h"}
CHECKED_ROOTS = ["app", "widgets", "libvask", "platform", "sim"]
MEDIA_USES = {
    "frame": [],
    "crypto": ["frame"],
    "record": ["frame"],
    "video": ["frame", "crypto", "record"],
    # the sound codecs' table names the recorder's codes, and only that
    "sound": ["frame", "crypto", "record/kvomp4v2.h"],
    "routines": ["record/kvomp4v2.h"],
}


def media_check(src, dst):
    """None when a file of app/media may use another of app/media, else the reason."""
    s, d = src.split("/"), dst.split("/")
    s_concern = s[2] if len(s) > 3 else None
    d_concern = d[2] if len(d) > 3 else None
    if None in (s_concern, d_concern):
        return "app/media keeps its files in the folders of its concerns %s" % sorted(MEDIA_USES)
    for concern in (s_concern, d_concern):
        if concern not in MEDIA_USES:
            return "app/media/%s is not one of the concerns %s" % (concern, sorted(MEDIA_USES))
    if s_concern == d_concern:
        return None
    allowed = MEDIA_USES[s_concern]
    if d_concern in allowed or "/".join(d[2:]) in allowed:
        return None
    return "app/media/%s uses only %s of app/media" % (s_concern, ", ".join(allowed) or "itself")


def unit(path):
    """The part of the tree a path (relative to the source root, '/'-separated) is in."""
    parts = path.split("/")
    top = parts[0]
    if top == "app":
        return "app/" + parts[1] if len(parts) > 2 else "app"
    if top == "libvask":
        return "libvask/include" if len(parts) > 2 and parts[1] == "include" else "libvask"
    if top in ("platform", "sim"):
        return top + "/" + parts[1] if len(parts) > 2 else top
    return top


def check(src, dst):
    """None when `src` may use `dst` (paths relative to the root), else the reason."""
    s, d = unit(src), unit(dst)
    if s == d:
        if s == "app/media" and not src.endswith("/CMakeLists.txt") and not dst.endswith("/CMakeLists.txt"):
            return media_check(src, dst)
        return None
    s_top, d_top = s.split("/")[0], d.split("/")[0]
    sdk = dst in SDK_HEADERS

    if s_top == "app":
        if s != "app" and s[4:] not in APP_ORDER + APP_LEAVES:
            return "%s is not in the layer order %s" % (s, " < ".join(APP_ORDER))
        if d_top == "app":
            if d == "app":
                return "nothing uses the program's own folder"
            folder = d[4:]
            if folder not in APP_ORDER + APP_LEAVES:
                return "%s is not in the layer order %s" % (d, " < ".join(APP_ORDER))
            if s == "app" or folder in APP_LEAVES and s[4:] not in APP_LEAVES:
                return None
            if s[4:] in APP_LEAVES:
                return "%s is a leaf and uses nothing of app/" % s
            if APP_ORDER.index(folder) > APP_ORDER.index(s[4:]):
                return "%s is above %s (%s)" % (d, s, " < ".join(APP_ORDER))
            return None
        if d_top == "widgets" or d == "libvask/include" or sdk:
            return None
        if d_top == "platform":
            return "app/ reaches platform/ only through tutk_api.h and ppcs_api.h"
        if d_top == "libvask":
            return "app/ uses only libvask's public header (libvask/include)"
        return "app/ uses nothing of %s/" % d_top

    if s_top == "widgets":
        return "widgets/ uses nothing outside itself"
    if s_top == "libvask":
        if d_top == "libvask" or sdk:
            return None
        if d_top == "platform":
            return "libvask/ reaches platform/ only through tutk_api.h and ppcs_api.h"
        return "libvask/ uses nothing of %s/" % d_top
    if s_top == "platform":
        if d_top == "platform":
            return None
        return "the stand-ins (platform/) use nothing of %s/" % d_top
    if s_top == "sim":
        if d_top in ("sim", "platform") or d == "libvask/include":
            return None
        if d_top == "libvask":
            return "sim/ uses only libvask's public header (libvask/include)"
        return "sim/ uses nothing of %s/" % d_top
    return "%s is not a checked part of the tree" % s
