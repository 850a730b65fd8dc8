/* Image units of the reference interpreter: the library functions of image
 * variables (load, store, size and atomics) on caller-owned texel arrays,
 * with the conversion that the image's format applies to stored values
 * (contract in tsc_interp.h). */
#include "tsc_interp_library.h"

#include <cmath>
#include <cstring>
#include <string>

#include "tsc_interp.h"

namespace {

float f(uint32_t word) {
    float v;
    std::memcpy(&v, &word, sizeof v);
    return v;
}

uint32_t w(float value) {
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

/* The nearest half-precision value of v, as a float. */
float toHalf(float v) {
    if (std::isnan(v) || std::isinf(v))
        return v;
    const float a = std::fabs(v);
    if (a >= 65520.0f)
        return std::copysign(INFINITY, v);
    if (a < 6.103515625e-05f) /* subnormal halves: steps of 2^-24 */
        return std::nearbyint(v * 16777216.0f) / 16777216.0f;
    int e = 0;
    std::frexp(a, &e);
    const float step = std::ldexp(1.0f, e - 11);
    return std::copysign(std::nearbyint(a / step) * step, v);
}

uint32_t components(uint32_t format) {
    switch (format) {
    case tscIMG_R32F:
    case tscIMG_R32I:
    case tscIMG_R32UI:
        return 1;
    default:
        return 4;
    }
}

bool isFloatFormat(uint32_t format) {
    switch (format) {
    case tscIMG_RGBA32F:
    case tscIMG_RGBA16F:
    case tscIMG_R32F:
    case tscIMG_RGBA8:
    case tscIMG_RGBA8_SNORM:
        return true;
    default:
        return false;
    }
}

/* The texel words a store of value leaves in an image of format: each
 * component converted as the format holds it; the components the format
 * lacks read back as 0 and, for w, 1 (1.0 for float formats). */
void convert(uint32_t format, const uint32_t value[4], uint32_t out[4]) {
    for (int c = 0; c < 4; ++c) {
        const uint32_t v = value[c];
        switch (format) {
        case tscIMG_RGBA16F:
            out[c] = w(toHalf(f(v)));
            break;
        case tscIMG_RGBA8: {
            const float x = std::isnan(f(v)) ? 0.0f : std::fmin(std::fmax(f(v), 0.0f), 1.0f);
            out[c] = w(std::nearbyint(x * 255.0f) / 255.0f);
            break;
        }
        case tscIMG_RGBA8_SNORM: {
            const float x = std::isnan(f(v)) ? 0.0f : std::fmin(std::fmax(f(v), -1.0f), 1.0f);
            out[c] = w(std::nearbyint(x * 127.0f) / 127.0f);
            break;
        }
        case tscIMG_RGBA16I:
            out[c] = (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu);
            break;
        case tscIMG_RGBA8I:
            out[c] = (uint32_t)(int32_t)(int8_t)(v & 0xFFu);
            break;
        case tscIMG_RGBA16UI:
            out[c] = v & 0xFFFFu;
            break;
        case tscIMG_RGBA8UI:
            out[c] = v & 0xFFu;
            break;
        default:
            out[c] = v;
            break;
        }
    }
    if (components(format) == 1) {
        out[1] = out[2] = 0;
        out[3] = isFloatFormat(format) ? w(1.0f) : 1u;
    }
}

/* The slices of image: 3D depth, array layers, the six faces of a cube or
 * of each cube of a cube array, 1 for the other kinds. */
uint64_t slicesOf(const tscINTERP_IMAGE *image) {
    const uint64_t depth = image->depth ? image->depth : 1u;
    switch (image->kind) {
    case tscTEX_CUBE:
        return 6u;
    case tscTEX_CUBE_ARRAY:
        return 6u * depth;
    case tscTEX_3D:
    case tscTEX_2D_ARRAY:
        return depth;
    default:
        return 1u;
    }
}

/* The texel of image at the coordinate words (x; x, y; x, y and a slice:
 * depth, layer, cube face or layer-face of a cube array, 6 * cube + face),
 * or NULL outside the image. */
uint32_t *texelAt(const tscINTERP_IMAGE *image, const uint32_t coord[4]) {
    const int32_t x = (int32_t)coord[0];
    int32_t y = 0, z = 0;
    if (image->kind != tscTEX_BUFFER)
        y = (int32_t)coord[1];
    if (slicesOf(image) > 1 || image->kind == tscTEX_3D || image->kind == tscTEX_2D_ARRAY)
        z = (int32_t)coord[2];
    const uint32_t height = image->kind == tscTEX_BUFFER ? 1 : image->height;
    if (x < 0 || y < 0 || z < 0 || (uint32_t)x >= image->width || (uint32_t)y >= height ||
        (uint64_t)z >= slicesOf(image))
        return nullptr;
    const size_t index = ((size_t)z * height + (uint32_t)y) * image->width + (uint32_t)x;
    return image->texels + index * 4;
}

bool startsWith(const std::string &s, const char *prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

void tscInterpImageSize(const tscINTERP_IMAGE *image, uint32_t out[4]) {
    out[0] = image->width;
    out[1] = image->kind == tscTEX_BUFFER ? 0 : image->height;
    out[2] = image->kind == tscTEX_3D || image->kind == tscTEX_2D_ARRAY ||
                     image->kind == tscTEX_CUBE_ARRAY
                 ? image->depth
                 : 0;
    out[3] = 0;
}

int32_t tscInterpImageCall(const char *name, tscINTERP_IMAGE *const units[], uint32_t unitCount,
                           const uint32_t *const in[], uint32_t inputs, uint32_t *const out[],
                           uint32_t outputs, const uint32_t enables[]) {
    const std::string fn = name ? name : "";
    if (!startsWith(fn, "_tlm_image_") || inputs < 1 || in[0][0] >= unitCount || !units[in[0][0]])
        return -2;
    tscINTERP_IMAGE *image = units[in[0][0]];
    uint32_t r[4] = {0, 0, 0, 0};
    if (startsWith(fn, "_tlm_image_size_")) {
        tscInterpImageSize(image, r);
    } else if (startsWith(fn, "_tlm_image_load_")) {
        if (inputs < 2)
            return -1;
        if (const uint32_t *t = texelAt(image, in[1]))
            std::memcpy(r, t, sizeof r);
    } else if (startsWith(fn, "_tlm_image_store_")) {
        if (inputs < 3)
            return -1;
        if (uint32_t *t = texelAt(image, in[1]))
            convert(image->format, in[2], t);
        return 0;
    } else if (startsWith(fn, "_tlm_image_atomic_")) {
        /* _tlm_image_atomic_<op>_<form>_<int|uint|float>: on the x word */
        const std::string op = fn.substr(18, fn.find('_', 18) - 18);
        const bool cmp = op == "cmpxchg";
        if (inputs < (cmp ? 4u : 3u))
            return -1;
        const bool sign = fn.size() > 4 && fn.compare(fn.size() - 4, 4, "_int") == 0;
        uint32_t *t = texelAt(image, in[1]);
        if (t) {
            const uint32_t old = t[0], v = in[cmp ? 3 : 2][0];
            uint32_t now = old;
            if (op == "add")
                now = old + v;
            else if (op == "min")
                now = (sign ? (int32_t)v < (int32_t)old : v < old) ? v : old;
            else if (op == "max")
                now = (sign ? (int32_t)v > (int32_t)old : v > old) ? v : old;
            else if (op == "and")
                now = old & v;
            else if (op == "or")
                now = old | v;
            else if (op == "xor")
                now = old ^ v;
            else if (op == "xchg")
                now = v;
            else if (cmp)
                now = old == in[2][0] ? v : old;
            else
                return -1;
            t[0] = now;
            r[0] = old;
        }
    } else {
        return -1;
    }
    for (uint32_t o = 0; o < outputs && o < 1; ++o)
        for (int c = 0; c < 4; ++c)
            if (enables[o] & (1u << c))
                out[o][c] = r[c];
    return 0;
}

int32_t tscInterpBindImage(const qxSHADER *shader, tscINTERP_STATE *state, const char *name,
                           uint32_t unit, tscINTERP_IMAGE *image) {
    if (!shader || !state || !name || unit >= 8 || !image || !image->texels)
        return tscINTERP_BAD_ARGUMENT;
    const std::string image_name(name), size_name = "#sh_imageSize$" + image_name;
    bool found = false;
    for (uint32_t i = 0; i < shader->uniformCount; ++i) {
        const qxUNIFORM &u = shader->uniforms[i];
        if (!u.name || u.index >= tscINTERP_SYMBOLS)
            continue;
        uint32_t *words = state->uniforms[u.index][0];
        if (image_name == u.name) {
            for (int c = 0; c < 4; ++c)
                words[c] = unit;
            found = true;
        } else if (size_name == u.name) {
            tscInterpImageSize(image, words);
        }
    }
    if (!found)
        return tscINTERP_BAD_ARGUMENT;
    state->images[unit] = image;
    return 0;
}
