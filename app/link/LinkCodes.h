#pragma once
// The codes a camera's play ends with, as they travel from the link to the tile (through
// the client's failure handling and its `failed` signal). The values are the ones logged
// and the ones the transports report; only the names are the program's own.

namespace linkcode {

enum : int {
    kConnectFailed = 3,      // no session: the connect failed or timed out; ends as a stop
    kTooManyViewers = 5,     // the camera serves no further session
    kCameraOffline = 1000,   // the camera went offline
    kCameraUnreachable = 1001, // the camera cannot be reached; offline as well
    kUnsupportedStream = 1002, // a stream this program cannot use (no key to read it)
    kAsleep = -64,           // the camera sleeps: the tile offers to wake it
    kOfflineByApi = -90,     // the transport reports the camera offline
    kNoMemory = -20003,      // a frame could not be held
    kSessionDropped = -20010, // a running session ended from the far side
};

} // namespace linkcode
