// Frame ring of the CS2 sender.
#include "ring_buf.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Stores frames as header and payload bytes in a fixed circular buffer, with a linked list of
// payload lengths beside it. Putting a frame appends bytes at data_end and a node to frame_list;
// getting one takes the oldest node and the matching bytes at data_head. The two must change
// together under the lock, or lengths and bytes would no longer match. Used nodes go to free_list
// for the next put, so the node pool grows to the highest number of frames held at once.
#define FRAME_HEADER_LEN ((int)sizeof(vask_frame_header_t))

ring_buf_t* ring_buf_new(int size)
{
    if (size <= 0)
        return nullptr;
    auto* r = new (std::nothrow) ring_buf_t;
    if (!r)
        return nullptr;
    r->data_buf = static_cast<uint8_t*>(calloc(1, (size_t)size));
    if (!r->data_buf) {
        delete r;
        return nullptr;
    }
    r->size = size;
    r->data_head = r->data_end = r->data_buf;
    // The list heads have no default values in the struct, so they must be made empty here before
    // any other call.
    INIT_LIST_HEAD(&r->frame_list);
    INIT_LIST_HEAD(&r->free_list);
    return r;
}

static void free_nodes(struct list_head* head)
{
    struct list_head *pos, *n;
    list_for_each_safe(pos, n, head)
    {
        list_del(pos);
        free(list_entry(pos, frame_len_t, node));
    }
}

// Takes no lock, so no other thread may still be using the ring. A null ring is accepted.
void ring_buf_free(ring_buf_t* rbt)
{
    if (!rbt)
        return;
    free_nodes(&rbt->frame_list);
    free_nodes(&rbt->free_list);
    free(rbt->data_buf);
    delete rbt;
}

void ring_buf_reset(ring_buf_t* rbt)
{
    if (!rbt)
        return;
    std::lock_guard<std::mutex> lock(rbt->lock);
    memset(rbt->data_buf, 0, (size_t)rbt->size);
    rbt->data_head = rbt->data_end = rbt->data_buf;
    rbt->data_len = 0;
    rbt->frame_count = 0;
    struct list_head *pos, *n;
    list_for_each_safe(pos, n, &rbt->frame_list)
    {
        list_del(pos);
        // Nodes are kept as spares rather than freed, so later puts can do without malloc.
        list_add_tail(pos, &rbt->free_list);
    }
}

// Copies in at data_end, split in two where it passes the end of the storage.
static void ring_put(ring_buf_t* r, const uint8_t* src, int len)
{
    uint8_t* end = r->data_buf + r->size;
    // With size 100 and data_end at offset 90, a 32-byte header has first = 10: 10 bytes go to the
    // end, 22 to the start, and data_end becomes offset 22.
    int first = (int)(end - r->data_end);
    if (len <= first) {
        memcpy(r->data_end, src, (size_t)len);
        r->data_end += len;
        // A write that ends exactly at the end wraps at once, so data_end stays inside the
        // storage.
        if (r->data_end == end)
            r->data_end = r->data_buf;
    } else {
        memcpy(r->data_end, src, (size_t)first);
        memcpy(r->data_buf, src + first, (size_t)(len - first));
        r->data_end = r->data_buf + (len - first);
    }
}

static void ring_get(ring_buf_t* r, uint8_t* dst, int len)
{
    uint8_t* end = r->data_buf + r->size;
    int first = (int)(end - r->data_head);
    if (len <= first) {
        memcpy(dst, r->data_head, (size_t)len);
        r->data_head += len;
        if (r->data_head == end)
            r->data_head = r->data_buf;
    } else {
        memcpy(dst, r->data_head, (size_t)first);
        memcpy(dst + first, r->data_buf, (size_t)(len - first));
        r->data_head = r->data_buf + (len - first);
    }
}

int ring_buf_put_frame(ring_buf_t* rbt, const vask_frame_header_t* header, const void* payload)
{
    if (!rbt || !header || (!payload && header->length))
        return VASK_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(rbt->lock);
    // Compared in 64 bits: a length near 4 GiB must not wrap into "fits".
    if ((int64_t)rbt->size - rbt->data_len < (int64_t)header->length + FRAME_HEADER_LEN)
        return VASK_ERR_NO_BUFFER;
    // The node is obtained before any byte is written, so a failed malloc leaves the ring
    // unchanged.
    frame_len_t* node;
    if (!list_empty(&rbt->free_list)) {
        node = list_entry(rbt->free_list.next, frame_len_t, node);
        list_del(&node->node);
    } else {
        node = static_cast<frame_len_t*>(malloc(sizeof(frame_len_t)));
        if (!node)
            return VASK_ERR_NOT_ENOUGH_MEMORY;
    }
    node->len = (int)header->length;
    list_add_tail(&node->node, &rbt->frame_list);
    ring_put(rbt, reinterpret_cast<const uint8_t*>(header), FRAME_HEADER_LEN);
    if (header->length)
        ring_put(rbt, static_cast<const uint8_t*>(payload), (int)header->length);
    rbt->data_len += FRAME_HEADER_LEN + (int)header->length;
    rbt->frame_count++;
    return VASK_NO_ERROR;
}

int ring_buf_get_frame(ring_buf_t* rbt, vask_frame_header_t* header, void* payload_buffer)
{
    if (!rbt || !header || !payload_buffer)
        return VASK_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(rbt->lock);
    if (list_empty(&rbt->frame_list))
        return VASK_ERR_NO_BUFFER;
    frame_len_t* node = list_entry(rbt->frame_list.next, frame_len_t, node);
    if (rbt->data_len < node->len + FRAME_HEADER_LEN)
        return VASK_ERR_NO_BUFFER;
    list_del(&node->node);
    // The node is still read below although it is already a spare; the lock keeps
    // ring_buf_put_frame from reusing it meanwhile.
    list_add_tail(&node->node, &rbt->free_list);
    ring_get(rbt, reinterpret_cast<uint8_t*>(header), FRAME_HEADER_LEN);
    if (node->len)
        ring_get(rbt, static_cast<uint8_t*>(payload_buffer), node->len);
    rbt->data_len -= FRAME_HEADER_LEN + node->len;
    rbt->frame_count--;
    return VASK_NO_ERROR;
}

int ring_buf_data_len(ring_buf_t* rbt)
{
    if (!rbt)
        return 0;
    std::lock_guard<std::mutex> lock(rbt->lock);
    return rbt->data_len;
}

// Raw bytes, header included: with 100 free, the largest payload that fits is 68.
int ring_buf_free_len(ring_buf_t* rbt)
{
    if (!rbt)
        return 0;
    std::lock_guard<std::mutex> lock(rbt->lock);
    return rbt->size - rbt->data_len;
}

// Needs no lock because the counter is atomic, but the value may be out of date as soon as it is
// returned.
int ring_buf_frame_count(ring_buf_t* rbt) { return rbt ? rbt->frame_count.load() : 0; }
