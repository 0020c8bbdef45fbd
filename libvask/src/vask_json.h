// Readers of the cloud's replies and pushes and of the authentication messages.
#ifndef VASK_JSON_H
#define VASK_JSON_H

#include <cstddef>
#include <cstdint>

struct cJSON;
cJSON* vask_json_parse(const char* text, size_t length);
void vask_json_put(cJSON* json);
int vask_json_get_vendor(const char* text, size_t length);
int vask_json_get_force(const char* text, size_t length);
int vask_json_get_p2pkey(const char* text, size_t length, char* out64);
cJSON* vask_json_get_vendor_params(const char* text, size_t length, const char* name, const char** value);
cJSON* vask_json_get_key_sign(const char* text, size_t length, const char** public_key, const char** sign);
bool vask_json_get_auth_result(const char* text, size_t length, uint64_t* channel);
const char* vask_json_get_string(cJSON* json, const char* name);
int vask_json_get_int(cJSON* json, const char* name);
cJSON* vask_json_get_object(cJSON* json, const char* name);
const char* vask_json_object_get_string(cJSON* obj, const char* name);
int vask_json_object_get_int(cJSON* obj, const char* name, int fallback);
// Texts printed into JSON by hand must not need escaping.
bool vask_json_text_safe(const char* text);

#endif
