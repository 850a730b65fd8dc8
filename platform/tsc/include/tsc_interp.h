/* Reference interpreter of the libTSC stand-in: a test tool that runs the
 * instructions recorded in a shader object, so that generated code is
 * judged by the values it computes. It is never its own judge: its tests
 * compare its results with values computed independently.
 *
 * Contract (what each recorded instruction does):
 *
 * Machine. As many temporary registers of four 32-bit words (x, y, z, w)
 * as the object declares (qxSHADER.tempRegCount), at least
 * tscINTERP_TEMPS: the first tscINTERP_TEMPS are the state's temps (as the
 * caller set them, zero otherwise, and left there by the run), the others
 * start at zero and live for the run; every output's registers are also
 * left in the state's outputs.
 * Attributes and uniforms are read-only inputs of four words per register,
 * addressed by (symbol index, register inside the symbol), set by the
 * caller. Outputs live in the temporaries their output record names
 * (qxOUTPUT.tempIndex); an output source reads that temporary. Memory is a
 * caller-owned array of 32-bit words addressed in bytes.
 *
 * Reading a source. Component c of a register source is word
 * (swizzle >> 2c) & 3 of the register; an indexed source (index mode 1..4)
 * adds the x, y, z or w word of temporary indexRegister, as a signed
 * integer, to the register number. A constant source gives its 32-bit
 * value in all four components.
 *
 * Value types. The instruction's format chooses how words are read and
 * written: qxSL_FLOAT (and FLOAT16, FLOAT64: computed in single precision)
 * as IEEE floats, qxSL_INTEGER (and INT8, INT16) as signed, qxSL_UINT32
 * (and UINT8, UINT16) and qxSL_BOOLEAN as unsigned 32-bit integers; the
 * narrow formats compute in 32 bits. Zero is +0.0 or -0.0 for floats, 0 otherwise.
 *
 * Writing. Only the components in the target's enable are written, into
 * temporary targetRegister (plus the index word for an indexed target).
 * Components are computed from the sources before any is written. An
 * instruction of a float format with saturation 1 (qxSHADER_AddSaturation)
 * clamps each result to [0, 1] before writing (NaN gives 0).
 *
 * Arithmetic (per enabled component c, a = source 0, b = source 1):
 * MOV a; ADD a+b; SUB a-b; MUL a*b (integers wrap); DIV a/b (integer
 * division by zero gives 0); MOD a%b for integers, fmod for floats; MIN,
 * MAX; ABS; NEG; SAT clamp(a, 0, 1); RCP 1/a; RSQ 1/sqrt(a); SQRT; FLOOR;
 * CEIL; FRAC a - floor(a); SIGN -1, 0 or 1; NORM a / length(a) over the
 * components the target enables; AND_BITWISE, OR_BITWISE, XOR_BITWISE,
 * NOT_BITWISE, LSHIFT, RSHIFT (shift count taken modulo 32; RSHIFT is
 * arithmetic for qxSL_INTEGER); DP2, DP3, DP4: the float dot product of the
 * first 2, 3 or 4 components, written to every enabled component.
 * Transcendental (floats, each by its single-precision C function): EXP
 * 2^a; LOG log2(a); POW a^b; SIN, COS, TAN, ASIN, ACOS, ATAN of a; ATAN2
 * atan2(a, b) (a is y). STEP: 0.0 where b < a, else 1.0 (a is the edge).
 * CROSS: the cross product of the first three components (w gets 0).
 * Bits (integer formats): POPCOUNT the set bits; FINDLSB the lowest set
 * bit, -1 for 0; FINDMSB the highest set bit (for a negative INTEGER the
 * highest clear bit), -1 when there is none; BIT_REVERSAL the 32 bits in
 * reverse order.
 *
 * Conditions (cond(a, b)): ALWAYS true; EQUAL, NOT_EQUAL, LESS,
 * LESS_OR_EQUAL, GREATER, GREATER_OR_EQUAL compare a with b in the format's
 * type; ZERO a is zero; NOT_ZERO a is not zero (NaN is not zero); AND both
 * non-zero; OR either non-zero; XOR exactly one non-zero.
 *
 * SET: where cond(a, b) holds, the component is written with b; elsewhere
 * the target keeps its value. (So SET ZERO t, s, v writes v where s is
 * zero, and SET NOT_ZERO t, s, one writes one where s is not zero.)
 * CMP: writes 0xFFFFFFFF where cond(a, b) holds and 0 elsewhere (every
 * format; a float reading of 0xFFFFFFFF is a NaN, which is not zero).
 *
 * CONV: converts a from the format held in b's word (a format code) to the
 * instruction's format. Float to INTEGER or UINT32 truncates toward zero
 * and saturates at the type's range; NaN gives 0; to BOOLEAN gives 1 for
 * non-zero. INTEGER or UINT32 to FLOAT rounds to nearest. FLOAT to FLOAT16
 * rounds to the nearest half-precision value (ties to even; beyond the half
 * range gives an infinity), still held as a float word; FLOAT16 to FLOAT
 * keeps the value. Between INTEGER,
 * UINT32 and BOOLEAN the bits are kept, except that BOOLEAN targets get 1
 * for non-zero. F2I is CONV from qxSL_FLOAT; I2F is CONV from the format
 * recorded with source 0 to qxSL_FLOAT.
 *
 * Control flow. JMP and JMP_ANY name a label (qxSHADER_AddLabel). Without
 * sources, or with condition ALWAYS, they are taken. With sources, cond(a,
 * b) is evaluated on all four swizzled components (b is 0 when absent): JMP
 * is taken when it holds on all four, JMP_ANY when it holds on any. (A
 * scalar source replicates its component, so "all four" is its one
 * component.) CALL pushes the next instruction's position and jumps to its
 * label; RET pops it, and ends the run when nothing is pushed. The body of
 * a function (qxSHADER_BeginFunction to qxSHADER_EndFunction) runs only
 * through CALL: reached otherwise, the run goes on after it. A run also
 * ends after the last instruction. KILL ends the run and sets killed.
 * NOP does nothing, and so do START_PARAM and END_OUT_PARAM, the markers
 * around the argument copies of a call.
 *
 * Memory. LOAD and LOAD_L: the address is a.x + b.x in bytes (a multiple
 * of 4); the k-th enabled component (counting x, y, z, w) gets the word at
 * address + 4k. STORE1 and STORE_L: the address is a.x alone and b is the
 * data; for the k-th enabled component c of the target, the word at
 * address + 4k receives component c of b (the target only names the
 * components, nothing is written to it). The local forms (LOAD_L,
 * STORE_L) address the same memory.
 *
 * Library functions. A CALL of a function that has no body in the object
 * and carries an intrinsic kind runs the function by its name,
 * "_tlm_<function>_<parameter type>", from its first input argument
 * register into its first output argument register (the enabled
 * components): the packing functions packUnorm2x16, packSnorm2x16,
 * packUnorm4x8, packSnorm4x8 (clamp, a NaN clamping to the lower bound,
 * scale, round to nearest even), packHalf2x16 (round to nearest even;
 * infinity and NaN kept) and their unpack forms. The other built-ins the
 * compiler calls by name take their input arguments in order and write
 * their output arguments in order (out parameters, then the return value),
 * each enabled component computed as GLSL defines it: tan, asin, acos,
 * acosh, atan, atan2 (y, x) by the single-precision C functions; round and
 * roundEven to the nearest integer, halves to even; findLSB (-1 for 0),
 * findMSB (signed: the highest bit that differs from the sign bit; -1 for
 * 0 and -1), bitfieldReverse, bitfieldExtract (value, offset, bits:
 * sign-extended for int; 0 bits give 0), bitfieldInsert (base, insert,
 * offset, bits) (an offset or bit count outside 0..32, or a sum above 32,
 * which GLSL leaves undefined, gives 0 and the base), uaddCarry and
 * usubBorrow (carry or borrow 1 or 0), ldexp, frexp, umulExtended and
 * imulExtended (msb, lsb of the 64-bit product), modf (whole part, then
 * fraction), fma, reflect (I - 2 dot(N, I) N over the result's enabled
 * components). Any other such call (the double-precision packing
 * functions among them) stops the run with tscINTERP_UNSUPPORTED.
 *
 * Images. An image value is the number of an image unit (the image
 * uniform's x word, set by tscInterpBindImage). The library functions
 * "_tlm_image_load_*" (image, coordinate) give the texel's four words,
 * "_tlm_image_store_*" (image, coordinate, value) write the value as the
 * unit's format holds it (rgba16f rounds to the nearest half, rgba8 and
 * rgba8_snorm clamp and round to 1/255 and 1/127 steps, the narrow integer
 * formats keep their low bits, one-component formats read back (x, 0, 0,
 * 1)), "_tlm_image_atomic_<op>_*" (image, coordinate, value; compare-swap:
 * compare, then value) change the texel's x word as the memory atomics do
 * and give its old value, "_tlm_image_size_*" the size. Coordinates are
 * integers: x; x, y; x, y and the slice (depth, layer, cube face, or
 * 6 * cube + face in a cube array). A
 * texel outside the image reads as 0 and is not written; a call on an
 * unbound unit stops the run with tscINTERP_UNSUPPORTED.
 *
 * Atomics (ATOMADD, ATOMSUB, ATOMMIN, ATOMMAX, ATOMAND, ATOMOR, ATOMXOR,
 * ATOMXCHG, ATOMCMPXCHG): a.x is the byte address of one word (a multiple
 * of 4) and the enabled target components receive the word as it was
 * before the operation. The word becomes old + b.x, old - b.x, the minimum
 * or maximum (compared as signed words for an INTEGER format, unsigned
 * otherwise), old & b.x, old | b.x, old ^ b.x, or b.x (exchange); the
 * compare-exchange writes b.x only where old equals b.y.
 *
 * Per-vertex inputs and outputs (geometry and tessellation stages). The
 * inputs of every vertex of the primitive or patch, and the per-vertex
 * outputs of a tessellation control shader, are banks of their own,
 * addressed by (vertex, symbol index, register inside the symbol), the
 * inputs set by the caller. ATTR_LD: a is an attribute source (the input
 * bank) or an output source (the output bank; symbol = the output's
 * position in the shader's output table), b.x the vertex number; the
 * register is the source's register plus its index word, and the enabled
 * target components receive that register's words in the source's
 * swizzle. ATTR_ST: the target register (plus its index word) lies in the
 * temporaries of one output (the output with the largest temporary number
 * not above it; its register inside the output is the difference); a is
 * the value and b.x the vertex number; for each enabled target component c
 * the output bank's word c receives component c of a.
 *
 * Interpolation functions. The machine is a single-sample rasteriser
 * running one pixel: an input's value is its value at the pixel centre,
 * the centroid and every sample lie at the centre, and the input's plane
 * is its value plus attributeSlopes (d/dx, d/dy per component, zero unless
 * the caller sets them) times the distance from the centre in pixels. The
 * library functions "_tlm_interpolateAtCentroid_*" and
 * "_tlm_interpolateAtSample_*" give the interpolant's value at the centre,
 * "_tlm_interpolateAtOffset_*" its plane's value at centre + offset (the
 * offset as given, in pixels). The interpolant argument is known by where
 * its words came from: a MOV from an attribute (or from a temporary that
 * holds one) records the attribute component behind each written
 * component, any other write forgets it; a component whose attribute is
 * not known keeps its value (the value at the centre).
 *
 * Rounding and saturation modifiers of an instruction are recorded by the
 * shader object but not applied here.
 *
 * Textures. A sampler value is the number of a texture unit (a sampler
 * uniform's x word, set by tscInterpBindTexture; GET_SAMPLER_IDX and
 * SAMPLER_ASSIGN copy it). A modifier instruction (TEXBIAS: b.x bias;
 * TEXLOD: b.x level; TEXGRAD: a and b the gradients; TEXGATHER: a.x the
 * component, b.x the reference of a shadow gather; TEXPCF: b.x the depth
 * reference) is kept for the next load, which consumes it. The loads TEXLD,
 * TEXLD_U (texel-unit coordinates: integers fetch, floats are unnormalised),
 * TEXLDPROJ (s, t, r divided by w), TEXLDPCF and TEXLDPCFPROJ (depth
 * compare: the reference is the component after the coordinate, or the
 * TEXPCF value) sample the unit's texture (tscINTERP_TEXTURE: levels,
 * layers, cube faces, nearest or linear filtering within and between
 * levels, repeat, clamp-to-edge or mirrored-repeat wrapping) at the
 * coordinate of source 1 and write the enabled components. Without a
 * level modifier the level is 0 plus the bias (a single fragment has no
 * derivatives; in a quad, tscInterpRunQuad, it comes from the quad's
 * coordinates); the level is clamped to the texture's LOD range and its
 * levels. Array layers are rounded and clamped to the layer count. A
 * gather returns the chosen component of the four texels of the linear
 * footprint at level 0 (order i0j1, i1j1, i1j0, i0j0). GET_SAMPLER_LBS
 * gives the base level's size (width, height or layers, depth or layers),
 * GET_SAMPLER_LMM the LOD range (min, max, 0). A load of an unbound unit
 * stops the run with tscINTERP_UNSUPPORTED. The library functions
 * "_tlm_textureSize_*" (sampler, level: the level's size, layers kept; of a
 * buffer its texel count, width times rows) and
 * "_tlm_textureGather_*" (sampler, coordinate, the component or, for the
 * shadow forms, the depth reference) run on the texture units too.
 *
 * Derivatives. DSX, DSY and FWIDTH run only in a quad (tscInterpRunQuad);
 * in a single run they stop it with tscINTERP_UNSUPPORTED.
 *
 * Anything else (other opcodes, an unset label, an address outside the
 * memory, a register outside the file, more than tscINTERP_CALL_DEPTH
 * nested calls, more than maxSteps instructions) stops the run with a
 * negative status and the failing instruction's position in faultCode. */
#ifndef TSC_INTERP_H
#define TSC_INTERP_H

#include <stdint.h>
#include <string.h>

#include "tsc_shader.h"

#ifdef __cplusplus
extern "C" {
#endif

#define tscINTERP_TEMPS 512
#define tscINTERP_SYMBOLS 32    /* attribute and uniform indices */
#define tscINTERP_SYMBOL_REGS 4 /* registers per attribute or uniform */
#define tscINTERP_CALL_DEPTH 64
#define tscINTERP_VERTICES 32 /* vertices of a primitive or patch */

/* Run statuses. */
#define tscINTERP_OK 0
#define tscINTERP_BAD_ARGUMENT (-1)
#define tscINTERP_UNSUPPORTED (-2) /* opcode, format, condition or source kind */
#define tscINTERP_STEP_LIMIT (-3)
#define tscINTERP_BAD_ADDRESS (-4) /* register or memory address out of range */
#define tscINTERP_NO_LABEL (-5)
#define tscINTERP_CALL_OVERFLOW (-6)

typedef struct tscINTERP_STATE {
    uint32_t temps[tscINTERP_TEMPS][4];
    uint32_t attributes[tscINTERP_SYMBOLS][tscINTERP_SYMBOL_REGS][4];
    uint32_t uniforms[tscINTERP_SYMBOLS][tscINTERP_SYMBOL_REGS][4];
    uint32_t vertexInputs[tscINTERP_VERTICES][tscINTERP_SYMBOLS][tscINTERP_SYMBOL_REGS][4];
    uint32_t vertexOutputs[tscINTERP_VERTICES][tscINTERP_SYMBOLS][tscINTERP_SYMBOL_REGS][4];
    /* registers 0..3 of each output (by its position in the output table)
     * as the last run left them, wherever its temporaries lie */
    uint32_t outputs[tscINTERP_SYMBOLS][tscINTERP_SYMBOL_REGS][4];
    uint32_t *memory;     /* caller-owned; may be NULL when memoryWords is 0 */
    uint32_t memoryWords; /* words of memory */
    uint32_t steps;       /* instructions executed by the last run */
    uint32_t killed;      /* the run ended at KILL */
    int32_t faultCode;    /* position of the instruction that stopped a run, else -1 */
    const struct tscINTERP_TEXTURE *textures[8]; /* texture units (caller-owned) */
    struct tscINTERP_IMAGE *images[8];           /* image units (caller-owned) */
    /* d/dx and d/dy of each attribute component in pixels (interpolation
     * functions); zero for flat inputs and unless set */
    float attributeSlopes[tscINTERP_SYMBOLS][tscINTERP_SYMBOL_REGS][4][2];
} tscINTERP_STATE;

/* Texture kinds, filters and wrap modes of the texture unit. */
enum {
    tscTEX_1D = 1,
    tscTEX_2D = 2,
    tscTEX_3D = 3,
    tscTEX_CUBE = 4,
    tscTEX_1D_ARRAY = 5,
    tscTEX_2D_ARRAY = 6,
    tscTEX_CUBE_ARRAY = 7,
    tscTEX_RECT = 8,
    tscTEX_BUFFER = 9 /* width texels a row (a power of two), height rows */
};
enum { tscTEX_NEAREST = 0, tscTEX_LINEAR = 1 };
enum { tscTEX_REPEAT = 0, tscTEX_CLAMP_TO_EDGE = 1, tscTEX_MIRRORED_REPEAT = 2 };

/* A texture bound to a unit. Texels are four words (floats, or integers
 * when isInteger is set); level 0 first, each level slice after slice (3D
 * slices, array layers, cube faces +x -x +y -y +z -z of each cube in
 * turn), rows of width texels. Level l is max(width >> l, 1) wide and
 * high (1D kinds: one row) and, for 3D, max(depth >> l, 1) deep; depth is
 * the layer count of arrays (cubes of cube arrays). compare is a
 * qxSL_CONDITION (reference OP texel.x) for depth compares, 0 for none. */
typedef struct tscINTERP_TEXTURE {
    uint32_t kind;
    uint32_t width, height, depth;
    uint32_t levels;
    uint32_t isInteger;
    const uint32_t *texels;
    uint32_t filter;    /* within a level */
    uint32_t mipFilter; /* between levels */
    uint32_t wrap[3];
    uint32_t compare;
    float minLod, maxLod;
} tscINTERP_TEXTURE;

/* Formats of an image unit: what a store leaves in a texel (the format a
 * layout qualifier names). */
enum {
    tscIMG_RGBA32F = 1,
    tscIMG_RGBA16F = 2,
    tscIMG_R32F = 3,
    tscIMG_RGBA8 = 4,
    tscIMG_RGBA8_SNORM = 5,
    tscIMG_RGBA32I = 6,
    tscIMG_RGBA16I = 7,
    tscIMG_RGBA8I = 8,
    tscIMG_R32I = 9,
    tscIMG_RGBA32UI = 10,
    tscIMG_RGBA16UI = 11,
    tscIMG_RGBA8UI = 12,
    tscIMG_R32UI = 13
};

/* An image bound to an image unit. Texels are four words each (floats or
 * integers, as the format), slice after slice (3D slices, array layers,
 * the six cube faces +x -x +y -y +z -z, the six faces of each cube of a
 * cube array in turn), rows of width texels; a buffer image (tscTEX_BUFFER)
 * is one row of width texels. kind is tscTEX_2D, tscTEX_3D, tscTEX_CUBE,
 * tscTEX_2D_ARRAY, tscTEX_CUBE_ARRAY or tscTEX_BUFFER; depth is the depth
 * of 3D images, the layer count of arrays and the cube count of cube
 * arrays. */
typedef struct tscINTERP_IMAGE {
    uint32_t kind;
    uint32_t width, height, depth;
    uint32_t format; /* tscIMG_* */
    uint32_t *texels;
} tscINTERP_IMAGE;

/* Binds image to unit (0..7) of state for the image uniform named name:
 * its x word gets the unit, and the size uniform the compiler made for it
 * ("#sh_imageSize$<name>") gets the size (width; height; depth, layers
 * or cubes, as the kind has them). An image the shader does not have is
 * tscINTERP_BAD_ARGUMENT. */
int32_t tscInterpBindImage(const qxSHADER *shader, tscINTERP_STATE *state, const char *name,
                           uint32_t unit, tscINTERP_IMAGE *image);

/* Binds texture to unit (0..7) of state for the sampler uniform named
 * sampler: its x word gets the unit, and the companion uniforms the
 * compiler made for it get the texture's values ("#<sampler>$LodMinMax":
 * min, max, 0.0; "#<sampler>$LevelBaseSize": the base size by dimension,
 * layers last; "#<sampler>$HWLevelBaseSize": row width, rows, width - 1,
 * log2 width). A sampler the shader does not have is
 * tscINTERP_BAD_ARGUMENT. */
int32_t tscInterpBindTexture(const qxSHADER *shader, tscINTERP_STATE *state, const char *sampler,
                             uint32_t unit, const tscINTERP_TEXTURE *texture);

/* The four words a texture load, gather or size query gives (used by the
 * run; exposed for tests of the texture unit). op is the qxSL opcode of
 * the load, modifier the pending modifier's opcode (0 none) with its
 * sources ma, mb; coord the load's coordinate words, integer whether they
 * are integers. */
int32_t tscInterpSample(const tscINTERP_TEXTURE *texture, uint32_t op, uint32_t modifier,
                        const uint32_t ma[4], const uint32_t mb[4], const uint32_t coord[4],
                        int integer, uint32_t out[4]);

/* tscInterpSample with a bias added to the level that TEXGRAD gradients
 * (ma, mb) give: the implicit level of a quad's load (its coordinate
 * differences as gradients, its TEXBIAS value as the bias). */
int32_t tscInterpSampleImplicit(const tscINTERP_TEXTURE *texture, uint32_t op, uint32_t modifier,
                                const uint32_t ma[4], const uint32_t mb[4], float bias,
                                const uint32_t coord[4], int integer, uint32_t out[4]);

/* The 32-bit word of a float and the float of a word (register contents
 * are words; float formats read them as IEEE single precision). */
static inline uint32_t tscInterpWord(float value) {
    uint32_t word;
    memcpy(&word, &value, sizeof word);
    return word;
}
static inline float tscInterpFloat(uint32_t word) {
    float value;
    memcpy(&value, &word, sizeof value);
    return value;
}

/* Runs the object's instructions from position 0 on state (registers and
 * inputs as the caller left them). Returns a tscINTERP_* status. */
int32_t tscInterpRun(const qxSHADER *shader, tscINTERP_STATE *state, uint32_t maxSteps);

/* Runs a 2 x 2 quad of fragments: lane x + 2y of states is the fragment at
 * (x, y), each with its own registers and inputs. The lanes run the same
 * instructions in step. DSX gives, in each lane, the source's value in the
 * right column minus the left column of its row (a[x=1] - a[x=0]), DSY the
 * lower row minus the upper row of its column, FWIDTH |DSX| + |DSY|; a
 * load without a level or gradient modifier (TEXLD, TEXLDPROJ, TEXLDPCF,
 * TEXLDPCFPROJ, float coordinates) takes its level from the quad's
 * coordinate differences as TEXGRAD gradients (projected coordinates for
 * the projective loads), plus a pending TEXBIAS. Such an instruction needs
 * all four lanes at it (a lane that ended or took another way stops the run
 * with tscINTERP_UNSUPPORTED). Every other instruction runs lane by lane as
 * in tscInterpRun. maxSteps bounds each lane. */
int32_t tscInterpRunQuad(const qxSHADER *shader, tscINTERP_STATE *const states[4],
                         uint32_t maxSteps);

/* Words of register reg of output index (its temporary plus reg): from
 * the state's temps when the register lies among them, else as the last
 * run left them in the state's outputs. */
int32_t tscInterpOutput(const qxSHADER *shader, const tscINTERP_STATE *state, uint32_t index,
                        uint32_t reg, uint32_t out[4]);

#ifdef __cplusplus
}
#endif

#endif
