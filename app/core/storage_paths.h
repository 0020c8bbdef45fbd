#pragma once
// Names and places of saved media and of the program's own folders: screenshot and
// recording paths in the storage folder, folders below the program folder, creating
// and removing folder trees, and durations as "hh:mm:ss". No state of their own.

#include <QString>
#include <QStringList>

// The configured storage folder (empty = the desktop); kept with the rest of the
// global configuration.
QString fileStorageDir();

// "<name> yyyy.MM.dd HH.mm.ss.zzz.png" in the storage folder. Characters that cannot
// stand in a file name become "_", and a long name is shortened so the file name
// stays within the file system's limit: the result is always a file directly inside
// the folder. Nothing is created.
QString makeSnapshotFilePath(const QString &name);
// The same with the given extension (without the full stop).
QString makeMediaFilePath(const QString &name, const QString &extension);

// The same with the storage folder given: an empty, relative or missing folder means
// the desktop (or the home folder when there is no desktop folder).
QString makeSnapshotFilePath(const QString &name, const QString &storageDir);
QString makeMediaFilePath(const QString &name, const QString &extension, const QString &storageDir);

// The folder that media without a usable storage folder go to.
QString mediaFolder(const QString &storageDir);

// Creates program folder/names[0]/names[1]/... level by level and returns that path,
// or the empty text when a level cannot be made. When the user cannot write the program
// folder (an installed program), the levels go below the user's data folder instead
// (appWritableDir). A name that is empty, "." or ".."
// or holds "/" is refused (empty result), so the path stays below the program folder.
QString makeAppSubDir(const QStringList &names);

// The crash-dump folder "CrashDump" (absolute), readable by the user alone: beside the
// program while the user may write the program folder, else (or when it cannot be made
// there) in the user's data folder. Empty when neither can be made.
QString makeCrashDumpDir();

// Creates the folder with all missing parents and returns the path. An empty or
// relative path is refused with a warning and gives the empty text; a folder that
// cannot be created is logged and its path returned (it does not exist).
QString makePath(const QString &path);

// Removes the folder and everything below it. Links are removed, never followed, so
// nothing outside the folder is touched (a path that is itself a link loses only the
// link). Each entry is tried once: what cannot be removed is logged and stays. An
// empty or relative path, or the root folder, is refused. True when all is gone.
bool removeDirRecursively(const QString &path);

// "hh:mm:ss"; 0 and less give "00:00:00", 100 hours and more "99:59:59".
QString formatDuration(int seconds);

// "0n" for 0..9, otherwise the decimal text.
QString twoDigits(int n);
