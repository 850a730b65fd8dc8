// Records shared by the dewarp driver, its device layer and its host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

// Media format codes carried by in_format and out_format.
enum dewarp_media_format : uint32_t {
    MEDIA_PIX_FMT_YUV422SP = 0,
    MEDIA_PIX_FMT_YUV422I = 1,
    MEDIA_PIX_FMT_YUV420SP = 2,
    MEDIA_PIX_FMT_YUV400 = 3,
    MEDIA_PIX_FMT_YUV444 = 4,
    MEDIA_PIX_FMT_RGB888 = 5,
    MEDIA_PIX_FMT_RGB888P = 6,
    MEDIA_PIX_FMT_RAW8 = 7,
    MEDIA_PIX_FMT_RAW10 = 8,
    MEDIA_PIX_FMT_RAW12 = 9,
};

// Map models selected by dewarp_type.
enum dewarp_map_type : uint32_t {
    DEWARP_MODEL_LENS_DISTORTION = 1,
    DEWARP_MODEL_FISHEYE_EXPAND = 2,
    DEWARP_MODEL_SPLIT_SCREEN = 4,
    DEWARP_MODEL_FISHEYE_DEWARP = 8,
    DEWARP_MODEL_PERSPECTIVE = 16,
};

// Frame geometry and options of one dewarp job.
struct dewarp_parameters {
    uint32_t in_width;
    uint32_t in_height;
    uint32_t out_width; // 0: derive the output size from the input and scale
    uint32_t out_height;
    uint32_t roi_x;
    uint32_t roi_y;
    uint8_t hw_option[3]; // passed through to the register block
    int32_t scale;        // Q12: 4096 = 1.0
    uint32_t split[3];    // polar split: split[0] a row, split[1..2] columns
    uint32_t in_format;   // dewarp_media_format
    uint32_t out_format;
    uint32_t dewarp_type; // dewarp_map_type
    uint32_t reserved;
    bool hflip;
    bool vflip;
    bool bypass; // identity map
    float zoom;  // zoom of the lens and fisheye models
};

// Register block of request 0x101: 24 u32 words, byte for byte the kernel
// driver's layout.
struct dwe_hw_info {
    uint32_t split_enable; // 1 in polar split mode
    uint32_t scale_factor; // 16-bit hardware scale word
    uint32_t in_format;
    uint32_t out_format;
    uint32_t reserved0;
    uint32_t roi_x;
    uint32_t roi_y;
    uint32_t hw_option[3];
    uint32_t map_width;  // grid columns
    uint32_t map_height; // grid rows
    uint32_t reserved1[2];
    uint32_t in_width;
    uint32_t in_stride; // bytes per input line
    uint32_t in_height;
    uint32_t out_width;
    uint32_t out_stride; // bytes per output line
    uint32_t out_height;
    uint32_t chroma_offset; // byte offset of the output chroma plane
    uint32_t split[3];
};
static_assert(sizeof(dwe_hw_info) == 96, "dwe_hw_info is the kernel's 96-byte block");
static_assert(offsetof(dwe_hw_info, map_width) == 40, "dwe_hw_info layout");
static_assert(offsetof(dwe_hw_info, in_width) == 56, "dwe_hw_info layout");
static_assert(offsetof(dwe_hw_info, chroma_offset) == 80, "dwe_hw_info layout");

// Camera model or caller map of setDistortionMap / setMap.
struct dewarp_distortion_map {
    uint32_t index;     // not read by the library
    uint32_t map_words; // non-zero: user_map holds this many map words
    double camera_matrix[9];
    double homography[9];
    double dist_coeffs[8]; // k1 k2 p1 p2 k3 k4 k5 k6 (fisheye: k1..k4)
    uint32_t *user_map;
};

struct dewarp_capability {
    char name[32];
    char model[32];
    uint32_t caps[2];
};

// Media format names, in both directions. Defined with internal linkage so
// every source file that includes this header holds its own pair.
static std::unordered_map<std::string, uint32_t> mediaFormatStringTable = [] {
    std::unordered_map<std::string, uint32_t> m = {
        {"YUV422SP", 0}, {"YUV422I", 1}, {"YUV420SP", 2}, {"YUV400", 3}, {"YUV444", 4},
        {"RGB888", 5},   {"RGB888P", 6}, {"RAW8", 7},     {"RAW10", 8},  {"RAW12", 9},
    };
    m.max_load_factor(1.0f);
    return m;
}();

static std::unordered_map<uint32_t, std::string> mediaFormatToStringTable = [] {
    std::unordered_map<uint32_t, std::string> m;
    m.max_load_factor(1.0f);
    for (const auto &e : mediaFormatStringTable)
        m[e.second] = e.first;
    return m;
}();
