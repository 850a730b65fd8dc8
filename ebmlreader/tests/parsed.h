// A parser over an in-memory file, deleted (and its memory checked) at the end.
#pragma once

#include <gtest/gtest.h>

#include "mkv_internal.h"
#include "mkv_parser_api.h"
#include "test_host.h"

// Outputs of one sample read, and the sample readers that fill them.
struct SampleOut {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t *data = nullptr;
    void *bctx = nullptr;
    uint64_t time = 0, dur = 0;
    int32_t next(MkvParserHandle h, uint32_t t) {
        track = t;
        return MkvGetNextSample(h, t, &data, &bctx, &size, &time, &dur, &flags);
    }
    int32_t file_next(MkvParserHandle h) {
        return MkvGetFileNextSample(h, &track, &data, &bctx, &size, &time, &dur, &flags);
    }
    int32_t sync(MkvParserHandle h, int32_t direction, uint32_t t) {
        track = t;
        return MkvGetSyncSample(h, direction, t, &data, &bctx, &size, &time, &dur, &flags);
    }
};

struct Parsed {
    TestHost host;
    MkvParserHandle h = nullptr;
    int32_t result = 0;
    explicit Parsed(const Bytes &file, uint32_t flags = 0) {
        host.file = file;
        result = host.create(&h, flags);
    }
    mkv_parser_context *ctx() const { return (mkv_parser_context *)h; }
    ~Parsed() {
        TestHost::current = &host;
        if (h)
            MkvDeleteParser(h);
        EXPECT_TRUE(host.blocks.empty()) << host.blocks.size() << " blocks not returned";
        EXPECT_EQ(host.opens, host.closes);
    }
};
