#pragma once
// The update check: which version runs, which newer one the cloud offers, how the
// offer is to be presented and where its installer lies. The last answer is kept in
// the per-user settings (section "updater"); the manifest on the file storage is asked
// for again at most once per "update_days" days. checkVersion loads the stored answer
// at once; a fetch it starts only refreshes the stored answer for the next start.

#include <QObject>
#include <QString>
#include <QVersionNumber>

class QNetworkReply;

// 0, 1 or 2; 2 asks the shell to prompt for the update.
using PromptPolicy = int;

class VersionUpdater : public QObject
{
    Q_OBJECT
public:
    // How long the manifest fetch may take, and the largest manifest read.
    static constexpr int kTimeoutMs = 10000;
    static constexpr qint64 kMaxManifestBytes = 1024 * 1024;

    explicit VersionUpdater(QObject *parent = nullptr);

    // Tests shorten the fetch's time limit; 0 or less restores kTimeoutMs.
    void setTimeoutMs(int milliseconds) { m_timeoutMs = milliseconds > 0 ? milliseconds : kTimeoutMs; }

    // Loads the stored state; starts the manifest fetch when a check is due.
    void checkVersion();

    QVersionNumber currentVersion() const { return m_currentVersion; }
    QVersionNumber latestVersion() const { return m_latestVersion; }
    PromptPolicy promptPolicy() const { return m_promptPolicy; }
    QString downloadUrl() const { return m_downloadUrl; }

    // True when the last checkVersion started a fetch.
    bool checkStarted() const { return m_checkStarted; }

signals:
    void onNetVersionGot(QVersionNumber version, PromptPolicy policy);

private:
    void requestVersion();
    void onCheckVersionFinished();

    QVersionNumber m_currentVersion;
    QVersionNumber m_latestVersion;
    QString m_downloadUrl;
    PromptPolicy m_promptPolicy = 1;
    bool m_checkStarted = false;
    int m_timeoutMs = kTimeoutMs;
};
