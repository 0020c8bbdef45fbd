// Allocation helpers: zero-filled blocks, NULL on failure without touching memory.
#ifndef VASK_MEM_H
#define VASK_MEM_H

#include <stddef.h>

void* vask_malloc(size_t size);
void* vask_calloc(size_t count, size_t size);
char* vask_strdup(const char* text);
void vask_free(void* p);

#endif
