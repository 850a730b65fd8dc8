// Lets Debian's VkFFT 1.2.26 (libvkfft-dev, header only) compile against
// Debian's glslang 12. VkFFT builds each shader with glslang's C interface
// and describes the compiler's limits in a local glslang_resource_t whose
// initializer predates glslang's nine mesh-shader (EXT) fields: the braced
// list of its "limits" member lands on an int, and the header does not
// compile.
//
// Include this header before <vkFFT.h>. It renames glslang_resource_t, for
// the rest of the translation unit, to LegacyGlslangResource: a record laid
// out as VkFFT's initializer expects (every int up to the NV mesh view
// count, the dual-source draw buffers, then the limits). Taking its address,
// as VkFFT does for glslang_input_t::resource, yields a complete
// glslang_resource_t: glslang's own defaults for the fields VkFFT does not
// know, VkFFT's values for the rest.
#ifndef VKFFT_GLSLANG_COMPAT_H
#define VKFFT_GLSLANG_COMPAT_H

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>

#include <cstddef>
#include <cstring>

namespace vkfftcompat {

/* The ints VkFFT initialises before the dual-source draw buffers: every
 * field of glslang_resource_t that precedes the EXT mesh-shader fields. */
constexpr size_t kLeadingInts =
    offsetof(glslang_resource_t, max_mesh_output_vertices_ext) / sizeof(int);

static_assert(offsetof(glslang_resource_t, max_mesh_view_count_nv) ==
                  (kLeadingInts - 1) * sizeof(int),
              "the fields before the EXT mesh limits are contiguous ints");

struct LegacyGlslangResource {
    int leading[kLeadingInts];
    int maxDualSourceDrawBuffers;
    glslang_limits_t limits;

    /* The complete record glslang reads. It lives until the next address
     * taken on this thread; VkFFT compiles one shader per input, within
     * the scope of its local record. */
    const glslang_resource_t *operator&() const {
        thread_local glslang_resource_t full;
        full = *glslang_default_resource();
        std::memcpy(&full, leading, sizeof leading);
        full.max_dual_source_draw_buffers_ext = maxDualSourceDrawBuffers;
        full.limits = limits;
        return &full;
    }
};

static_assert(sizeof(LegacyGlslangResource::leading) ==
                  offsetof(glslang_resource_t, max_mesh_output_vertices_ext),
              "VkFFT's leading ints cover the fields up to the EXT mesh limits");

} // namespace vkfftcompat

#define glslang_resource_t vkfftcompat::LegacyGlslangResource

#endif
