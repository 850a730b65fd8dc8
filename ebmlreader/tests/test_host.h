// Test host for the parser: file, memory and output callbacks over a byte
// vector, with counters and fault injection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ebmlreader.h"

using Bytes = std::vector<uint8_t>;

struct TestHost {
    std::vector<uint8_t> file;
    bool unknown_size = false; // Size() reports 0 (live stream)
    bool fail_open = false;

    // counters
    int opens = 0, closes = 0, reads = 0, seeks = 0;
    uint64_t bytes_read = 0;
    uint64_t pos = 0;
    uint64_t furthest = 0; // highest file offset a read reached

    // memory
    long alloc_calls = 0;
    long fail_alloc_at = -1; // this allocation (0-based) and all after fail when fail_all
    bool fail_all_after = false;
    std::map<void *, size_t> blocks;
    size_t live_bytes = 0, peak_bytes = 0;

    // output buffers
    std::vector<uint8_t> out;
    uint32_t out_limit = 0; // 0: as large as asked
    bool refuse_buffers = false;

    ParserFileOps fops{};
    ParserMemoryOps mops{};
    ParserOutputBufferOps oops{};

    TestHost();
    ~TestHost();
    static TestHost *current;

    int32_t create(MkvParserHandle *h, uint32_t flags = 0);
};

std::vector<uint8_t> read_file(const std::string &path);
// Folder of the tool-made fixtures; makes them on first use. Empty when
// ffmpeg or mkvmerge is missing.
std::string fixture_dir();
std::string fixture(const std::string &name);
bool have_tool(const char *name);
std::string run_capture(const std::string &cmd);
// Output of `tool before 'file' after`, kept in the fixture folder under a key made
// of the command, the file's bytes and the tool's installed binary (path,
// size, modification time), so that a changed file or tool runs it again.
// Only a run that exits 0 is kept. Empty when the tool is not on PATH or
// fails: a test that reads it fails then, as with run_capture.
std::string tool_output(const std::string &tool, const std::string &before, const std::string &file,
                        const std::string &after = "");
