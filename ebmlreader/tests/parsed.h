// A parser over an in-memory file, deleted (and its memory checked) at the end.
#pragma once

#include <gtest/gtest.h>

#include "mkv_internal.h"
#include "mkv_parser_api.h"
#include "test_host.h"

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
