#pragma once
// Shared pieces of the event-history player tests: a dialog that records what it queues
// for the decoder, opened on a camera and loaded, clips and events in the stand-in's
// account, and screenshots; log lines go through the shared LogCapture.
#include "history/HouseKeepingWidget.h"
#include "history/LoadingDialog.h"

#include "StandinHarness.h"
#include "../core/LogCapture.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QListWidget>
#include <QScreen>
#include <QtTest>

#include <memory>
#include <optional>

namespace historytest {

inline void saveScreen(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("KVO_SCREENS_DIR", QDir::currentPath());
    QDir().mkpath(dir);
    QVERIFY(w->grab().save(dir + "/" + name));
}

inline qint64 ms(const QDate &day, int h, int m, int s)
{
    return QDateTime(day, QTime(h, m, s)).toMSecsSinceEpoch();
}

// A clip id no earlier run has cached.
inline QString freshClipId(const QString &tag)
{
    static int n = 0;
    return QStringLiteral("%1-%2-%3").arg(tag).arg(QCoreApplication::applicationPid()).arg(++n);
}

// The dialog with a record of every segment it hands to the decoder.
class RecordingDialog : public HouseKeepingWidget
{
public:
    using HouseKeepingWidget::HouseKeepingWidget;
    struct Queued {
        int index;          // the segment number of the file, from 1
        double startOffset;
        bool last;
    };
    QList<Queued> queued;
    std::function<void()> onQueued;

    QList<int> queuedIndexes() const
    {
        QList<int> out;
        for (const Queued &q : queued)
            out << q.index;
        return out;
    }

protected:
    void queueSegment(const ClipSegment &segment) override
    {
        const QString base = QFileInfo(segment.localPath).completeBaseName();
        queued.append({base.section(QLatin1Char('_'), -1).toInt(), segment.startOffset, segment.last});
        HouseKeepingWidget::queueSegment(segment);
        if (onQueued)
            onQueued();
    }
};

class ClipFixture
{
public:
    explicit ClipFixture(StandinHarness &cloud)
        : cloud_(cloud)
    {
    }
    void addClip(const QString &fileId, int segments, int seconds)
    {
        cloud_.server().account().update([&](QJsonObject &doc) {
            QJsonArray clips = doc.value("clips").toArray();
            clips.append(QJsonObject{{"fileId", fileId},
                                     {"segments", segments},
                                     {"segmentSeconds", seconds},
                                     {"key", "5a1f0c9e2b7d4e6f8a9b0c1d2e3f4a5b"},
                                     {"iv", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"},
                                     {"crlf", false}});
            doc.insert("clips", clips);
        });
    }
    static QJsonObject event(const QString &did, qint64 createMs, const QString &fileId, int offset,
                             int startDuration, bool cut, const QString &img)
    {
        return QJsonObject{{"did", did},         {"time", double(createMs / 1000)},
                           {"type", "PeopleMotion"}, {"fileId", fileId},
                           {"imgStoreId", img},   {"duration", 8},
                           {"offset", offset},    {"startDuration", startDuration},
                           {"cut", cut}};
    }
    void setEvents(const QJsonArray &events)
    {
        cloud_.server().account().update([&](QJsonObject &doc) { doc.insert("events", events); });
    }
    // Segment fetches of a clip by segment number.
    int segmentRequests(const QString &fileId, int n) const
    {
        return cloud_.requests(QStringLiteral("/segment/%1/%2.ts").arg(fileId).arg(n)).size();
    }
    int allSegmentRequests(const QString &fileId, int segments) const
    {
        int total = 0;
        for (int n = 1; n <= segments; ++n)
            total += segmentRequests(fileId, n);
        return total;
    }
    int playlistRequests() const { return cloud_.requests("/common/app/m3u8").size(); }

private:
    StandinHarness &cloud_;
};

inline bool thumbnailsLoaded(const HouseKeepingWidget *dialog)
{
    if (dialog->listedEvents().isEmpty())
        return false;
    for (const ListedEvent &e : dialog->listedEvents())
        if (e.thumbnailData.isEmpty())
            return false;
    return true;
}

inline bool idle(const HouseKeepingWidget *dialog)
{
    return dialog->chosenDay().isValid() && !dialog->listRequestInFlight() && dialog->loadingDialog()
        && !dialog->loadingDialog()->isVisible();
}

// The dialog on the garden camera `did`, shown with its top left at `topLeft` (centred on
// the screen without one), and its day's list with every thumbnail in within `loadMs`.
inline void openGardenDialog(std::unique_ptr<RecordingDialog> &dialog, const QString &did, int loadMs,
                             std::optional<QPoint> topLeft = std::nullopt)
{
    HouseKeepingDeviceInfo info;
    info.did = did;
    info.name = "Garden";
    info.model = "vantrel.camera.v2";
    dialog.reset(new RecordingDialog(nullptr, info));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    dialog->move(topLeft ? *topLeft
                         : screen.center() - QPoint(dialog->minimumWidth() / 2, dialog->minimumHeight() / 2));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTRY_VERIFY_WITH_TIMEOUT(idle(dialog.get()) && thumbnailsLoaded(dialog.get()), loadMs);
}

inline void clickRow(HouseKeepingWidget *dialog, int row)
{
    auto *list = dialog->findChild<QListWidget *>("m_lwEvent_");
    QVERIFY(list && list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

} // namespace historytest
