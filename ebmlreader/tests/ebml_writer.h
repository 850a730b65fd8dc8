// Small EBML writer for files that no tool makes (broken sizes, odd
// numbering, nesting): elements are built bottom-up as byte vectors.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The ID constant already carries its length marker, so its bytes go out unchanged, highest first:
// 0x1A45DFA3 becomes 1A 45 DF A3. An ID of 0 still gives one byte.
inline Bytes ebml_id(uint64_t id) {
    Bytes b;
    int n = 1;
    // The n < 8 test comes first so that the shift never reaches 64 bits, which is undefined for a
    // uint64_t.
    while (n < 8 && (id >> (8 * n)) != 0)
        n++;
    for (int i = n - 1; i >= 0; i--)
        b.push_back((uint8_t)(id >> (8 * i)));
    return b;
}

// Size field of the given length (0: shortest); UNKNOWN writes all ones.
constexpr uint64_t UNKNOWN = ~0ull;
// UNKNOWN ignores len and takes the eight-byte form. Otherwise a nonzero len must be 1 to 8 and
// wide enough, because higher bits are dropped without notice: 300 in one byte comes out as 0xAC,
// a size of 44.
inline Bytes ebml_size(uint64_t size, int len = 0) {
    if (size == UNKNOWN)
        return {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (len == 0) {
        len = 1;
        // A field of len bytes holds 7 * len value bits, and the all-ones value is reserved for
        // unknown size. So 126 fits one byte (FE), but 127 moves on to two (40 7F).
        while (len < 8 && size >= (1ull << (7 * len)) - 1)
            len++;
    }
    Bytes b((size_t)len);
    for (int i = len - 1; i >= 0; i--) {
        b[(size_t)i] = (uint8_t)size;
        size >>= 8;
    }
    // The marker's position tells the reader the length: 0x80 for one byte, 0x40 for two, 0x01 for
    // eight.
    b[0] |= (uint8_t)(0x80 >> (len - 1));
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes el(uint64_t id, const Bytes &payload) {
    return cat({ebml_id(id), ebml_size(payload.size()), payload});
}
inline Bytes el(uint64_t id, std::initializer_list<Bytes> children) {
    return el(id, cat(children));
}
// Element whose size field says `claimed` whatever the payload is.
inline Bytes el_sized(uint64_t id, uint64_t claimed, const Bytes &payload) {
    return cat({ebml_id(id), ebml_size(claimed), payload});
}

// Uses the fewest bytes for the value, but at least one, so 0 is stored as a single 00 and not as
// an empty payload.
inline Bytes u(uint64_t id, uint64_t v) {
    Bytes p;
    int n = 1;
    while (n < 8 && (v >> (8 * n)) != 0)
        n++;
    for (int i = n - 1; i >= 0; i--)
        p.push_back((uint8_t)(v >> (8 * i)));
    return el(id, p);
}

inline Bytes s(uint64_t id, const std::string &text) {
    return el(id, Bytes(text.begin(), text.end()));
}

// Copying the bit pattern out and shifting it gives big-endian bytes whatever the byte order of
// the machine.
inline Bytes f8(uint64_t id, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    Bytes p(8);
    for (int i = 0; i < 8; i++)
        p[(size_t)i] = (uint8_t)(bits >> (56 - 8 * i));
    return el(id, p);
}

inline Bytes f4(uint64_t id, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    Bytes p(4);
    for (int i = 0; i < 4; i++)
        p[(size_t)i] = (uint8_t)(bits >> (24 - 8 * i));
    return el(id, p);
}

inline Bytes ebml_header(const std::string &doctype = "matroska",
                         std::initializer_list<Bytes> extra = {}) {
    return el(0x1A45DFA3, cat({u(0x4286, 1), u(0x42F7, 1), u(0x42F2, 4), u(0x42F3, 8),
                               s(0x4282, doctype), u(0x4287, 4), u(0x4285, 2), cat(extra)}));
}

// The duration counts ticks of scale nanoseconds, so the defaults make 1000 * 1000000 ns, one
// second. An empty title leaves the element out altogether.
inline Bytes info(double duration_ticks = 1000.0, uint64_t scale = 1000000,
                  const std::string &title = "") {
    Bytes t = title.empty() ? Bytes{} : s(0x7BA9, title);
    return el(0x1549A966, cat({u(0x2AD7B1, scale), f8(0x4489, duration_ticks), s(0x4D80, "writer"),
                               s(0x5741, "writer app"), t}));
}

// A simple block: track number, relative time, flags, payload.
inline Bytes simple_block(int track, int16_t rel, uint8_t flags, const Bytes &payload) {
    // The track number is coded like a size field: track 1 is 81, track 127 is 40 7F.
    Bytes b = ebml_size((uint64_t)track);
    // The time is signed and big-endian; -2 is written as FF FE.
    b.push_back((uint8_t)((uint16_t)rel >> 8));
    b.push_back((uint8_t)rel);
    b.push_back(flags);
    b.insert(b.end(), payload.begin(), payload.end());
    return el(0xA3, b);
}

inline Bytes cluster(uint64_t timecode, std::initializer_list<Bytes> blocks) {
    return el(0x1F43B675, cat({u(0xE7, timecode), cat(blocks)}));
}

inline Bytes video_track(int number, const std::string &codec,
                         std::initializer_list<Bytes> extra = {}) {
    return el(0xAE, cat({u(0xD7, (uint64_t)number), u(0x73C5, 1000u + (uint64_t)number), u(0x83, 1),
                         s(0x86, codec), el(0xE0, {u(0xB0, 64), u(0xBA, 48)}), cat(extra)}));
}

// Entries in audio go inside the 0xE1 element, while extra is added to the track entry itself.
inline Bytes audio_track(int number, const std::string &codec,
                         std::initializer_list<Bytes> audio = {},
                         std::initializer_list<Bytes> extra = {}) {
    return el(0xAE, cat({u(0xD7, (uint64_t)number), u(0x73C5, 2000u + (uint64_t)number), u(0x83, 2),
                         s(0x86, codec), el(0xE1, cat(audio)), cat(extra)}));
}

// A whole file: EBML header and one Segment of the given children.
inline Bytes mkv_file(std::initializer_list<Bytes> segment_children,
                      const std::string &doctype = "matroska") {
    return cat({ebml_header(doctype), el(0x18538067, cat(segment_children))});
}
