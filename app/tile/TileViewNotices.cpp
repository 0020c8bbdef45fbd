// The tile view's notices: the short toast and the screenshot's notice with its
// picture and folder.

#include "tile/VuCameraWidgetUI.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "PhotoSnapshot.h"
#include "core/Startup.h"
#include "core/storage_paths.h"
#include "core/Utility.h"
#include "tile/TileViewParts.h"

using namespace tileview;

// Shows the text over whatever the tile holds: raise() lifts the label above its sibling widgets.
void VuCameraWidgetUI::showToast(const QString &text)
{
    m_toastLabel->setText(text);
    m_toastLabel->show();
    m_toastLabel->raise();
    // Starting a running timer begins its interval again, so a second toast gets its full time
    // rather than what the first had left.
    m_toastTimer->start();
}

void VuCameraWidgetUI::showPtzTip()
{
    showToast(tr("ptzTip"));
}

void VuCameraWidgetUI::hideToast()
{
    m_toastTimer->stop();
    m_toastLabel->clear();
    m_toastLabel->hide();
}

// A failed save passes an empty path on, so the notice gets no folder.
void VuCameraWidgetUI::showSnapshot(const QPixmap &picture, bool saved, const QString &path)
{
    showSnapshot(picture, saved ? tr("QLabelSavedTo") : tr("QLabelSavedToFail"), saved ? path : QString());
}

void VuCameraWidgetUI::showSnapshot(const QPixmap &picture, const QString &caption, const QString &path)
{
    // The toast waits in a loop of its own; this view may be gone when it returns.
    auto *toast = new PhotoSnapshot(picture, QStringLiteral("%1").arg(caption), mainWindow, m_tile);
    // The folder is the path without its file name: /a/b/shot.png gives /a/b.
    if (!path.isEmpty())
        toast->setFolder(QFileInfo(path).absolutePath());
    toast->show();
}

void VuCameraWidgetUI::slotQPushButtonScreenshotClicked()
{
    if (refusedWhileBuffering())
        return;
    const QString path = makeSnapshotFilePath(m_nameLabel->text());
    // Nothing is saved or shown on this branch; the path goes out with the signal, and
    // onGetCurrentVideoFrame2Finish shows the notice.
    if (m_glPath) {
        emit signalGetCurrentVideoFrame2(path);
        return;
    }
    // A cheap shared copy: the notice keeps this frame even if m_lastFrame is replaced while it
    // shows.
    const QPixmap picture = m_lastFrame;
    if (picture.isNull()) {
        qCritical("pixmap is null");
        showSnapshot(picture, false);
        return;
    }
    bool saved = false;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        saved = picture.save(&file, "PNG");
        file.close();
    } else {
        qWarning("screenshot %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
    }
    // A save that fails midway can leave a partial file; it is removed after the close above.
    if (!saved)
        QFile::remove(path);
    showSnapshot(picture, saved && fileWritten(path), path);
}

void VuCameraWidgetUI::onGetCurrentVideoFrame2Finish(bool isDecode, const QString &path, const QPixmap &bmp)
{
    qInfo("Get Current Video Frame Finish %d %s", int(isDecode), qUtf8Printable(path));
    QPixmap picture;
    // The picture is read back from the file, with bmp used only when that fails.
    const QImage image(path, "png");
    if (image.isNull()) {
        qCritical("img is null load from bmp %s", qUtf8Printable(path));
        picture = bmp;
    } else {
        qInfo("img is not null load from img %s", qUtf8Printable(path));
        picture = QPixmap::fromImage(image);
    }
    // Scaling keeps the proportions: 1920x1080 in a 640x480 tile becomes 640x360.
    if (picture.isNull())
        qCritical("pixmap is null %s", qUtf8Printable(path));
    else
        picture = picture.scaled(m_tile->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    showSnapshot(picture, isDecode && fileWritten(path), path);
}
