#pragma once
// The two switches of "setting.ini". The program folder's file holds the defaults; a
// "setting.ini" in the user's working folder is read before it, so a user whose program
// folder cannot be written (an installed package) still keeps a switch of their own.

#include <QString>

// The user's file (in the working folder) when it holds the key, else the program
// folder's, else the default.
QString settingIniValue(const QString &key, const QString &defaultValue);

// Writes the key where it will be read: the program folder's file while that folder can
// be written and the user's file does not hold the key, else the user's file. True only
// when the value was written and reads back; a failure has been logged.
bool setSettingIniValue(const QString &key, const QString &value);

// The two files, for tests and the log.
QString programSettingIniPath();
QString userSettingIniPath();
