#pragma once
// Hands memory that has been freed back to the system. glibc keeps freed blocks in
// its arenas (one per busy thread, up to 8 per core) for later use; after a camera's
// session ends most of what its threads decoded and queued sits there, and play/stop
// rounds of many cameras grow the process this way. Call after a large release, from
// any thread; calls that come while one runs are covered by one more round of it.
void handBackFreedMemory();
