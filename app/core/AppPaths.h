#pragma once
// Absolute paths of the program folder and of the per-user data folder.

#include <QString>

QString appName();              // the application name, cached at first use
QString appDirPath();           // the folder of the program
QString appDataDir();           // the per-user data folder of the program
QString appDataSubDir(const QString &name);
QString configDir();            // appDataDir + "/Config"
QString appInfoFilePath();      // the per-user settings file
QString legacyConfigDir();      // the settings folder of older versions, beside the program
QString legacyAppInfoFilePath();
