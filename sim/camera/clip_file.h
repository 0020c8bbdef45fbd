// The test clip a simulated camera streams: an Annex-B file cut into access units by
// its ".idx" file (one "size key pts_ms" line per unit), and whole files for sound.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kvocam {

struct ClipUnit {
    std::vector<uint8_t> data;
    bool key = false;
    int64_t ptsMs = 0;
};

// False for a missing file or index, an entry of no or more than 16 MiB, or a short
// read; `out` then holds what came before.
inline bool readClip(const std::string& path, std::vector<ClipUnit>& out)
{
    FILE* f = fopen(path.c_str(), "rb");
    FILE* idx = fopen((path + ".idx").c_str(), "r");
    bool ok = f && idx;
    int size = 0, key = 0;
    long long pts = 0;
    while (ok && fscanf(idx, "%d %d %lld", &size, &key, &pts) == 3) {
        if (size <= 0 || size > (16 << 20)) {
            ok = false;
            break;
        }
        ClipUnit u;
        u.data.resize((size_t)size);
        if (fread(u.data.data(), 1, (size_t)size, f) != (size_t)size) {
            ok = false;
            break;
        }
        u.key = key != 0;
        u.ptsMs = pts;
        out.push_back(std::move(u));
    }
    // A line that is not three numbers ends the loop before the end of the index.
    if (ok && !feof(idx))
        ok = false;
    if (f)
        fclose(f);
    if (idx)
        fclose(idx);
    return ok && !out.empty();
}

// Appends the whole file; false when it cannot be opened.
inline bool readWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    FILE* a = fopen(path.c_str(), "rb");
    if (!a)
        return false;
    uint8_t b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, a)) > 0)
        out.insert(out.end(), b, b + n);
    fclose(a);
    return true;
}

inline bool endsWith(const std::string& s, const char* tail)
{
    const std::string t(tail);
    return s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

} // namespace kvocam
