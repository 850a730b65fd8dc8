// libFuzzer target over the monitor's parsers of driver output: the first
// byte picks the reader, the rest is the file (or property blob) it reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "debugfs_dude.h"
#include "gpuinfo_dude.h"

using namespace perfscope;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t which = data[0] % 4;
    std::fflush(stdout);
    if (which == 0) {
        prop_decoder decoder(data + 1, size - 1);
        gpuinfo_dude info;
        if (decoder.decode(info))
            apply_product_table(info, decoder.p30(), decoder.p59());
        return 0;
    }
    static char path[] = "/tmp/perfscope-fuzz-XXXXXX";
    static int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data + 1, size - 1, 0) < 0)
        return 0;
    if (which == 1) {
        kctx_mem *list = nullptr;
        debugfs_get_gpu_kctx(&list, path);
        release_kctx_list(&list);
    } else if (which == 2) {
        dvfs_usage usage;
        debugfs_get_gpu_usage(&usage, path);
    } else {
        // Both memory-profile formats of one context.
        for (auto reader : {read_class_profile, read_summary_profile}) {
            FILE *f = std::fopen(path, "r");
            if (!f)
                return 0;
            gpu_ctx ctx;
            gpu_ctx_list list;
            reader(f, &ctx, &list);
            std::fclose(f);
        }
    }
    return 0;
}
