/*
 * Wraps the C allocator so that a request for zero bytes still allocates one and null means
 * failure; vask_strdup also returns null for null text.
 */
#include "vask_mem.h"

#include <cstdlib>
#include <cstring>

void* vask_malloc(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (p)
        std::memset(p, 0, size);
    return p;
}

void* vask_calloc(size_t count, size_t size) { return std::calloc(count ? count : 1, size ? size : 1); }

char* vask_strdup(const char* text)
{
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p)
        std::memcpy(p, text, n);
    return p;
}

void vask_free(void* p) { std::free(p); }
