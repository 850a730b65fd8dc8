/* The reference interpreter's texture unit: sampling of test-bound
 * textures as tsc_interp.h describes it (level selection, wrapping,
 * nearest and linear filtering, cube faces, array layers, depth compare,
 * gather, texel fetch), and the binding of a texture to a sampler uniform
 * with its companion uniforms. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tsc_interp.h"

namespace {

float F(uint32_t w) {
    return tscInterpFloat(w);
}
uint32_t W(float v) {
    return tscInterpWord(v);
}

bool IsArray(uint32_t kind) {
    return kind == tscTEX_1D_ARRAY || kind == tscTEX_2D_ARRAY || kind == tscTEX_CUBE_ARRAY;
}
bool IsCube(uint32_t kind) {
    return kind == tscTEX_CUBE || kind == tscTEX_CUBE_ARRAY;
}
// The 1D kinds are stored as a single row. Level sizes, addressing and filtering use this test to
// ignore the height and the y coordinate, so neither needs a meaningful value for them.
bool OneRow(uint32_t kind) {
    return kind == tscTEX_1D || kind == tscTEX_1D_ARRAY;
}

// Placement of one mip level inside the single texel array that holds all levels back to back.
struct Level {
    uint32_t w, h, d; /* d: slices (3D depth, layers, faces x cubes) */
    // Counted in texels, not words; Texel() multiplies by 4 at the end.
    size_t first;     /* index of its first texel */
};

// Walks from level 0 and adds up the sizes of the levels passed, so first ends just after the
// previous level. An 8x4 2D texture has 32 texels in level 0, so level 1 (4x2) starts at 32 and
// level 2 (2x1) at 40. Only 3D depth shrinks with the level; layers and faces keep their count.
// Callers keep level below t.levels, which is not checked here.
Level LevelOf(const tscINTERP_TEXTURE &t, uint32_t level) {
    Level l{0, 0, 0, 0};
    for (uint32_t i = 0; i <= level; ++i) {
        // Adds the previous level's size before l is overwritten. On the first pass l is still
        // zero, so level 0 starts at 0.
        l.first += (size_t)l.w * l.h * l.d;
        l.w = std::max(t.width >> i, 1u);
        l.h = OneRow(t.kind) ? 1u : std::max(t.height >> i, 1u);
        if (t.kind == tscTEX_3D)
            l.d = std::max(t.depth >> i, 1u);
        else if (t.kind == tscTEX_CUBE)
            l.d = 6;
        else if (t.kind == tscTEX_CUBE_ARRAY)
            l.d = 6 * std::max(t.depth, 1u);
        else if (IsArray(t.kind))
            l.d = std::max(t.depth, 1u);
        else
            l.d = 1;
    }
    return l;
}

// Maps any texel index into [0, size). An unlisted mode clamps to the edge.
int32_t Wrap(int32_t i, uint32_t size, uint32_t mode) {
    const int32_t n = (int32_t)size;
    switch (mode) {
    case tscTEX_REPEAT:
        // % keeps the sign of i, hence the added n: with n = 4, i = -1 gives -1, then 3.
        return ((i % n) + n) % n;
    case tscTEX_MIRRORED_REPEAT: {
        // The pattern repeats every 2n texels and its second half runs backwards. With n = 4, i =
        // 4 gives t = 4 and texel 3, and i = -1 gives t = 7 and texel 0, so the edge texel appears
        // twice in a row.
        const int32_t t = ((i % (2 * n)) + 2 * n) % (2 * n);
        return t >= n ? 2 * n - 1 - t : t;
    }
    default:
        return std::min(std::max(i, 0), n - 1);
    }
}

// Address of the four words of a texel. Nothing is range-checked: x and y must already be wrapped
// or tested, and slice must lie within l.d. In a 4x4 level with first = 0, x = 1, y = 2, slice = 1
// gives texel (1 * 4 + 2) * 4 + 1 = 25, word 100.
const uint32_t *Texel(const tscINTERP_TEXTURE &t, const Level &l, int32_t x, int32_t y,
                      int32_t slice) {
    const size_t index = l.first + ((size_t)slice * l.h + (size_t)y) * l.w + (size_t)x;
    return t.texels + 4 * index;
}

/* Face and face coordinates of a cube direction. */
void CubeFace(float x, float y, float z, uint32_t *face, float *s, float *t) {
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    float sc, tc, ma;
    // The largest magnitude picks the face; on a tie x wins over y and y over z. Direction (1, 0,
    // -0.5) takes face 0 with sc = 0.5 and ma = 1, so s = 0.5 * (0.5 + 1) = 0.75 and t = 0.5.
    if (ax >= ay && ax >= az) {
        *face = x >= 0 ? 0 : 1;
        sc = x >= 0 ? -z : z;
        tc = -y;
        ma = ax;
    } else if (ay >= az) {
        *face = y >= 0 ? 2 : 3;
        sc = x;
        tc = y >= 0 ? z : -z;
        ma = ay;
    } else {
        *face = z >= 0 ? 4 : 5;
        sc = z >= 0 ? x : -x;
        tc = -y;
        ma = az;
    }
    *s = 0.5f * (sc / ma + 1.0f);
    *t = 0.5f * (tc / ma + 1.0f);
}

/* Where a lookup reads: normalised (or unnormalised) coordinates and the
 * slice. */
struct Point {
    float u, v, w; /* w: the 3D depth coordinate */
    // Filter() takes the negative value as its sign to derive the slice from w and to filter along
    // depth.
    int32_t slice; /* layer or face, -1 for 3D */
    bool unnormalised;
};

/* One filtered texel of level `level` (four words in out, as floats or
 * integers); a depth compare replaces each texel by its 0/1 result. */
void Filter(const tscINTERP_TEXTURE &t, uint32_t level, const Point &p, bool compare, float ref,
            uint32_t out[4]) {
    const Level l = LevelOf(t, level);
    // Normalised coordinates scale with the size of this level, so the same Point can be filtered
    // at two levels and blended.
    const float fu = p.unnormalised ? p.u : p.u * (float)l.w;
    const float fv = p.unnormalised ? p.v : p.v * (float)l.h;
    const float fw = p.w * (float)l.d;
    const bool cube = IsCube(t.kind);
    // Cube lookups clamp within the chosen face whatever the texture's wrap modes say; filtering
    // never reads a neighbouring face.
    const uint32_t wrapU = cube ? (uint32_t)tscTEX_CLAMP_TO_EDGE : t.wrap[0];
    const uint32_t wrapV = cube ? (uint32_t)tscTEX_CLAMP_TO_EDGE : t.wrap[1];
    // One component of a wrapped texel as a float, or its compare result. z counts only for 3D and
    // must already be wrapped; other kinds use the slice in p.
    auto value = [&](int32_t x, int32_t y, int32_t z, uint32_t c) -> float {
        const int32_t slice = p.slice >= 0 ? p.slice : z;
        const uint32_t *texel =
            Texel(t, l, Wrap(x, l.w, wrapU), OneRow(t.kind) ? 0 : Wrap(y, l.h, wrapV), slice);
        if (compare) {
            // Depth is read from the x word whatever c is. The reference stands on the left of the
            // comparison: qxSL_LESS passes when ref < depth.
            const float d = F(texel[0]);
            bool pass = false;
            switch (t.compare) {
            case qxSL_LESS:
                pass = ref < d;
                break;
            case qxSL_LESS_OR_EQUAL:
                pass = ref <= d;
                break;
            case qxSL_GREATER:
                pass = ref > d;
                break;
            case qxSL_GREATER_OR_EQUAL:
                pass = ref >= d;
                break;
            case qxSL_EQUAL:
                pass = ref == d;
                break;
            case qxSL_NOT_EQUAL:
                pass = ref != d;
                break;
            case qxSL_ALWAYS:
                pass = true;
                break;
            default:
                pass = false;
            }
            return pass ? 1.0f : 0.0f;
        }
        return F(texel[c]);
    };
    const bool is3D = p.slice < 0;
    // Integer textures take this path even with a linear filter, since their words are not floats
    // and cannot be averaged.
    if (t.filter == tscTEX_NEAREST || t.isInteger) {
        // floor rather than a cast, so that -0.25 becomes -1 and wraps to the far edge under
        // repeat instead of landing on texel 0.
        const int32_t x = (int32_t)std::floor(fu), y = (int32_t)std::floor(fv);
        const int32_t z = is3D ? Wrap((int32_t)std::floor(fw), l.d, t.wrap[2]) : 0;
        if (compare) {
            const float r = value(x, y, z, 0);
            for (int c = 0; c < 4; ++c)
                out[c] = W(r);
            return;
        }
        const int32_t slice = p.slice >= 0 ? p.slice : z;
        const uint32_t *texel =
            Texel(t, l, Wrap(x, l.w, wrapU), OneRow(t.kind) ? 0 : Wrap(y, l.h, wrapV), slice);
        // Copies the words untouched, which keeps integer texels exact.
        std::memcpy(out, texel, 4 * sizeof(uint32_t));
        return;
    }
    // Texel centres lie at half units. fu = 1.5 gives su = 1, hence texel 1 alone; fu = 2.0 gives
    // su = 1.5, hence texels 1 and 2 at weight 0.5 each.
    const float su = fu - 0.5f, sv = fv - 0.5f, sw = fw - 0.5f;
    const int32_t x0 = (int32_t)std::floor(su), y0 = (int32_t)std::floor(sv),
                  z0 = (int32_t)std::floor(sw);
    const float a = su - std::floor(su), b = OneRow(t.kind) ? 0.0f : sv - std::floor(sv),
                g = is3D ? sw - std::floor(sw) : 0.0f;
    for (uint32_t c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (int dz = 0; dz < (is3D ? 2 : 1); ++dz) {
            const int32_t z = is3D ? Wrap(z0 + dz, l.d, t.wrap[2]) : 0;
            const float gz = is3D ? (dz ? g : 1.0f - g) : 1.0f;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const float weight = (dx ? a : 1.0f - a) * (dy ? b : 1.0f - b) * gz;
                    // A zero weight must skip the texel, not multiply it: an infinite or NaN texel
                    // times 0 would turn the sum into NaN. This also drops the second row of 1D
                    // kinds, where b is 0.
                    if (weight != 0.0f)
                        sum += weight * value(x0 + dx, y0 + dy, z, c);
                }
        }
        out[c] = W(sum);
        // With a compare, sum is the weighted share of passing texels, the same for every
        // component, so one pass fills all four words.
        if (compare) {
            for (int k = 1; k < 4; ++k)
                out[k] = out[0];
            return;
        }
    }
}

} // namespace

extern "C" {

// The lookup without a level bias; all the work is in tscInterpSampleImplicit().
int32_t tscInterpSample(const tscINTERP_TEXTURE *t, uint32_t op, uint32_t modifier,
                        const uint32_t ma[4], const uint32_t mb[4], const uint32_t coord[4],
                        int integer, uint32_t out[4]) {
    return tscInterpSampleImplicit(t, op, modifier, ma, mb, 0.0f, coord, integer, out);
}

// Runs in a fixed order: size and LOD queries, coordinate decoding, gather, level selection, then
// fetch or filtering. bias is added only to a level computed from gradients (qxSL_TEXGRAD); the
// other modifiers ignore it.
int32_t tscInterpSampleImplicit(const tscINTERP_TEXTURE *t, uint32_t op, uint32_t modifier,
                                const uint32_t ma[4], const uint32_t mb[4], float bias,
                                const uint32_t coord[4], int integer, uint32_t out[4]) {
    if (!t || !t->texels || t->levels == 0 || t->width == 0)
        return tscINTERP_UNSUPPORTED;
    // Queries return before coord is read. The LOD range is returned as float words, the size as
    // integers.
    if (op == qxSL_GET_SAMPLER_LBS || op == qxSL_GET_SAMPLER_LMM) {
        if (op == qxSL_GET_SAMPLER_LMM) {
            out[0] = W(t->minLod);
            out[1] = W(t->maxLod);
            out[2] = W(0.0f);
            out[3] = W(0.0f);
            return 0;
        }
        const bool row = OneRow(t->kind);
        out[0] = t->width;
        out[1] = row ? (IsArray(t->kind) ? t->depth : 1u) : t->height;
        out[2] = row ? 1u : (t->kind == tscTEX_3D || IsArray(t->kind)) ? t->depth : 1u;
        out[3] = 1u;
        return 0;
    }
    float c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = integer ? (float)(int32_t)coord[i] : F(coord[i]);
    const bool proj = op == qxSL_TEXLDPROJ || op == qxSL_TEXLDPCFPROJ;
    const bool compare = op == qxSL_TEXLDPCF || op == qxSL_TEXLDPCFPROJ;
    // Must precede the reading of ref below: a reference held in z is divided by w as well.
    if (proj)
        for (int i = 0; i < 3; ++i)
            c[i] /= c[3];
    /* Coordinate components before the layer and the reference. */
    const uint32_t k = t->kind;
    const int spatial = IsCube(k) || k == tscTEX_3D ? 3 : 2;
    const bool array = IsArray(k);
    float ref = 0.0f;
    // Without qxSL_TEXPCF the reference follows the coordinates and the layer: z for 2D, w for a
    // 2D array or a cube. 1D kinds also count two spatial components, so their reference is in z,
    // or in w for an array.
    if (compare)
        ref = modifier == qxSL_TEXPCF ? F(mb[0]) : c[spatial + (array ? 1 : 0)];
    Point p{0, 0, 0, 0, op == qxSL_TEXLD_U};
    if (IsCube(k)) {
        uint32_t face;
        CubeFace(c[0], c[1], c[2], &face, &p.u, &p.v);
        int32_t layer = 0;
        if (array)
            layer = std::min(std::max((int32_t)std::nearbyint(c[3]), 0), (int32_t)t->depth - 1);
        // Faces of one cube are adjacent slices: face 2 of cube 1 is slice 8.
        p.slice = (int32_t)face + 6 * layer;
    } else {
        p.u = c[0];
        p.v = c[1];
        if (k == tscTEX_3D) {
            p.w = c[2];
            p.slice = -1;
        } else if (array) {
            // The layer rounds to the nearest integer and is clamped, so an outlying layer reads
            // the first or last one.
            p.slice = std::min(std::max((int32_t)std::nearbyint(c[2]), 0),
                               (int32_t)std::max(t->depth, 1u) - 1);
        }
    }
    // Gather reads level 0 only and ignores the filter mode. It returns one value from each texel
    // of the 2x2 footprint that linear filtering would use.
    if (modifier == qxSL_TEXGATHER) {
        const Level l = LevelOf(*t, 0);
        const float su = p.u * (float)l.w - 0.5f, sv = p.v * (float)l.h - 0.5f;
        const int32_t x0 = (int32_t)std::floor(su), y0 = (int32_t)std::floor(sv);
        // Result order: (x0, y0 + 1), (x0 + 1, y0 + 1), (x0 + 1, y0), (x0, y0).
        const int32_t xs[4] = {x0, x0 + 1, x0 + 1, x0}, ys[4] = {y0 + 1, y0 + 1, y0, y0};
        const uint32_t component = ma[0] & 3;
        for (int i = 0; i < 4; ++i) {
            const uint32_t *texel = Texel(
                *t, l, Wrap(xs[i], l.w, IsCube(k) ? (uint32_t)tscTEX_CLAMP_TO_EDGE : t->wrap[0]),
                Wrap(ys[i], l.h, IsCube(k) ? (uint32_t)tscTEX_CLAMP_TO_EDGE : t->wrap[1]),
                std::max(p.slice, 0));
            if (compare) {
                const float d = F(texel[0]), r = F(mb[0]);
                bool pass = t->compare == qxSL_LESS_OR_EQUAL      ? r <= d
                            : t->compare == qxSL_LESS             ? r < d
                            : t->compare == qxSL_GREATER          ? r > d
                            : t->compare == qxSL_GREATER_OR_EQUAL ? r >= d
                            : t->compare == qxSL_ALWAYS           ? true
                                                                  : false;
                out[i] = W(pass ? 1.0f : 0.0f);
            } else {
                out[i] = texel[component];
            }
        }
        return 0;
    }
    /* Texel units: an integer fetch or an unnormalised lookup, level 0
     * unless a level is given. */
    float lod = 0.0f;
    // No derivatives are available here, so the implicit level is 0 and a bias alone is already
    // the level.
    if (modifier == qxSL_TEXLOD)
        lod = F(mb[0]);
    else if (modifier == qxSL_TEXBIAS)
        lod = F(mb[0]);
    else if (modifier == qxSL_TEXGRAD) {
        const Level l = LevelOf(*t, 0);
        const float size[3] = {(float)l.w, (float)l.h, (float)l.d};
        const int n = k == tscTEX_3D ? 3 : OneRow(k) ? 1 : 2;
        float x2 = 0.0f, y2 = 0.0f;
        for (int i = 0; i < n; ++i) {
            const float dx = F(ma[i]) * size[i], dy = F(mb[i]) * size[i];
            x2 += dx * dx;
            y2 += dy * dy;
        }
        // Half the log of the squared length is the log of the length: a step of 4 texels gives
        // 0.5 * log2(16) = 2. Zero gradients give minus infinity, which the clamps below bring
        // into range.
        lod = 0.5f * std::log2(std::max(x2, y2)) + bias;
    }
    // The texture's own LOD range applies first, then the levels that exist. The second clamp must
    // come last: the conversions to uint32_t and LevelOf() below rely on 0 <= lod <= levels - 1.
    lod = std::min(std::max(lod, t->minLod), t->maxLod);
    const float top = (float)(t->levels - 1);
    lod = std::min(std::max(lod, 0.0f), top);
    // A fetch addresses texels directly, without wrapping or filtering. A fractional level is
    // truncated, and x or y outside the level fails with out left unwritten.
    if (integer && op == qxSL_TEXLD_U) {
        const uint32_t level = (uint32_t)lod;
        const Level l = LevelOf(*t, level);
        // Takes the original words rather than c, because a float cannot hold every integer above
        // 2^24.
        const int32_t x = (int32_t)coord[0], y = OneRow(k) ? 0 : (int32_t)coord[1];
        if (x < 0 || y < 0 || (uint32_t)x >= l.w || (uint32_t)y >= l.h)
            return tscINTERP_BAD_ADDRESS;
        std::memcpy(out, Texel(*t, l, x, y, std::max(p.slice, 0)), 4 * sizeof(uint32_t));
        return 0;
    }
    // Blends two filtered levels: lod 1.25 gives 0.75 of level 1 plus 0.25 of level 2. Integer
    // textures are excluded because their words cannot be blended as floats.
    if (t->mipFilter == tscTEX_LINEAR && !t->isInteger) {
        const uint32_t lo = (uint32_t)std::floor(lod), hi = std::min(lo + 1, t->levels - 1);
        const float frac = lod - std::floor(lod);
        uint32_t a[4], b[4];
        Filter(*t, lo, p, compare, ref, a);
        Filter(*t, hi, p, compare, ref, b);
        for (int i = 0; i < 4; ++i)
            out[i] = W(F(a[i]) * (1.0f - frac) + F(b[i]) * frac);
        return 0;
    }
    // Nearest level, with halves going down: lod 0.5 gives ceil(1.0) - 1 = 0, while 0.75 gives
    // ceil(1.25) - 1 = 1.
    const uint32_t level = (uint32_t)std::ceil(lod + 0.5f) - 1u;
    Filter(*t, std::min(level, t->levels - 1), p, compare, ref, out);
    return 0;
}

int32_t tscInterpBindTexture(const qxSHADER *shader, tscINTERP_STATE *state, const char *sampler,
                             uint32_t unit, const tscINTERP_TEXTURE *texture) {
    if (!shader || !state || !sampler || unit >= 8 || !texture)
        return tscINTERP_BAD_ARGUMENT;
    const std::string name(sampler);
    bool found = false;
    const bool row = OneRow(texture->kind);
    // Same layout as the qxSL_GET_SAMPLER_LBS answer in tscInterpSampleImplicit(); change both
    // together so that shaders see one size either way.
    const uint32_t base[4] = {
        texture->width, row ? (IsArray(texture->kind) ? texture->depth : 1u) : texture->height,
        row                                                      ? 1u
        : (texture->kind == tscTEX_3D || IsArray(texture->kind)) ? texture->depth
                                                                 : 1u,
        1u};
    // Scans the whole list without stopping at the sampler, since its companion uniforms may come
    // before or after it.
    for (uint32_t i = 0; i < shader->uniformCount; ++i) {
        const qxUNIFORM &u = shader->uniforms[i];
        if (!u.name || u.index >= tscINTERP_SYMBOLS)
            continue;
        uint32_t *words = state->uniforms[u.index][0];
        if (name == u.name) {
            for (int c = 0; c < 4; ++c)
                words[c] = unit;
            found = true;
        } else if ("#" + name + "$LodMinMax" == u.name) {
            words[0] = W(texture->minLod);
            words[1] = W(texture->maxLod);
            words[2] = W(0.0f);
            words[3] = W(0.0f);
        } else if ("#" + name + "$LevelBaseSize" == u.name) {
            std::memcpy(words, base, sizeof base);
        } else if ("#" + name + "$HWLevelBaseSize" == u.name) {
            // Smallest shift with 2^shift >= width: 256 gives 8, 5 gives 3.
            uint32_t shift = 0;
            while ((1u << shift) < texture->width)
                ++shift;
            words[0] = texture->width;
            words[1] = texture->height;
            words[2] = texture->width - 1;
            words[3] = shift;
        }
    }
    // The unit is left as it was when the shader has no uniform of that name.
    if (!found)
        return tscINTERP_BAD_ARGUMENT;
    // Keeps the pointer, not a copy: the texture must outlive its use through state, and later
    // changes to it show up in lookups but not in the uniform words written above.
    state->textures[unit] = texture;
    return 0;
}

} // extern "C"
