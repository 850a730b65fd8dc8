// GPU description of the monitor: the Dude kernel driver's device, its
// interface version, the GPU's properties and the product table that names
// the GPU and gives its per-core throughput.
#ifndef PERFSCOPE_GPUINFO_DUDE_H
#define PERFSCOPE_GPUINFO_DUDE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace perfscope {

// The GPU as the monitor shows it. Throughput figures are per core and per
// cycle; l2_size is the total over all slices, in bytes.
struct gpuinfo_dude {
    const char *name = nullptr;
    const char *architecture = nullptr;
    uint32_t product_id = 0;
    uint32_t version_status = 0;
    uint32_t minor_rev = 0;
    uint32_t major_rev = 0;
    uint32_t core_count = 0;
    uint64_t core_mask = 0;
    uint32_t l2_slices = 0;
    uint32_t l2_size = 0;
    uint32_t bus_width = 0;
    uint32_t num_engines = 0;
    uint32_t fp32_fmas = 0;
    uint32_t fp16_fmas = 0;
    uint32_t texels = 0;
    uint32_t pixels = 0;
    uint32_t available_memory = 0;
};

// A count callback of the product table: (core count, raw GPU property 30,
// raw GPU property 59) -> count. Both properties are 0 on the legacy
// interface.
using count_fn = uint32_t (*)(int cores, uint32_t p30, uint32_t p59);

// One row of the product table. It matches a GPU when (product id & mask)
// == id and the GPU has at least min_cores cores.
struct product_entry {
    uint32_t id;
    uint32_t mask;
    uint32_t min_cores;
    const char *name;
    const char *architecture;
    count_fn get_num_fma;
    count_fn get_num_tex;
    count_fn get_num_pix;
    count_fn get_num_eng;
};

// The 32 rows, in search order (the first match wins).
const std::vector<product_entry> &product_table();

// Reads the property blob of the current driver interface: little-endian
// entries of a u32 key (property id = key >> 2, modulo 256; value size from
// key & 3: 1, 2, 4 or 8 bytes) followed by the value.
class prop_decoder {
  public:
    prop_decoder(const uint8_t *blob, size_t size) : blob_(blob, blob + size) {}
    // The next (id, value); ok turns false at the end of the blob or on an
    // entry cut short (then truncated() tells which).
    std::pair<uint32_t, uint64_t> next(bool &ok);
    // Fills info from the whole blob; false when an entry is cut short or
    // the GPU reports more than one core group.
    bool decode(gpuinfo_dude &info);
    bool truncated() const { return truncated_; }
    uint32_t p30() const { return p30_; }
    uint32_t p59() const { return p59_; }

  private:
    std::vector<uint8_t> blob_;
    size_t pos_ = 0;
    bool truncated_ = false;
    uint32_t p30_ = 0;
    uint32_t p59_ = 0;
};

// Largest property blob the monitor accepts from the driver; a larger size
// answer is refused rather than allocated.
constexpr uint32_t kMaxPropertyBlob = 64 * 1024;

// fma lanes x engines of the row matching product and cores, 0 when none
// matches.
uint32_t get_num_fp32_fmas(uint32_t product, int cores, uint32_t p30, uint32_t p59);

// Name, architecture, masked product id and throughput figures from the
// product table, applied to an info whose product id, core count and
// properties are read.
void apply_product_table(gpuinfo_dude &info, uint32_t p30, uint32_t p59);

// Which driver interface check_version found.
enum class dude_interface { unknown, legacy, current };

bool check_version();
dude_interface driver_interface();
bool init_dude_props_post_r21();
bool init_dude_props_pre_r21();
// Fills the process's gpuinfo_dude once; later calls return true at once.
bool init_dude_props();
const gpuinfo_dude &dude_props();
// Prints the GPU information page to standard output; false, after the
// failure line, when the GPU description could not be obtained.
bool lumv_display_dude_gpu_info();

} // namespace perfscope

#endif
