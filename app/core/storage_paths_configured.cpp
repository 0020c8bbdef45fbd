#include "core/storage_paths.h"

// The forms the program calls, bound to the configured storage folder. Kept apart so
// that code using only the explicit forms does not need the configuration.

QString makeSnapshotFilePath(const QString &name)
{
    return makeSnapshotFilePath(name, fileStorageDir());
}

QString makeMediaFilePath(const QString &name, const QString &extension)
{
    return makeMediaFilePath(name, extension, fileStorageDir());
}
