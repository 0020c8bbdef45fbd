#pragma once
// Where the partner cloud lives for this installation.
//
// The cloud's host names, the cookie domain and an optional extra CA certificate come
// from one ini file beside the program, "deployment.ini" (the environment variable
// KVO_DEPLOYMENT_FILE names another file, which the tests use). Without the file the
// program talks to the project's loopback stand-ins over plain HTTP:
//
//   service        default address
//   api            http://127.0.0.1:18080
//   business       http://127.0.0.1:18081
//   processor      http://127.0.0.1:18082
//   account        http://127.0.0.1:18083
//   filestorage    http://127.0.0.1:18084
//   statistics     http://127.0.0.1:18085
//   cookie domain  127.0.0.1
//
// File format (Qt ini; ';' starts a comment):
//
//   [cloud]
//   cookie_domain=example.com        ; domain of the "userId"/"serviceToken" cookies
//   ca_file=extra-ca.pem             ; PEM or DER; relative to the file's folder
//
//   [api]                            ; one section per service: api, business,
//   host=api.example.com             ; processor, account, filestorage, statistics
//   scheme=https                     ; "https" (default), or "http" for a loopback
//                                    ; host only (127.0.0.0/8, ::1, localhost)
//   port=8443                        ; optional; default of the scheme
//
// A section that is absent keeps the loopback default of its service; a section with
// a bad host, scheme or port is reported in the log and keeps the default as well.

#include <QString>
#include <QStringList>

enum class CloudService { Api, Business, Processor, Account, FileStorage, Statistics };

struct CloudEndpoint
{
    QString scheme; // "https" or "http"
    QString host;   // host name or IP address literal
    int port = -1;  // -1: the scheme's default port
};

struct Deployment
{
    CloudEndpoint api;
    CloudEndpoint business;
    CloudEndpoint processor;
    CloudEndpoint account;
    CloudEndpoint fileStorage;
    CloudEndpoint statistics;
    QString cookieDomain;
    QString caCertificateFile; // absolute path, empty when none
    QString sourceFile;        // the file that was read, empty for the built-in defaults
    QStringList problems;      // what the file got wrong (each also logged)

    const CloudEndpoint &endpoint(CloudService service) const;

    // The project's loopback stand-ins.
    static Deployment loopbackDefaults();
    // Reads a deployment file; an absent or unreadable file gives the defaults.
    static Deployment fromFile(const QString &path);
};

// "deployment.ini" in the program folder, or the file KVO_DEPLOYMENT_FILE names.
QString deploymentFilePath();

// The deployment of this process, read once at first use (any thread).
const Deployment &deployment();

// "scheme://[region.]host[:port]". The region becomes a host label only for host
// names: an IP address literal cannot carry one and is used as it is.
QString endpointBaseUrl(const CloudEndpoint &endpoint, const QString &region = QString());

// Region-independent base addresses.
QString accountServiceBaseUrl();
QString fileStorageBaseUrl();
QString statisticsBaseUrl();
QString cloudCookieDomain();

// Adds the deployment's extra CA certificate to the process-wide default TLS
// configuration, so every HTTPS request trusts it. True when there is none to add or
// it was added; false (and a log line) when the file gives no certificate.
bool installDeploymentCaCertificates();
