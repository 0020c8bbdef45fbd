#pragma once
// The end of a test process: its exit code, without the static destructors of the
// libraries. Qt's audio-server plugin tears its server connection down in one of them
// without taking the connection's lock while the connection's own thread still runs,
// and now and then aborts a process whose tests all passed ("Assertion '!e->dead'
// failed"). Leaks are still looked for in an address-checked build.
//
// KVO_TEST_MAIN and KVO_GUILESS_TEST_MAIN are QTEST_MAIN and QTEST_GUILESS_MAIN with
// that end, for tests whose code may reach an audio output.

#include <QtTest>

#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

[[noreturn]] inline void endTestProcess(int rc)
{
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    _exit(rc);
}

// Before: a statement run ahead of the application, whose objects live as long as it.
#define KVO_TEST_MAIN_WITH(Before, Application, TestObject)                                                \
    int main(int argc, char **argv)                                                                        \
    {                                                                                                      \
        int rc = 0;                                                                                        \
        {                                                                                                  \
            Before;                                                                                        \
            Application app(argc, argv);                                                                   \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                                       \
            TestObject tc;                                                                                 \
            QTEST_SET_MAIN_SOURCE_PATH                                                                     \
            rc = QTest::qExec(&tc, argc, argv);                                                            \
        }                                                                                                  \
        endTestProcess(rc);                                                                                \
    }

// The application class QTEST_MAIN would pick for the libraries the test links.
#if defined(QT_WIDGETS_LIB)
#define KVO_TEST_MAIN(TestObject) KVO_TEST_MAIN_WITH(, QApplication, TestObject)
#elif defined(QT_GUI_LIB)
#define KVO_TEST_MAIN(TestObject) KVO_TEST_MAIN_WITH(, QGuiApplication, TestObject)
#else
#define KVO_TEST_MAIN(TestObject) KVO_TEST_MAIN_WITH(, QCoreApplication, TestObject)
#endif
#define KVO_GUILESS_TEST_MAIN(TestObject) KVO_TEST_MAIN_WITH(, QCoreApplication, TestObject)
