/*
 * Reads fields out of JSON text with cJSON, in two styles that differ in who owns the tree. The
 * vendor, force, p2p key and authentication readers parse, copy the value out and delete the tree
 * before returning. vask_json_get_vendor_params and vask_json_get_key_sign return the tree itself,
 * because the strings they hand out live inside it; the caller passes it to vask_json_put after
 * the last use of those strings. The small getters at the end work on a tree that is already
 * parsed.
 */
#include "vask_json.h"
#include "vask_porting.h"
#include "vask_session.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>

// The text needs no terminating NUL, as length bounds the parse. The caller owns the result.
cJSON* vask_json_parse(const char* text, size_t length)
{
    if (!text)
        return nullptr;
    cJSON* json = cJSON_ParseWithLength(text, length);
    // Not echoed: a reply cut short still carries signs and keys.
    if (!json)
        VLOGE("%s: Not in json format (%d bytes)\n", __func__, (int)length);
    return json;
}

// Accepts null, so callers can release a failed parse without testing for it.
void vask_json_put(cJSON* json) { cJSON_Delete(json); }

// Takes the first of the three names that holds an object, so {"result":0,"params":{"vendor":2}}
// yields params. The result belongs to root.
static cJSON* vendor_object(cJSON* root)
{
    static const char* names[] = {"result", "params", "vendor"};
    for (const char* n : names) {
        cJSON* o = cJSON_GetObjectItemCaseSensitive(root, n);
        if (cJSON_IsObject(o))
            return o;
    }
    return nullptr;
}

// Gives -1 for bad JSON, a missing object or a vendor that is not a number; "vendor":"2" as a
// string also gives -1.
int vask_json_get_vendor(const char* text, size_t length)
{
    cJSON* root = vask_json_parse(text, length);
    if (!root)
        return -1;
    int vendor = -1;
    cJSON* o = vendor_object(root);
    if (!o) {
        VLOGE("there is no 'result'!\n");
        VLOGE("Can't get vendor obj.");
    } else {
        cJSON* v = cJSON_GetObjectItemCaseSensitive(o, "vendor");
        if (cJSON_IsNumber(v))
            vendor = v->valueint;
    }
    cJSON_Delete(root);
    return vendor;
}

int vask_json_get_force(const char* text, size_t length)
{
    cJSON* root = vask_json_parse(text, length);
    if (!root)
        return 0;
    int force = 0;
    for (const char* n : {"result", "params"}) {
        cJSON* o = cJSON_GetObjectItemCaseSensitive(root, n);
        if (cJSON_IsObject(o)) {
            cJSON* f = cJSON_GetObjectItemCaseSensitive(o, "force");
            force = cJSON_IsNumber(f) ? f->valueint : 0;
            // The first object found decides, even without a force field:
            // {"result":{},"params":{"force":1}} gives 0.
            break;
        }
    }
    cJSON_Delete(root);
    return force;
}

int vask_json_get_p2pkey(const char* text, size_t length, char* out64)
{
    cJSON* root = vask_json_parse(text, length);
    if (!root)
        return -1;
    int ret = -1;
    cJSON* o = vendor_object(root);
    const char* key = o ? vask_json_object_get_string(o, "p2p_key") : nullptr;
    if (key) {
        // out64 must hold VASK_DID_SIZE bytes, and a longer key is cut to fit; on failure it is
        // not written.
        snprintf(out64, VASK_DID_SIZE, "%s", key);
        ret = 0;
    }
    cJSON_Delete(root);
    return ret;
}

// A null return goes with a null *value, leaving nothing to release. An empty string counts as
// found, so callers that need content check for it themselves.
cJSON* vask_json_get_vendor_params(const char* text, size_t length, const char* name, const char** value)
{
    *value = nullptr;
    cJSON* root = vask_json_parse(text, length);
    if (!root)
        return nullptr;
    cJSON* o = vendor_object(root);
    if (!o) {
        VLOGE("Can't get result params obj.");
        cJSON_Delete(root);
        return nullptr;
    }
    cJSON* params = cJSON_GetObjectItemCaseSensitive(o, "vendor_params");
    if (!cJSON_IsObject(params)) {
        VLOGE("Can't get vendor params obj.");
        cJSON_Delete(root);
        return nullptr;
    }
    *value = vask_json_object_get_string(params, name);
    if (!*value) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

cJSON* vask_json_get_key_sign(const char* text, size_t length, const char** public_key, const char** sign)
{
    *public_key = *sign = nullptr;
    cJSON* root = vask_json_parse(text, length);
    if (!root)
        return nullptr;
    *public_key = vask_json_get_string(root, "public_key");
    *sign = vask_json_get_string(root, "sign");
    // Both or neither: the pointers are cleared before the tree they point into is deleted.
    if (!*public_key || !*sign) {
        *public_key = *sign = nullptr;
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

bool vask_json_get_auth_result(const char* text, size_t length, uint64_t* channel)
{
    cJSON* root = vask_json_parse(text, length);
    if (!root)
        return false;
    const char* result = vask_json_get_string(root, "result");
    bool ok = result && strcmp(result, "success") == 0;
    if (ok) {
        const char* ch = vask_json_get_string(root, "channel");
        unsigned long long v = 0;
        // The channel travels as decimal text, as vask_server_auth_process writes it; a JSON
        // number would pass through a double, which is exact only up to 2^53. A missing or
        // unreadable channel leaves *channel alone and the result still counts as success.
        if (ch && sscanf(ch, "%llu", &v) == 1 && channel)
            *channel = v;
    }
    cJSON_Delete(root);
    return ok;
}

const char* vask_json_get_string(cJSON* json, const char* name) { return vask_json_object_get_string(json, name); }

// A missing field and a real 0 look the same here; vask_json_object_get_int with another fallback
// tells them apart.
int vask_json_get_int(cJSON* json, const char* name) { return vask_json_object_get_int(json, name, 0); }

cJSON* vask_json_get_object(cJSON* json, const char* name)
{
    cJSON* o = cJSON_GetObjectItemCaseSensitive(json, name);
    return cJSON_IsObject(o) ? o : nullptr;
}

// The string belongs to the tree and dies with it.
const char* vask_json_object_get_string(cJSON* obj, const char* name)
{
    cJSON* s = cJSON_GetObjectItemCaseSensitive(obj, name);
    return cJSON_IsString(s) ? s->valuestring : nullptr;
}

int vask_json_object_get_int(cJSON* obj, const char* name, int fallback)
{
    cJSON* n = cJSON_GetObjectItemCaseSensitive(obj, name);
    return cJSON_IsNumber(n) ? n->valueint : fallback;
}

// Texts printed into JSON by hand must not need escaping.
bool vask_json_text_safe(const char* text)
{
    // Read as unsigned so that UTF-8 bytes such as 0xC3 pass; as signed chars they would be
    // negative and fall below 0x20.
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
        if (*p < 0x20 || *p == '"' || *p == '\\' || *p == 0x7f)
            return false;
    return true;
}
