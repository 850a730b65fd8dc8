/* Reference interpreter of the libTSC stand-in: a test tool that runs the
 * instructions recorded in a shader object, so that generated code is
 * judged by the values it computes. It is never its own judge: its tests
 * compare its results with values computed independently.
 *
 * Contract (what each recorded instruction does):
 *
 * Machine. Temporary registers r0..r(tscINTERP_TEMPS-1) of four 32-bit
 * words (x, y, z, w), zero at the start of a run unless the caller set them.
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
 * infinity and NaN kept) and their unpack forms. Any other such call stops
 * the run with tscINTERP_UNSUPPORTED.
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
 * "_tlm_textureSize_*" (sampler, level: the level's size, layers kept) and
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
    uint32_t *memory;     /* caller-owned; may be NULL when memoryWords is 0 */
    uint32_t memoryWords; /* words of memory */
    uint32_t steps;       /* instructions executed by the last run */
    uint32_t killed;      /* the run ended at KILL */
    int32_t faultCode;    /* position of the instruction that stopped a run, else -1 */
    const struct tscINTERP_TEXTURE *textures[8]; /* texture units (caller-owned) */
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

/* Words of register reg of output index (its temporary plus reg). */
int32_t tscInterpOutput(const qxSHADER *shader, const tscINTERP_STATE *state, uint32_t index,
                        uint32_t reg, uint32_t out[4]);

#ifdef __cplusplus
}
#endif

#endif
