// The random-access index appended to a file of any boxes: the file keeps its bytes, and
// an index, when one is written, is one whole box at its end that says its own size.
#include "../app/fuzz_common.h"

#include "media/record/Mp4Boxes.h"
#include "media/record/Mp4RandomAccess.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_mp4_index_XXXXXX";
        const int fd = mkstemp(name);
        FUZZ_CHECK(fd >= 0);
        close(fd);
        return std::string(name);
    }();
    FILE *f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f && fwrite(data, 1, size, f) == size && fclose(f) == 0);
    const bool indexed = kvoAppendRandomAccessIndex(path);
    f = fopen(path.c_str(), "rb");
    FUZZ_CHECK(f && fseek(f, 0, SEEK_END) == 0);
    std::vector<uint8_t> out(size_t(ftell(f)));
    rewind(f);
    const size_t n = fread(out.data(), 1, out.size(), f);
    fclose(f);
    FUZZ_CHECK(n == out.size());
    FUZZ_CHECK(n >= size && (size == 0 || std::memcmp(out.data(), data, size) == 0));
    if (indexed && n > size) {
        FUZZ_CHECK(n - size >= 24 && mp4box::be32(out.data() + size) == n - size);
        FUZZ_CHECK(mp4box::be32(out.data() + size + 4) == mp4box::tag("mfra"));
        FUZZ_CHECK(mp4box::be32(out.data() + n - 4) == n - size);
    } else {
        FUZZ_CHECK(n == size);
    }
    return 0;
}
