// GPU description: opens the Dude kernel driver's device, agrees on its
// interface, reads the GPU's properties and names the product.
#include "gpuinfo_dude.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace perfscope {
namespace {

// Driver requests and their argument layouts (little-endian, as the driver
// defines them).
constexpr unsigned long kReqLegacyVersion = 0xc0108000;  // 16 bytes, u16 major @8, minor @10
// The current interface's version request, sent when the legacy request fails or answers with
// zeros in both version fields.
constexpr unsigned long kReqVersion = 0xc0048000;        // u16 major, u16 minor
constexpr unsigned long kReqVersionRetry = 0xc0048034;   // as kReqVersion
constexpr unsigned long kReqSetFlags = 0x40048001;       // u32 flags
constexpr unsigned long kReqLegacySetFlags = 0xc0108212; // u32 530 @0, u32 flags @8
constexpr unsigned long kReqPropBlob = 0x40108003;       // u64 buffer, u32 size, u32 flags
constexpr unsigned long kReqLegacyProps = 0xc218820e;    // 536-byte record, u32 526 @0
// The length is also part of the request number: bits 16 to 29 of 0xc218820e hold 0x218, which is
// 536. The two constants have to change together, or the driver would be told a size that differs
// from the buffer's.
constexpr size_t kLegacyRecordSize = 536;
constexpr const char *kDevice = "/dev/dude0";

// Descriptor that the ioctl calls below share; -1 until init_dude_props opens the device. It stays
// open after a successful initialisation.
int g_fd = -1;
// Set by check_version. It then decides the layout of the flags request and which of the two
// property readers runs.
dude_interface g_interface = dude_interface::unknown;
// Turns true as the last step of a successful init_dude_props, so the step that multiplies l2_size
// by the slice count cannot run again on finished data.
bool g_ready = false;
gpuinfo_dude g_info;

// Wraps a constant as a function of type count_fn, so that rows with fixed figures and rows with
// computed ones share one table format.
template <uint32_t N> uint32_t get_num(int, uint32_t, uint32_t) {
    return N;
}

// The single-engine answer needs both conditions: low half of p59 equal to 0x2000 and exactly one
// core. With p59 of 0x12000 and one core the result is 1; with two cores it is 3. The legacy
// interface passes p59 as 0 and so gets 3.
uint32_t get_num_eng_r51(int cores, uint32_t, uint32_t p59) {
    return ((p59 & 0xffff) == 0x2000 && cores == 1) ? 1 : 3;
}
uint32_t get_num_eng_r31(int cores, uint32_t, uint32_t p59) {
    return ((p59 & 0xffff) == 0x2000 && cores == 1) ? 1 : 2;
}
uint32_t get_num_eng_r52(int, uint32_t p30, uint32_t) {
    return p30 & 0xf;
}
// The low four bits of p30 index the table, and values 4 to 15 fall back to 32 so that the index
// stays inside its four entries. For example, p30 = 0x12 selects entry 2, which is 24.
uint32_t get_num_fma_r510(int, uint32_t p30, uint32_t) {
    static const uint32_t kLanes[] = {16, 32, 24, 24};
    uint32_t v = p30 & 0xf;
    return v < 4 ? kLanes[v] : 32;
}
uint32_t get_num_tex_r510(int, uint32_t p30, uint32_t) {
    static const uint32_t kTexels[] = {2, 4, 4};
    uint32_t v = p30 & 0xf;
    return v < 3 ? kTexels[v] : 8;
}
// The mask 0xe leaves bit 0 out, so nibbles 0 and 1 both give 2 pixels and 2 to 15 give 4.
uint32_t get_num_pix_r510(int, uint32_t p30, uint32_t) {
    return (p30 & 0xe) == 0 ? 2 : 4;
}
// Splits at the same point as the pixel count. Together with the lane table, nibble 1 gives 32
// lanes x 1 engine = 32, and nibble 2 gives 24 x 2 = 48.
uint32_t get_num_eng_r510(int, uint32_t p30, uint32_t) {
    return (p30 & 0xe) == 0 ? 1 : 2;
}

uint16_t rd16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Assembling single bytes works at any alignment, which blob entries need because their values
// have mixed sizes. The casts come before the shifts because a byte promotes to int, and shifting
// a large top byte by 24 would reach the sign bit.
uint32_t rd32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t rd64(const uint8_t *p) {
    return rd32(p) | (static_cast<uint64_t>(rd32(p + 4)) << 32);
}
void wr32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void wr64(uint8_t *p, uint64_t v) {
    wr32(p, static_cast<uint32_t>(v));
    wr32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Compares major first, so the minor number matters for major 10 alone: 10.1 is refused, 10.2 and
// 11.0 are accepted.
bool version_accepted(uint16_t major, uint16_t minor) {
    return major > 10 || (major == 10 && minor >= 2);
}

// EPERM and EINVAL mean the driver does not take the flags; that is no
// failure of the monitor.
bool set_context_flags() {
    // Both layouts carry the flag value 2; just the request number and the position of the flags
    // word differ. g_interface must already be settled here, so check_version has to run first.
    int rc;
    if (g_interface == dude_interface::current) {
        uint8_t arg[4];
        wr32(arg, 2);
        rc = ioctl(g_fd, kReqSetFlags, arg);
    } else {
        uint8_t arg[16] = {};
        wr32(arg, 530);
        wr32(arg + 8, 2);
        rc = ioctl(g_fd, kReqLegacySetFlags, arg);
    }
    // errno is looked at only when the ioctl failed, because a successful call leaves an old value
    // in it.
    return rc == 0 || errno == EPERM || errno == EINVAL;
}

// 2^shift as a u32; a shift past the field's width gives 0 rather than an
// undefined shift.
uint32_t pow2(uint64_t shift) {
    // The legacy reader passes a whole byte and the blob reader six bits, so shifts of 32 and more
    // can arrive here. A shift of 18 gives 262144.
    return shift < 32 ? 1u << shift : 0u;
}

int popcount32(uint64_t mask) {
    // Counts set bits rather than the highest position, so a mask with gaps works: 0x50005 gives 4
    // cores.
    return __builtin_popcount(static_cast<uint32_t>(mask));
}

} // namespace

// Row order is part of the data. The three rows with id 0xb002 run from the highest core minimum
// to the lowest (10, 7, 1), so an 8-core GPU passes over the first and stops at the second.
// Putting the row with minimum 1 first would hide the other two.
const std::vector<product_entry> &product_table() {
    // Row 10's id is 0x7000: the R5x/R7x family of rows 8 to 13 differs
    // only in the low id nibble under mask 0xf00f.
    static const std::vector<product_entry> kTable = {
        {0x6956, 0xffff, 1, "Dude-K600", "Cedar", get_num<4>, get_num<1>, get_num<1>, get_num<2>},
        {0x0620, 0xffff, 1, "Dude-K620", "Cedar", get_num<4>, get_num<1>, get_num<1>, get_num<2>},
        {0x0720, 0xffff, 1, "Dude-K720", "Cedar", get_num<4>, get_num<1>, get_num<1>, get_num<1>},
        {0x0750, 0xffff, 1, "Dude-K760", "Cedar", get_num<4>, get_num<1>, get_num<1>, get_num<2>},
        {0x0820, 0xffff, 1, "Dude-K820", "Cedar", get_num<4>, get_num<1>, get_num<1>, get_num<1>},
        {0x0830, 0xffff, 1, "Dude-K830", "Cedar", get_num<4>, get_num<1>, get_num<1>, get_num<2>},
        {0x0860, 0xffff, 1, "Dude-K860", "Cedar", get_num<4>, get_num<1>, get_num<1>, get_num<2>},
        {0x0880, 0xffff, 1, "Dude-K880", "Cedar", get_num<4>, get_num<1>, get_num<1>, get_num<3>},
        {0x6000, 0xf00f, 1, "Dude-R71", "Juniper", get_num<4>, get_num<1>, get_num<1>, get_num<3>},
        {0x6001, 0xf00f, 1, "Dude-R72", "Juniper", get_num<4>, get_num<1>, get_num<1>, get_num<3>},
        {0x7000, 0xf00f, 1, "Dude-R51", "Juniper", get_num<4>, get_num<2>, get_num<2>,
         get_num_eng_r51},
        {0x7001, 0xf00f, 1, "Dude-R76", "Juniper", get_num<8>, get_num<2>, get_num<2>, get_num<3>},
        {0x7002, 0xf00f, 1, "Dude-R52", "Juniper", get_num<8>, get_num<2>, get_num<2>,
         get_num_eng_r52},
        {0x7003, 0xf00f, 1, "Dude-R31", "Juniper", get_num<4>, get_num<2>, get_num<2>,
         get_num_eng_r31},
        {0x9000, 0xf00f, 1, "Dude-R77", "Sequoia", get_num<16>, get_num<4>, get_num<2>, get_num<2>},
        {0x9001, 0xf00f, 1, "Dude-R57", "Sequoia", get_num<16>, get_num<4>, get_num<2>, get_num<2>},
        {0x9003, 0xf00f, 1, "Dude-R57", "Sequoia", get_num<16>, get_num<4>, get_num<2>, get_num<2>},
        {0x9004, 0xf00f, 1, "Dude-R68", "Sequoia", get_num<16>, get_num<4>, get_num<2>, get_num<2>},
        {0x9002, 0xf00f, 1, "Dude-R78", "Sequoia", get_num<16>, get_num<4>, get_num<2>, get_num<2>},
        {0x9005, 0xf00f, 1, "Dude-R78AE", "Sequoia", get_num<16>, get_num<4>, get_num<2>,
         get_num<2>},
        {0xa002, 0xf00f, 1, "Dude-R710", "Sequoia", get_num<32>, get_num<8>, get_num<4>,
         get_num<2>},
        {0xa007, 0xf00f, 1, "Dude-R610", "Sequoia", get_num<32>, get_num<8>, get_num<4>,
         get_num<2>},
        {0xa003, 0xf00f, 1, "Dude-R510", "Sequoia", get_num_fma_r510, get_num_tex_r510,
         get_num_pix_r510, get_num_eng_r510},
        {0xa004, 0xf00f, 1, "Dude-R310", "Sequoia", get_num_fma_r510, get_num_tex_r510,
         get_num_pix_r510, get_num_eng_r510},
        {0xb002, 0xf00f, 10, "Zenith-R715", "Sequoia", get_num<64>, get_num<8>, get_num<4>,
         get_num<2>},
        {0xb002, 0xf00f, 7, "Dude-R715", "Sequoia", get_num<64>, get_num<8>, get_num<4>,
         get_num<2>},
        {0xb002, 0xf00f, 1, "Dude-R615", "Sequoia", get_num<64>, get_num<8>, get_num<4>,
         get_num<2>},
        {0xb003, 0xf00f, 1, "Dude-R615", "Sequoia", get_num<64>, get_num<8>, get_num<4>,
         get_num<2>},
        {0xc000, 0xf00f, 10, "Zenith-R720", "Zev GPU Gen5", get_num<64>, get_num<8>, get_num<4>,
         get_num<2>},
        {0xc000, 0xf00f, 6, "Dude-R720", "Zev GPU Gen5", get_num<64>, get_num<8>, get_num<4>,
         get_num<2>},
        {0xc000, 0xf00f, 1, "Dude-R620", "Zev GPU Gen5", get_num<64>, get_num<8>, get_num<4>,
         get_num<2>},
        {0xc001, 0xf00f, 1, "Dude-R620", "Zev GPU Gen5", get_num<64>, get_num<8>, get_num<4>,
         get_num<2>},
    };
    // The table is built on the first call and lives until the program ends, so row pointers from
    // find_row and the names copied from them stay valid.
    return kTable;
}

namespace {

// With by_cores false the core minimum is ignored, which finds the family of a GPU even if its
// core count fits no row. The result is null when nothing matches.
const product_entry *find_row(uint32_t product, int cores, bool by_cores) {
    for (const product_entry &row : product_table()) {
        // The mask removes the digits that vary inside a family: 0xa862 & 0xf00f is 0xa002. Rows
        // with mask 0xffff need the low 16 bits to match exactly.
        if ((product & row.mask) != row.id)
            continue;
        if (by_cores && cores < static_cast<int>(row.min_cores))
            continue;
        return &row;
    }
    return nullptr;
}

} // namespace

std::pair<uint32_t, uint64_t> prop_decoder::next(bool &ok) {
    ok = false;
    // Ending exactly on an entry boundary is the regular end, so truncated_ stays false here.
    if (pos_ >= blob_.size())
        return {0, 0};
    // pos_ is below the size at this point, so the unsigned subtraction cannot wrap. The same
    // holds for the check of the value, which follows once four key bytes are known to exist.
    if (blob_.size() - pos_ < 4) {
        truncated_ = true;
        return {0, 0};
    }
    uint32_t key = rd32(&blob_[pos_]);
    static const size_t kSizes[] = {1, 2, 4, 8};
    size_t size = kSizes[key & 3];
    if (blob_.size() - pos_ - 4 < size) {
        truncated_ = true;
        return {0, 0};
    }
    const uint8_t *v = &blob_[pos_ + 4];
    uint64_t value = size == 1 ? v[0] : size == 2 ? rd16(v) : size == 4 ? rd32(v) : rd64(v);
    // The position moves past whole entries only. A key of 6 means id 1 with a 4-byte value, so
    // this entry advances it by 8.
    pos_ += 4 + size;
    ok = true;
    return {(key >> 2) & 0xff, value};
}

bool prop_decoder::decode(gpuinfo_dude &info) {
    bool ok = true;
    for (;;) {
        auto [id, value] = next(ok);
        // Both kinds of ending leave the loop here; the return statement after it tells them apart
        // through truncated_.
        if (!ok)
            break;
        switch (id) {
        case 1:
            info.product_id = static_cast<uint32_t>(value);
            break;
        case 2:
            info.version_status = static_cast<uint32_t>(value);
            break;
        case 3:
            info.minor_rev = static_cast<uint32_t>(value);
            break;
        case 4:
            info.major_rev = static_cast<uint32_t>(value);
            break;
        case 12:
            info.available_memory = static_cast<uint32_t>(value);
            break;
        case 14:
            // The value is a power-of-two exponent for one slice. init_dude_props later multiplies
            // by the slice count: exponent 18 with 4 slices gives 262144 x 4 = 1048576 bytes.
            info.l2_size = pow2(value & 63);
            break;
        case 15:
            info.l2_slices = static_cast<uint32_t>(value);
            break;
        case 29:
            // Bits 24 to 29 hold the exponent of the width: 7 there gives 128 bits.
            info.bus_width = pow2((value >> 24) & 63);
            break;
        case 30:
            p30_ = static_cast<uint32_t>(value);
            // Kept aside instead of being evaluated at once, because the count callbacks also need
            // the product id and core count, which may come later in the blob.
            break;
        case 59:
            p59_ = static_cast<uint32_t>(value);
            break;
        case 62:
            // A blob without this entry passes; the check applies to a reported value.
            if (value != 1)
                return false; // the monitor handles a single core group only
            break;
        case 64:
            info.core_mask = value;
            info.core_count = static_cast<uint32_t>(popcount32(value));
            break;
        // Unknown ids are skipped without trouble because next() takes the value's length from the
        // key, not from the id.
        default:
            break;
        }
    }
    return !truncated_;
}

uint32_t get_num_fp32_fmas(uint32_t product, int cores, uint32_t p30, uint32_t p59) {
    const product_entry *row = find_row(product, cores, true);
    if (!row)
        return 0;
    // For a Dude-R76 row this is 8 lanes x 3 engines = 24 per core and cycle.
    return row->get_num_fma(cores, p30, p59) * row->get_num_eng(cores, p30, p59);
}

void apply_product_table(gpuinfo_dude &info, uint32_t p30, uint32_t p59) {
    int cores = static_cast<int>(info.core_count);
    const product_entry *row = find_row(info.product_id, cores, true);
    if (row) {
        info.num_engines = row->get_num_eng(cores, p30, p59);
        info.fp32_fmas = get_num_fp32_fmas(info.product_id, cores, p30, p59);
        info.fp16_fmas = 2 * info.fp32_fmas;
        info.texels = row->get_num_tex(cores, p30, p59);
        info.pixels = row->get_num_pix(cores, p30, p59);
    } else {
        // Without a matching row the figures become 0, so the page shows zeros beside the name
        // "Unknown".
        info.num_engines = info.fp32_fmas = info.fp16_fmas = info.texels = info.pixels = 0;
    }
    info.name = row ? row->name : "Unknown";
    // A second search without the core minimum. Every row asks for at least one core, so a GPU
    // reporting 0 cores gets no name or figures but can still get its architecture.
    const product_entry *family = find_row(info.product_id, cores, false);
    info.architecture = family ? family->architecture : "Unknown";
    // The id is reduced to its family form after the searches; an id that no row knows is kept
    // whole, so the page shows what the driver reported.
    if (family)
        info.product_id &= family->mask;
}

bool check_version() {
    uint8_t legacy[16] = {};
    // A successful call is not enough: if both version fields are zero, the driver is treated as
    // one with the current interface.
    if (ioctl(g_fd, kReqLegacyVersion, legacy) == 0 && (rd16(legacy + 8) || rd16(legacy + 10))) {
        g_interface = dude_interface::legacy;
        return version_accepted(rd16(legacy + 8), rd16(legacy + 10));
    }
    g_interface = dude_interface::current;
    uint8_t ver[4] = {};
    if (ioctl(g_fd, kReqVersion, ver) != 0)
        return false;
    // An answer of 0.0 carries no version, so the second request asks again with a fresh buffer.
    if (rd16(ver) == 0 && rd16(ver + 2) == 0) {
        uint8_t again[4] = {};
        if (ioctl(g_fd, kReqVersionRetry, again) != 0)
            return false;
        return rd16(again) != 0 || rd16(again + 2) != 0;
    }
    return version_accepted(rd16(ver), rd16(ver + 2));
}

dude_interface driver_interface() {
    return g_interface;
}

// The same request is sent twice. With a zeroed argument its return value is the blob's size; with
// a buffer address and that size it fills the buffer.
bool init_dude_props_post_r21() {
    uint8_t arg[16] = {};
    int size = ioctl(g_fd, kReqPropBlob, arg);
    // Zero and negative answers are refused before the cast to unsigned, which would turn a
    // negative one into a huge size.
    if (size <= 0 || static_cast<uint32_t>(size) > kMaxPropertyBlob)
        return false;
    std::vector<uint8_t> blob(static_cast<size_t>(size));
    // The address travels as a 64-bit number, so the argument layout is the same in 32-bit and
    // 64-bit programs.
    wr64(arg, reinterpret_cast<uintptr_t>(blob.data()));
    wr32(arg + 8, static_cast<uint32_t>(size));
    wr32(arg + 12, 0);
    int filled = ioctl(g_fd, kReqPropBlob, arg);
    if (filled < 0)
        return false;
    prop_decoder decoder(blob.data(), blob.size());
    if (!decoder.decode(g_info))
        return false;
    // Has to follow the whole decode, since the table search and callbacks use the product id,
    // core count and both raw properties.
    apply_product_table(g_info, decoder.p30(), decoder.p59());
    return true;
}

bool init_dude_props_pre_r21() {
    // One record serves as request and reply: the driver's answer overwrites the buffer that
    // carried the request number.
    uint8_t rec[kLegacyRecordSize] = {};
    wr32(rec, 526);
    if (ioctl(g_fd, kReqLegacyProps, rec) != 0)
        return false;
    if (rd32(rec + 268) != 1)
        return false; // a single core group only
    g_info.product_id = rd32(rec + 8);
    // Bytes 57 and 139 are exponents, byte 58 is a plain count. As in the blob reader, l2_size is
    // still the size of one slice here.
    g_info.l2_size = pow2(rec[57]);
    g_info.l2_slices = rec[58];
    g_info.bus_width = pow2(rec[139]);
    g_info.core_mask = rd64(rec + 280);
    g_info.core_count = static_cast<uint32_t>(popcount32(g_info.core_mask));
    // This record supplies neither raw property, so the callbacks get zeros: a Dude-R51 is then
    // shown with 3 engines.
    apply_product_table(g_info, 0, 0);
    return true;
}

bool init_dude_props() {
    if (g_ready)
        return true;
    g_fd = open(kDevice, O_RDONLY | O_CLOEXEC);
    if (g_fd < 0)
        return false;
    struct stat st;
    // Something other than a character device at this path is turned away before any driver
    // request is sent to it.
    if (fstat(g_fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        close(g_fd);
        g_fd = -1;
        return false;
    }
    // The order matters: the version check selects the interface that the flags request depends
    // on.
    if (!check_version() || !set_context_flags())
        return false;
    bool ok = g_interface == dude_interface::current ? init_dude_props_post_r21()
                                                     : init_dude_props_pre_r21();
    if (!ok)
        return false;
    // Turns the size of one slice into the documented total. It serves both property readers, so
    // neither of them may multiply by itself.
    g_info.l2_size *= g_info.l2_slices;
    g_ready = true;
    return true;
}

const gpuinfo_dude &dude_props() {
    return g_info;
}

bool lumv_display_dude_gpu_info() {
    if (!init_dude_props()) {
        std::printf("ERROR: Failed to Init gpu dude info\n");
        return false;
    }
    const gpuinfo_dude &g = g_info;
    struct utsname uts = {};
    // uts is zeroed beforehand, so if uname fails the release prints as an empty string.
    uname(&uts);
    std::printf("\n");
    std::printf("Device configuration:\n");
    std::printf("  Kernel version: %s\n", uts.release);
    std::printf("GPU configuration:\n");
    std::printf("  Name: %s\n", g.name);
    std::printf("  Architecture: %s\n", g.architecture);
    std::printf("  GPU Total Available memory: %u bytes\n", g.available_memory);
    std::printf("  Model number: 0x%x\n", g.product_id);
    std::printf("  Core count: %u\n", g.core_count);
    std::printf("  Core mask: 0x%llx\n", static_cast<unsigned long long>(g.core_mask));
    std::printf("  GPU Version Status: %u\n", g.version_status);
    std::printf("  L2 cache count: %u\n", g.l2_slices);
    std::printf("  Total L2 cache size: %u bytes\n", g.l2_size);
    std::printf("  Bus width: %u bits\n", g.bus_width);
    std::printf("\n");
    std::printf("Per-core statistics:\n");
    std::printf("  Engine count: %u\n", g.num_engines);
    std::printf("  FP32 FMAs: %u/cy\n", g.fp32_fmas);
    std::printf("  FP16 FMAs: %u/cy\n", g.fp16_fmas);
    std::printf("  Texels: %u/cy\n", g.texels);
    std::printf("  Pixels: %u/cy\n", g.pixels);
    std::printf("Per-GPU statistics:\n");
    // The product table gives figures per core; the whole GPU is that times the core count, for
    // example 48 x 10 = 480.
    std::printf("  FP32 FMAs: %u/cy\n", g.fp32_fmas * g.core_count);
    std::printf("  FP16 FMAs: %u/cy\n", g.fp16_fmas * g.core_count);
    std::printf("  Texels: %u/cy\n", g.texels * g.core_count);
    std::printf("  Pixels: %u/cy\n", g.pixels * g.core_count);
    return true;
}

} // namespace perfscope
