// The deployment file, read by the program and by the sign-in program, which keeps a
// reader of its own under the same rules: both must agree on the account service.
#include "fuzz_common.h"

#include "core/Deployment.h"
#include "LoginDeployment.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>


namespace {

bool isLoopback(const QString &host)
{
    const QHostAddress a(host);
    return a.isNull() ? host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 : a.isLoopback();
}

void checkEndpoint(const CloudEndpoint &e)
{
    FUZZ_CHECK(e.scheme == QLatin1String("https") || e.scheme == QLatin1String("http"));
    FUZZ_CHECK(!e.host.isEmpty() && e.host.size() <= 253);
    FUZZ_CHECK(e.port == -1 || (e.port > 0 && e.port <= 65535));
    FUZZ_CHECK(e.scheme == QLatin1String("https") || isLoopback(e.host));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quietQt();
    if (size > (64u << 10))
        return 0;
    static const QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kvo-fuzz-deployment-XXXXXX"));
    if (!dir.isValid())
        abort();
    const QString folder = dir.path();
    // A new name for every input and reader: Qt keeps the ini files it read, keyed by
    // path, and only the first reader of a file learns that it is malformed.
    static quint64 serial = 0;
    const auto write = [&] {
        const QString path = folder + QStringLiteral("/deployment-%1.ini").arg(++serial);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            abort();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
        return path;
    };
    const QString path = write(), loginPath = write();
    const Deployment d = Deployment::fromFile(path);
    const LoginDeployment login = LoginDeployment::fromFile(loginPath);
    QFile::remove(path);
    QFile::remove(loginPath);

    for (CloudService s : {CloudService::Api, CloudService::Business, CloudService::Processor,
                           CloudService::Account, CloudService::FileStorage, CloudService::Statistics})
        checkEndpoint(d.endpoint(s));
    if (!d.cookieDomain.isEmpty())
        FUZZ_CHECK(!d.cookieDomain.contains(QLatin1Char('/')) && !d.cookieDomain.contains(QLatin1Char(';')));
    FUZZ_CHECK(endpointBaseUrl(d.account) == login.accountBaseUrl);
    FUZZ_CHECK(d.caCertificateFile == login.caCertificateFile);
    return 0;
}
