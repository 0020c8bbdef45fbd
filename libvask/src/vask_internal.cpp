/*
 * Creates and destroys sessions, records their error codes, maps a vendor number to its transport
 * operations and caches vendor replies by did. The cache is a linked list behind an atomic
 * pointer: vask_cache_make has to run first, and until then insert, remove, lookup and dump return
 * without effect. Once the list exists, its own mutex guards the entries, and lookups hand out
 * copies so that nothing points into an entry after the lock is released.
 */
#include "ring_buf.h"
#include "vask_mem.h"
#include "vask_porting.h"
#include "vask_session.h"
#include "vask_transport.h"

#include <cstring>
#include <sodium.h>

vask_session_s::~vask_session_s()
{
    // sodium_memzero is used because a compiler may drop a plain memset on an object that is about
    // to die.
    sodium_memzero(private_key, sizeof private_key);
    sodium_memzero(chacha20_share_key, sizeof chacha20_share_key);
    ring_buf_free(video_ring_buf);
    ring_buf_free(audio_ring_buf);
}

std::shared_ptr<vask_session_s> vask_session_make(void)
{
    std::shared_ptr<vask_session_s> s;
    try {
        s = std::make_shared<vask_session_s>();
    } catch (const std::bad_alloc&) {
        vask_on_error(nullptr, VASK_ERR_NOT_ENOUGH_MEMORY, nullptr);
        return nullptr;
    }
    // Can be set only after make_shared returns, since the constructor has no shared_ptr to its
    // own object.
    s->self = s;
    s->status = VASK_SESSION_STATUS_INIT;
    return s;
}

// The first error wins: with 3 recorded, a later 5 is ignored, so follow-on failures don't hide
// the cause. 0 means that nothing is recorded yet.
void session_error_code(vask_session_t* s, int code)
{
    std::lock_guard<std::mutex> lock(s->error_mutex);
    if (s->error_code == 0)
        s->error_code = code;
}

// Replaces whatever is recorded; a code of 0 clears it, after which session_error_code can record
// again.
void session_error_force(vask_session_t* s, int code)
{
    std::lock_guard<std::mutex> lock(s->error_mutex);
    s->error_code = code;
}

int session_get_error(vask_session_t* s)
{
    std::lock_guard<std::mutex> lock(s->error_mutex);
    return s->error_code;
}

// Sent as support_vendors in the device's registration and vendor check, so it has to agree with
// the cases of vask_transport_of.
const char* vask_get_support_vendor_string(void) { return "TUTK_CS2"; }

// The one mapping from vendor to transport.
const vask_transport_ops* vask_transport_of(int vendor)
{
    switch (vendor) {
    case VENDOR_TUTK:
        return &tutk_client_ops;
    case VENDOR_CS2_NETWORK:
        return &cs2_client_ops;
    default:
        return nullptr;
    }
}

const vask_transport_ops* vask_transport_for(int vendor)
{
    const vask_transport_ops* ops = vask_transport_of(vendor);
    if (!ops) {
        if (vendor == VENDOR_AGORA)
            VLOGE("Can't support AGORA vendor.\n");
        else
            VLOGE("Can't support the vendor(%d).\n", vendor);
    }
    return ops;
}

// ---- vendor reply cache ----

struct vendor_info_t {
    char did[VASK_DID_SIZE];
    uint8_t public_key[VASK_KEY_LEN];
    uint8_t private_key[VASK_KEY_LEN];
    // Owned by the entry and released with it in free_entry.
    char* ack_msg;
    struct list_head node;
};

struct vender_info_list_t {
    struct list_head head;
    std::mutex mutex;
};

// Not replaced or deleted here once set, so a loaded pointer can be used without
// vendor_list_create.
static std::atomic<vender_info_list_t*> vendor_list{nullptr};
static std::mutex vendor_list_create;

bool vask_cache_exists(void) { return vendor_list.load() != nullptr; }

void vask_cache_make(void)
{
    std::lock_guard<std::mutex> lock(vendor_list_create);
    if (!vendor_list.load()) {
        auto* l = new vender_info_list_t;
        INIT_LIST_HEAD(&l->head);
        // Stored last, so a reader that sees the pointer also sees an initialised list head.
        vendor_list = l;
    }
}

// The caller holds l->mutex and keeps holding it while it uses the returned entry.
static vendor_info_t* find_locked(vender_info_list_t* l, const char* did)
{
    struct list_head *pos, *n;
    list_for_each_safe(pos, n, &l->head)
    {
        vendor_info_t* e = list_entry(pos, vendor_info_t, node);
        if (strncmp(e->did, did, VASK_DID_SIZE) == 0)
            return e;
    }
    return nullptr;
}

// The entry must be off the list already, and the key is wiped while the memory is still owned.
static void free_entry(vendor_info_t* e)
{
    vask_free(e->ack_msg);
    sodium_memzero(e->private_key, sizeof e->private_key);
    vask_free(e);
}

void vask_cache_insert(const char* did, const uint8_t* pub, const uint8_t* priv, const char* msg, size_t len)
{
    vender_info_list_t* l = vendor_list.load();
    if (!l)
        return;
    // Allocated before the lock is taken and before the old entry is touched, so running out of
    // memory leaves the cached reply as it was. The extra byte ends msg, which needs no NUL of its
    // own.
    char* copy = static_cast<char*>(vask_malloc(len + 1));
    if (!copy)
        return;
    memcpy(copy, msg, len);
    copy[len] = '\0';
    std::lock_guard<std::mutex> lock(l->mutex);
    vendor_info_t* e = find_locked(l, did);
    if (!e) {
        e = static_cast<vendor_info_t*>(vask_malloc(sizeof(vendor_info_t)));
        if (!e) {
            vask_free(copy);
            return;
        }
        snprintf(e->did, sizeof e->did, "%s", did);
        list_add(&e->node, &l->head);
    }
    // A new entry comes zero-filled from vask_malloc, so this frees null, which does nothing; an
    // existing entry gives up its old reply here.
    vask_free(e->ack_msg);
    e->ack_msg = copy;
    memcpy(e->public_key, pub, VASK_KEY_LEN);
    memcpy(e->private_key, priv, VASK_KEY_LEN);
}

void vask_cache_remove(const char* did)
{
    vender_info_list_t* l = vendor_list.load();
    if (!l)
        return;
    std::lock_guard<std::mutex> lock(l->mutex);
    if (vendor_info_t* e = find_locked(l, did)) {
        list_del(&e->node);
        free_entry(e);
    }
}

// Returns a copy that the caller releases with vask_free. On a miss, pub and priv stay untouched.
char* vask_cache_lookup(const char* did, uint8_t* pub, uint8_t* priv)
{
    vender_info_list_t* l = vendor_list.load();
    if (!l)
        return nullptr;
    std::lock_guard<std::mutex> lock(l->mutex);
    vendor_info_t* e = find_locked(l, did);
    if (!e || !e->ack_msg)
        return nullptr;
    memcpy(pub, e->public_key, VASK_KEY_LEN);
    memcpy(priv, e->private_key, VASK_KEY_LEN);
    return vask_strdup(e->ack_msg);
}

void vask_cache_dump(void)
{
    vender_info_list_t* l = vendor_list.load();
    if (!l)
        return;
    std::lock_guard<std::mutex> lock(l->mutex);
    if (list_empty(&l->head)) {
        VLOGD("%s vendor list is empty\n", __func__);
        return;
    }
    struct list_head *pos, *n;
    list_for_each_safe(pos, n, &l->head) VLOGD("%s did: %s\n", __func__, list_entry(pos, vendor_info_t, node)->did);
}
