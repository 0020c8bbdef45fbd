#pragma once
// Where the account service lives, read from the program's deployment file.
//
// The sign-in program sits beside "KVO Camera" and reads the same "deployment.ini" (or
// the file KVO_DEPLOYMENT_FILE names), but only what it needs: the [account] section
// (host, scheme, port) and [cloud] ca_file. The rules are the program's: scheme "https"
// by default, "http" for a loopback host only, a bad value logged and the loopback
// default (http://127.0.0.1:18083) kept. It has its own reader so that the stand-ins
// stay independent of the program's libraries.

#include <QString>
#include <QStringList>

struct LoginDeployment
{
    QString accountBaseUrl;    // "scheme://host[:port]"
    QString caCertificateFile; // absolute path, empty when none
    QStringList problems;      // what the file got wrong (each also logged)

    // Reads a deployment file; an absent or unreadable file gives the loopback default.
    static LoginDeployment fromFile(const QString &path);
};

// "deployment.ini" in the program folder, or the file KVO_DEPLOYMENT_FILE names.
QString loginDeploymentFilePath();

// The deployment of this process, read once at first use.
const LoginDeployment &loginDeployment();

// Adds the deployment's extra CA certificate to the default TLS configuration; true when
// there is none or it was added, false (and a log line) when the file holds none.
bool installLoginCaCertificates();
