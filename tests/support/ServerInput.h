#pragma once
// Input made by the X server itself (its XTEST extension), as a person's mouse and
// keyboard make it: the server moves the real pointer, picks the window on top at that
// point, sends enter and leave, and gives keys to the window that has the keyboard. A
// window that lies under another never sees the click meant for it. Xlib and its
// XTEST library (libXtst, installed with xdotool) are loaded when first used, so their
// macros never meet Qt's names.
#include <QPoint>

#include <dlfcn.h>

namespace serverinput {

// X keysyms of the keys the tests press.
constexpr unsigned long kEscape = 0xff1b;
constexpr unsigned long kReturn = 0xff0d;
constexpr unsigned long kTab = 0xff09;
constexpr unsigned long kSpace = 0x0020;
constexpr unsigned long kLeft = 0xff51;
constexpr unsigned long kUp = 0xff52;
constexpr unsigned long kRight = 0xff53;
constexpr unsigned long kDown = 0xff54;

struct Server
{
    using Display = void;
    using Open = Display *(*)(const char *);
    using Sync = int (*)(Display *, int);
    using KeyCode = unsigned char (*)(Display *, unsigned long);
    using Motion = int (*)(Display *, int, int, int, unsigned long);
    using Button = int (*)(Display *, unsigned int, int, unsigned long);
    using Key = int (*)(Display *, unsigned int, int, unsigned long);

    Display *display = nullptr;
    Sync sync = nullptr;
    KeyCode keyCode = nullptr;
    Motion motion = nullptr;
    Button button = nullptr;
    Key key = nullptr;

    Server()
    {
        void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void *xtest = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11 || !xtest)
            return;
        sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
        keyCode = reinterpret_cast<KeyCode>(dlsym(x11, "XKeysymToKeycode"));
        motion = reinterpret_cast<Motion>(dlsym(xtest, "XTestFakeMotionEvent"));
        button = reinterpret_cast<Button>(dlsym(xtest, "XTestFakeButtonEvent"));
        key = reinterpret_cast<Key>(dlsym(xtest, "XTestFakeKeyEvent"));
        if (auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay")))
            display = open(nullptr);
    }
    bool ok() const { return display && sync && keyCode && motion && button && key; }
};

inline Server &server()
{
    static Server s;
    return s;
}

// The pointer to the global point (done once the server has it).
inline bool moveTo(const QPoint &global)
{
    Server &s = server();
    if (!s.ok())
        return false;
    s.motion(s.display, -1, global.x(), global.y(), 0);
    s.sync(s.display, 0);
    return true;
}

// A press and release of the left button where the pointer is.
inline bool click()
{
    Server &s = server();
    if (!s.ok())
        return false;
    s.button(s.display, 1, 1, 0);
    s.button(s.display, 1, 0, 0);
    s.sync(s.display, 0);
    return true;
}

// A press and release of the key (an X keysym such as kEscape).
inline bool key(unsigned long symbol)
{
    Server &s = server();
    if (!s.ok())
        return false;
    const unsigned int code = s.keyCode(s.display, symbol);
    if (!code)
        return false;
    s.key(s.display, code, 1, 0);
    s.key(s.display, code, 0, 0);
    s.sync(s.display, 0);
    return true;
}

} // namespace serverinput
