// The agreement table on the display-unit back end (libblitdisp on the
// display driver stand-in): writes every target to the file named by
// argv[1].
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
    if (argc != 3)
        return 2;
    dpufake_reset();
    dpufake_set_units(1);
    FILE *out = fopen(argv[1], "wb");
    FILE *edges = fopen(argv[2], "wb");
    void *h = nullptr;
    if (!out || !edges || k2d_open(&h) != 0)
        return 3;
    const int failed = agreeRun(h, allocDisp, freeDisp, out);
    const int edgeFailed = edgeRun(h, allocDisp, freeDisp, edges);
    k2d_close(h);
    fclose(out);
    fclose(edges);
    if (failed)
        fprintf(stderr, "row %d failed: %s\n", failed, dpufake_last_error());
    if (edgeFailed)
        fprintf(stderr, "edge row %d failed\n", edgeFailed);
    return failed || edgeFailed ? 1 : 0;
}
