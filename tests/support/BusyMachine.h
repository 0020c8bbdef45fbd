#pragma once
// A computer busy with other work (builds, many tiles) while a test uses the program:
// child processes that spin at the test's own priority, a given number per core. Each
// ends by itself after its time limit and with the test, however the test ends.
#include <QList>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class BusyMachine
{
public:
    ~BusyMachine() { stop(); }

    // perCore loops on every core, each for at most limitSeconds.
    void start(double perCore, unsigned limitSeconds)
    {
        stop();
        const int cores = int(std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1);
        const int loops = qMax(1, int(perCore * cores + 0.5));
        for (int i = 0; i < loops; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                alarm(limitSeconds);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids << pid;
        }
    }

    void stop()
    {
        for (pid_t pid : qAsConst(m_pids))
            kill(pid, SIGKILL);
        for (pid_t pid : qAsConst(m_pids))
            waitpid(pid, nullptr, 0);
        m_pids.clear();
    }

private:
    QList<pid_t> m_pids;
};
