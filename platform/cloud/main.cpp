// kvo-cloud-standin: the stand-in partner cloud as a program.
//
//   kvo-cloud-standin [--fixture FILE] [--cert PEM --key PEM] [--base-port N]
//                     [--bind ADDR] [--ports-file FILE]
//
// Without --cert/--key the hosts speak plain http. With --base-port 0 (the default)
// every host takes a free port; the chosen ports are printed as one JSON line on
// standard output and written to --ports-file. Stops on SIGINT/SIGTERM or a POST
// to the admin port's /admin/shutdown.
#include "standin.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>

static void usage()
{
    std::fprintf(stderr,
                 "usage: kvo-cloud-standin [--fixture FILE] [--cert PEM --key PEM] [--base-port N]\n"
                 "                         [--bind ADDR] [--ports-file FILE]\n");
}

int main(int argc, char **argv)
{
    standin::StandinOptions options;
    options.fixture = QStringLiteral(KVO_STANDIN_FIXTURE_DIR "/account.json");
    QString portsFile;
    for (int n = 1; n < argc; ++n) {
        const bool hasValue = n + 1 < argc;
        auto value = [&] { return QString::fromLocal8Bit(argv[++n]); };
        if (!std::strcmp(argv[n], "--fixture") && hasValue)
            options.fixture = value();
        else if (!std::strcmp(argv[n], "--cert") && hasValue)
            options.certFile = value();
        else if (!std::strcmp(argv[n], "--key") && hasValue)
            options.keyFile = value();
        else if (!std::strcmp(argv[n], "--bind") && hasValue)
            options.bindAddress = value();
        else if (!std::strcmp(argv[n], "--base-port") && hasValue)
            options.basePort = value().toInt();
        else if (!std::strcmp(argv[n], "--ports-file") && hasValue)
            portsFile = value();
        else {
            usage();
            return 2;
        }
    }
    if (options.certFile.isEmpty() != options.keyFile.isEmpty() || options.basePort < 0
        || options.basePort > 65535 - 8) {
        usage();
        return 2;
    }

    // Signals are taken by one thread with sigwait, so they never interrupt a server thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    standin::CloudStandin cloud(options);
    QString error;
    if (!cloud.start(&error)) {
        std::fprintf(stderr, "kvo-cloud-standin: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    const QByteArray ports = QJsonDocument(cloud.portsJson()).toJson(QJsonDocument::Compact);
    if (!portsFile.isEmpty()) {
        QSaveFile f(portsFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(ports + '\n') < 0 || !f.commit()) {
            std::fprintf(stderr, "kvo-cloud-standin: cannot write %s\n", portsFile.toLocal8Bit().constData());
            return 1;
        }
    }
    std::printf("%s\n", ports.constData());
    std::fflush(stdout);

    std::thread([&cloud, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        cloud.requestShutdown();
    }).detach();
    cloud.waitForShutdown();
    cloud.stop();
    return 0;
}
