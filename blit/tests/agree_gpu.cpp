// The agreement table on the GPU back end (libblitgpu on the simulated
// engine): writes every target to the file named by argv[1], the edge rows
// to the one named by argv[2] and the planar target rows to argv[3].
#include "agree_table.h"

namespace {

AgreeBuffer allocGpu(size_t bytes) {
    k2d_buf *b = k2d_alloc(static_cast<int>(bytes), 0);
    if (!b)
        return {nullptr, 0, nullptr};
    return {b->vaddr, b->paddr, b};
}

void freeGpu(AgreeBuffer b) {
    k2d_free(static_cast<k2d_buf *>(b.owner));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4)
        return 2;
    FILE *out = fopen(argv[1], "wb");
    FILE *edges = fopen(argv[2], "wb");
    FILE *targets = fopen(argv[3], "wb");
    void *h = nullptr;
    if (!out || !edges || !targets || k2d_open(&h) != 0)
        return 3;
    const int failed = agreeRun(h, allocGpu, freeGpu, out);
    const int edgeFailed = edgeRun(h, allocGpu, freeGpu, edges);
    const int targetFailed = targetRun(h, allocGpu, freeGpu, targets);
    k2d_close(h);
    fclose(out);
    fclose(edges);
    fclose(targets);
    if (failed)
        fprintf(stderr, "row %d failed\n", failed);
    if (edgeFailed)
        fprintf(stderr, "edge row %d failed\n", edgeFailed);
    if (targetFailed)
        fprintf(stderr, "target row %d failed\n", targetFailed);
    return failed || edgeFailed || targetFailed ? 1 : 0;
}
