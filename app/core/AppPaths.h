#pragma once
// Absolute paths of the program folder and of the per-user data folder.

#include <QString>

QString appName();              // the application name, cached at first use
QString appDirPath();           // the folder of the program
QString appDataDir();           // the per-user data folder of the program
QString appDataSubDir(const QString &name);
QString configDir();            // appDataDir + "/Config"
// The folder the program writes its own folders into (the clip cache, crash dumps): the
// program folder while the user may write it (a portable copy), else the per-user data
// folder, made if needed and readable by the user alone.
QString appWritableDir();
// Whether the user may create and remove entries in the folder.
bool isWritableFolder(const QString &path);
// Makes the path readable by the user alone (0700 for a folder, 0600 for a file) when it
// is the user's; false when that did not happen.
bool makePrivate(const QString &path);
QString appInfoFilePath();      // the per-user settings file
QString legacyConfigDir();      // the settings folder of older versions, beside the program
QString legacyAppInfoFilePath();
