// The warp-coordinate file reader on arbitrary bytes: never crashes, reads
// only within the file and writes only within the buffer.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "k2d_dmabuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::string path = "/tmp/rwm_fuzz_" + std::to_string(getpid());
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    static uint8_t mem[4096];
    k2d_buf buf = {nullptr, mem, 0x1000, sizeof(mem)};
    k2d_warp_coordinates c;
    memset(&c, 0, sizeof(c));
    k2d_get_warp_coordinates_from_rwm_file(nullptr, path.c_str(), &buf, &c);
    return 0;
}
