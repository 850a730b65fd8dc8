// The agreement table on the display-unit back end (libblitdisp on the
// display driver stand-in): writes every target to the file named by
// argv[1], the edge rows to argv[2] and the planar target rows to argv[3].
#include "agree_table.h"
#include "dpufake_testctl.h"

namespace {

AgreeBuffer allocDisp(size_t bytes) {
    void *p = dpufake_alloc(bytes);
    return {p, reinterpret_cast<uintptr_t>(p), p};
}

void freeDisp(AgreeBuffer b) {
    dpufake_free(b.owner);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4)
        return 2;
    dpufake_reset();
    dpufake_set_units(1);
    FILE *out = fopen(argv[1], "wb");
    FILE *edges = fopen(argv[2], "wb");
    FILE *targets = fopen(argv[3], "wb");
    void *h = nullptr;
    if (!out || !edges || !targets || k2d_open(&h) != 0)
        return 3;
    const int failed = agreeRun(h, allocDisp, freeDisp, out);
    const int edgeFailed = edgeRun(h, allocDisp, freeDisp, edges);
    const int targetFailed = targetRun(h, allocDisp, freeDisp, targets);
    k2d_close(h);
    fclose(out);
    fclose(edges);
    fclose(targets);
    if (failed)
        fprintf(stderr, "row %d failed: %s\n", failed, dpufake_last_error());
    if (edgeFailed)
        fprintf(stderr, "edge row %d failed\n", edgeFailed);
    if (targetFailed)
        fprintf(stderr, "target row %d failed\n", targetFailed);
    return failed || edgeFailed || targetFailed ? 1 : 0;
}
