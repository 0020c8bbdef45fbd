#pragma once
// How the allocator treats big blocks. Each playing camera makes and frees picture-sized
// blocks on several threads (1920x1080 RGB pictures of 6 MB, plane buffers of 5.5 MB).
// With glibc's default, the first such mapping freed raises the mmap threshold to its
// size; from then on these blocks come from the per-thread heaps and stay there, free but
// resident, once given back. A fixed threshold keeps each of them a mapping of its own,
// returned to the system when freed.

#include <cstddef>

// Blocks of this size and above are mappings of their own.
constexpr std::size_t kBigBlockBytes = 4 * 1024 * 1024;

// Once at start-up, before the camera threads exist. False when the allocator has no
// such setting or refused it.
bool applyMemoryPolicy();
