// Byte ring of whole media frames for the CS2 sender: the application's send threads put
// frames in, the sender takes them out in order. Each held frame is its 32-byte header
// followed by its payload, both wrapping at the end of the storage.
#ifndef VASK_RING_BUF_H
#define VASK_RING_BUF_H

#include "list.h"
#include "vask.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct frame_len_t {
    struct list_head node;
    int len;  // payload bytes of one held frame
};

struct ring_buf_s {
    int size = 0;
    int data_len = 0;
    uint8_t* data_buf = nullptr;
    uint8_t* data_head = nullptr;  // read position
    uint8_t* data_end = nullptr;   // write position
    struct list_head frame_list;   // held frames, oldest first
    struct list_head free_list;    // spare nodes
    std::atomic<int> frame_count{0};
    std::mutex lock;
};
typedef struct ring_buf_s ring_buf_t;

ring_buf_t* ring_buf_new(int size);
void ring_buf_free(ring_buf_t* rbt);
void ring_buf_reset(ring_buf_t* rbt);
int ring_buf_put_frame(ring_buf_t* rbt, const vask_frame_header_t* header, const void* payload);
// Takes the oldest frame: its header, and its payload into payload_buffer (room for the
// ring's largest frame, at most size - 32 bytes).
int ring_buf_get_frame(ring_buf_t* rbt, vask_frame_header_t* header, void* payload_buffer);
int ring_buf_data_len(ring_buf_t* rbt);
int ring_buf_free_len(ring_buf_t* rbt);
int ring_buf_frame_count(ring_buf_t* rbt);

#endif
