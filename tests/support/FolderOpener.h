#pragma once
// Stands in for the desktop's file manager: the folders the program asked to open.
// A test that uses it lists this header among its sources, so that it is run through moc.
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

class FolderOpener : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
    FolderOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FolderOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
public slots:
    void open(const QUrl &url) { opened << url; }
};
