#pragma once
// The seeded account of the stand-in cloud, changeable while it runs.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <mutex>

namespace standin {

class AccountStore {
public:
    // Reads the fixture; false with a message when it is not a JSON object.
    bool load(const QString &path, QString *error);
    void replace(const QJsonObject &doc);

    QJsonObject snapshot() const;
    QJsonObject user() const;
    // Runs `change` on the document under the lock.
    void update(const std::function<void(QJsonObject &)> &change);

    // Camera helpers used by the admin interface; false when the did is unknown
    // (or already present, for add) or a named room does not exist. An empty room
    // leaves the camera in no room.
    bool addCamera(const QJsonObject &camera, const QString &roomId);
    bool removeCamera(const QString &did);
    bool moveCamera(const QString &did, const QString &roomId);
    bool updateCamera(const QString &did, const QJsonObject &fields);

    // Folder of the fixture, for files it names (icons, clips).
    QString fixtureDir() const;

private:
    mutable std::mutex mutex_;
    QJsonObject doc_;
    QString dir_;
};

} // namespace standin
