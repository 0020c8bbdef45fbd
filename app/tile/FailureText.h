#pragma once
// What a failed play's code means to the user: words first, the code after them for
// support. Every place on the tile that shows a failure (the failure overlay, the
// waiting replay, a replay's attempt) asks here, whichever road the camera is on: the
// cloud's result codes, the session library's and the TUTK transport's. GUI thread
// (the words are translated when asked for).

#include <QCoreApplication>
#include <QString>

class FailureText
{
    Q_DECLARE_TR_FUNCTIONS(FailureText)
public:
    enum Kind {
        Unknown,
        CloudNoAnswer,     // the device pass request failed on the way or at the cloud
        CloudBadAnswer,    // the cloud answered with something unusable
        AccessRefused,     // the cloud or the camera refused this account (or its PIN)
        CameraUnreachable, // no session could be opened to the camera
        CameraNoAnswer,    // a session opened, the camera did not answer on it
        CameraBusy,        // the camera serves no further viewer
        CameraAsleep,
        ConnectionLost,    // a running session ended
        StreamUnsupported, // a stream this program cannot read
        OutOfMemory,       // this computer could not hold the video
    };

    static Kind kindOf(int code);
    // The translated words of a kind, without the code.
    static QString words(Kind kind);
    // The words and, after them, the code: "The camera could not be reached (code 3)".
    static QString text(int code);
};
