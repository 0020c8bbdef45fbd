#pragma once
// GUI tests that move the real pointer run on an X server of their own.

#include "TestMain.h"

#include <QApplication>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The pointer, keyboard focus and pop-up menus are one per X server: under a parallel
// test run on one shared display, tests that use them would take them from each other.
// Each such test therefore starts an X server of its own (Xvfb picks a free display
// and reports it).
class PrivateDisplay
{
public:
    // screen: Xvfb's "WxHxD" of the one screen.
    explicit PrivateDisplay(const char *screen = "1920x1080x24")
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // The server goes with the test, however the test ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (m_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            setenv("DISPLAY", (":" + number).c_str(), 1);
        else
            std::fprintf(stderr, "no private X server; using DISPLAY as it is\n");
    }
    ~PrivateDisplay()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

#define KVO_GUI_TEST_MAIN(TestObject) KVO_TEST_MAIN_WITH(PrivateDisplay display, QApplication, TestObject)
// The same on a screen of the given size ("WxHxD").
#define KVO_GUI_TEST_MAIN_SCREEN(TestObject, Screen)                                                      \
    KVO_TEST_MAIN_WITH(PrivateDisplay display(Screen), QApplication, TestObject)
