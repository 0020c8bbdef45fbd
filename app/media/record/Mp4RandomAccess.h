#pragma once
// The random-access index ('mfra') at the end of a fragmented mp4 file, made from the
// fragments themselves: a fragment is listed for a track only when its first sample of
// that track is a sync sample. The muxer's own index lists every fragment, also those
// cut mid-GOP by the fragment duration, and players seek there onto pictures they cannot
// decode.

#include <string>

// Appends the index to a closed file written without one. False (and the file as it
// was) when the file cannot be read or written.
bool kvoAppendRandomAccessIndex(const std::string &path);
