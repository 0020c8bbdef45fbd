#include "tile/FailureText.h"

#include "cloud/CoreApi.h"
#include "cloud/DravoApi.h"
#include "link/LinkCodes.h"

namespace {
// The TUTK transport's code ranges: connection codes (0 to -99), audio/video codes
// (-20000 to -20099) and reliable-data codes (-10000 to -10099).
bool inRange(int code, int high, int low) { return code <= high && code >= low; }
} // namespace

FailureText::Kind FailureText::kindOf(int code)
{
    switch (code) {
    case 0: // a session that ended without a code of its own
    case linkcode::kSessionDropped: return ConnectionLost;
    case CoreApi::NetworkError: return CloudNoAnswer;
    case CoreApi::InvalidReply: return CloudBadAnswer;
    case linkcode::kConnectFailed: return CameraUnreachable;
    case linkcode::kTooManyViewers: return CameraBusy;
    // What the link met: online and offline are the camera list's word, shown by its
    // badge, which may well say online meanwhile (a camera or router restarting).
    case linkcode::kCameraOffline:
    case linkcode::kOfflineByApi:
    case linkcode::kCameraUnreachable: return CameraUnreachable;
    case linkcode::kUnsupportedStream: return StreamUnsupported;
    case linkcode::kAsleep: return CameraAsleep;
    case linkcode::kNoMemory: return OutOfMemory;
    case DravoApi::kPassRefused: return AccessRefused;
    // The TUTK transport's codes that a play can end with.
    case -1:     // no answer from the server, or the camera did not start its video
    case -20007: // no answer to the view login
    case -20008:
    case -20011: // the login or the video timed out
        return CameraNoAnswer;
    case -14:    // the session cannot be used any more
    case -22:    // closed by the camera
    case -23:    // the camera timed out
    case -26:
    case -20015:
    case -20016:
    case -20023:
    case -20024:
    case -20025:
        return ConnectionLost;
    case -18:    // no free session on the camera
    case -33:
    case -20002: // no free channel
    case -20027:
        return CameraBusy;
    case -58: return OutOfMemory;
    case -20020: return StreamUnsupported;
    case -20026: return AccessRefused;
    default: break;
    }
    if (inRange(code, -2, -99))
        return CameraUnreachable;
    if (inRange(code, -20000, -20099) || inRange(code, -10000, -10099))
        return ConnectionLost;
    return Unknown;
}

QString FailureText::words(Kind kind)
{
    switch (kind) {
    case CloudNoAnswer: return tr("The cloud did not answer");
    case CloudBadAnswer: return tr("The cloud's answer could not be used");
    case AccessRefused: return tr("Access to the camera was refused");
    case CameraUnreachable: return tr("The camera could not be reached");
    case CameraNoAnswer: return tr("The camera did not answer");
    case CameraBusy: return tr("The camera is busy: too many viewers");
    case CameraAsleep: return tr("The camera is asleep");
    case ConnectionLost: return tr("The connection to the camera was lost");
    case StreamUnsupported: return tr("This camera's video cannot be played here");
    case OutOfMemory: return tr("This computer ran out of memory for the video");
    case Unknown: break;
    }
    return tr("The camera could not be played");
}

QString FailureText::text(int code)
{
    //: %1 is what happened, %2 the number support asks for
    return tr("%1 (code %2)").arg(words(kindOf(code))).arg(code);
}
