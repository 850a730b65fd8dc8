// The shipped library as the media framework sees it: loaded with dlopen,
// bound through ZplParserQueryInterface, allocating only through the host.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "ebml_writer.h"
#include "test_host.h"

// Asks nm which dynamic symbols the built library imports and exports, then looks for names in
// that text. The host must own every allocation, so an allocator or file call among the imports
// fails here even if no other test reaches it.
TEST(SharedLibrary, ImportsNoAllocatorOfItsOwn) {
    std::string syms = run_capture(std::string("nm -D --undefined-only '") + EBML_LIBRARY + "'");
    // Empty nm output would let each search below pass without checking anything.
    ASSERT_FALSE(syms.empty());
    // The leading space anchors plain C names to their start; the bare mangled names also match
    // longer forms, so _ZdlPv covers the sized delete _ZdlPvm. The @ ends the name at its version
    // suffix, so " open@" does not match openat.
    for (const char *bad : {" malloc", " calloc", " realloc", " free", "_Znwm", "_Znam", "_ZdlPv",
                            "_ZdaPv", " fopen", " fread", " open@", " read@", " mmap"})
        EXPECT_EQ(syms.find(bad), std::string::npos) << bad;
    std::string exported = run_capture(std::string("nm -D --defined-only '") + EBML_LIBRARY + "'");
    EXPECT_NE(exported.find("ZplParserQueryInterface"), std::string::npos);
    EXPECT_EQ(exported.find("read_one_ebml_info"), std::string::npos);
}

TEST(SharedLibrary, QueryInterfaceThroughDlopen) {
    void *lib = dlopen(EBML_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto query = (ZplParserQueryInterfaceFn)dlsym(lib, "ZplParserQueryInterface");
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query(0, nullptr), -6);
    // Starts non-null to show that an unknown id is answered with 0 and a cleared pointer; callers
    // must test the pointer, not the result.
    void *fn = (void *)1;
    EXPECT_EQ(query(9999, &fn), 0);
    EXPECT_EQ(fn, nullptr);
    for (uint32_t id : {0u,  1u,  2u,   5u,   20u,  21u,  23u,  25u,  30u,  31u,  32u, 36u,
                        37u, 38u, 50u,  51u,  52u,  54u,  55u,  60u,  61u,  62u,  65u, 67u,
                        80u, 81u, 100u, 101u, 105u, 110u, 111u, 115u, 116u, 120u, 121u}) {
        // Cleared each round, so a pointer left from the previous id cannot pass.
        fn = nullptr;
        EXPECT_EQ(query(id, &fn), 0);
        EXPECT_NE(fn, nullptr) << id;
    }
    query(0, &fn);
    EXPECT_STREQ(((MkvParserVersionInfoFn)fn)(),
                 "MKVPARSER_01.08.36  build on Sep 30 2025 11:34:56");

    MkvCreateParser2Fn create;
    MkvDeleteParserFn del;
    MkvGetNumTracksFn num;
    query(MKV_API_CREATE_PARSER2, (void **)&create);
    query(MKV_API_DELETE_PARSER, (void **)&del);
    query(MKV_API_GET_NUM_TRACKS, (void **)&num);
    TestHost host;
    host.file =
        mkv_file({info(), el(0x1654AE6B, {video_track(1, "V_VP8"), audio_track(2, "A_OPUS")}),
                  cluster(0, {simple_block(1, 0, 0x80, Bytes(8, 0))})});
    MkvParserHandle h = nullptr;
    EXPECT_EQ(create(0, &host.fops, &host.mops, &host.oops, &host, nullptr), -6);
    ASSERT_EQ(create(0, &host.fops, &host.mops, &host.oops, &host, &h), 0);
    int32_t n = 0;
    EXPECT_EQ(num(h, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_GT(host.live_bytes, 0u);
    EXPECT_EQ(del(h), 0);
    EXPECT_EQ(host.live_bytes, 0u);
    // One close in total: the create refused above for its null handle pointer left no file to
    // close.
    EXPECT_EQ(host.closes, 1);
    host.fail_open = true;
    EXPECT_EQ(create(0, &host.fops, &host.mops, &host.oops, &host, &h), -10);
    dlclose(lib);
}
