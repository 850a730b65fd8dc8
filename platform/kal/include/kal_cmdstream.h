/* GPU command words as the simulated GPU's front end reads them, and the
 * decoder that parses one committed stream. The table of opcodes, registers
 * and semaphore-token fields below is the one reference that the simulator's
 * units and the tests share.
 *
 * Stream rules: 32-bit little-endian words; every command occupies an even
 * number of words (commands start on 64-bit boundaries); the opcode is in
 * bits 31..27 of a command's first word. Beside the words of a state buffer
 * runs one GPU-mask byte per two words. */
#ifndef KAL_CMDSTREAM_H
#define KAL_CMDSTREAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opcodes (bits 31..27 of the first word) and the words each occupies. */
#define KAL_CMD_LOAD_STATE 1u         /* 1 + count words, plus a filler when count is even */
#define KAL_CMD_NOP 3u                /* 2 words, the second 0: no effect */
#define KAL_CMD_STALL 9u              /* 2 words: the semaphore token in the second */
#define KAL_CMD_DRAW 12u              /* 4 words */
#define KAL_CMD_CHIP_SELECT 13u       /* 2 words: core mask in bits 15..0, second word 0 */
#define KAL_CMD_WAIT_FENCE 15u        /* 2 words: wait on the memory at the second word's address */
#define KAL_CMD_DRAW_INDIRECT 16u     /* 2 words: second is the indirect record's address */
#define KAL_CMD_DISPATCH_INDIRECT 17u /* 2 words: second is the record's address */
#define KAL_CMD_POST_DRAW 19u         /* 2 words: 0x9800001F, 0 */
#define KAL_CMD_DRAW_INSTANCED 21u    /* 6 words: draw with first instance */

/* State-load first word: bit 26 fixed-point flag, bits 25..16 register
 * count (1 to 1023), bits 15..0 first register (32-bit register units). */
#define KAL_CMD_LOAD_FIXED_POINT (1u << 26)
#define KAL_CMD_LOAD_COUNT_MAX 1023u
/* The word that pads a state load of an even register count. */
#define KAL_CMD_FILLER 0xDEADBEEFu
/* Chip select of every core. */
#define KAL_CMD_ALL_CORES 0xFFFFu

/* Fence wait first word: bit 17 set waits until the u64 at the address
 * reaches the value of registers KAL_REG_WAIT_HIGH:KAL_REG_WAIT_LOW (a
 * timeline counter); clear, until the u64 there is non-zero (a hardware-
 * fence slot). Bits 15..0 are the waiting unit (0x0A, the front end). */
#define KAL_CMD_WAIT_COMPARE (1u << 17)
#define KAL_CMD_WAIT_UNIT 0x000Au

/* Registers whose meaning the stack relies on. */
#define KAL_REG_ADDRESS_LIMIT 0x006Bu /* upper bound of GPU addresses shaders may touch */
#define KAL_REG_SHADER_FLUSH 0x022Cu  /* shader-core cache flush, 0x1F all */
#define KAL_REG_SCISSOR_FIRST 0x0300u /* scissor and render area, fixed point */
#define KAL_REG_SCISSOR_LAST 0x0309u
#define KAL_REG_RS_KICK 0x0580u          /* KAL_RS_KICK_VALUE starts the resolve engine */
#define KAL_REG_RS_CONFIG 0x0581u        /* formats, downsampling, tiled bits, swap */
#define KAL_REG_RS_SRC_STRIDE 0x0583u    /* source stride word */
#define KAL_REG_RS_DST_STRIDE 0x0585u    /* destination stride word */
#define KAL_REG_RS_WINDOW 0x0588u        /* width | height << 16, samples */
#define KAL_REG_RS_CLEAR_CONTROL 0x058Fu /* 0: copy; else clear with byte enables */
#define KAL_REG_RS_CLEAR_VALUE 0x0590u   /* and 0x0591: the 64-bit clear pattern */
#define KAL_REG_RS_FLUSH 0x0594u         /* resolve-engine flush when 1 */
#define KAL_REG_RS_SRC_TS_ENABLE 0x0595u /* 2: the source's tile status is read */
#define KAL_REG_RS_TS_ADDRESS 0x0596u    /* tile-status buffer */
#define KAL_REG_RS_TS_SURFACE 0x0597u    /* surface the tile status describes */
#define KAL_REG_RS_TS_VALUE_LOW 0x0598u  /* fast-clear value, bits 31..0 */
#define KAL_REG_RS_EXTRA 0x05A8u         /* tile-status fill configuration */
#define KAL_REG_RS_TS_FILL_SIZE 0x05ACu  /* loading it fills from the tile status */
#define KAL_REG_RS_MODE 0x05AEu          /* 3: integer copy (no averaging) */
#define KAL_REG_RS_TS_VALUE_HIGH 0x05AFu /* fast-clear value, bits 63..32 */
#define KAL_REG_RS_SRC_ADDRESS 0x05B0u
#define KAL_REG_RS_DST_ADDRESS 0x05B8u
#define KAL_REG_RS_ORIGIN 0x05C0u  /* x | y << 16, 13 bits each, samples */
#define KAL_REG_RS_SRC_END 0x069Au /* last source byte of one operation */
#define KAL_REG_RS_DST_END 0x06B9u /* last destination byte of one operation */
#define KAL_RS_KICK_VALUE 0xBADABEEBu
#define KAL_REG_WAIT_LOW 0x01FAu          /* fence wait value, bits 31..0 */
#define KAL_REG_WAIT_HIGH 0x01FDu         /* fence wait value, bits 63..32 */
#define KAL_REG_SEMAPHORE 0x0E02u         /* semaphore: token of the pair */
#define KAL_REG_CACHE_FLUSH 0x0E03u       /* flush value: bit 2 colour/depth, 0x10 texture, ... */
#define KAL_REG_MEM_WRITE_ADDRESS 0x0E1Au /* memory write: GPU address of a u64 */
#define KAL_REG_MEM_WRITE_LOW 0x0E1Bu     /* value bits 31..0; loading it writes the u64 */
#define KAL_REG_MEM_WRITE_HIGH 0x0E26u    /* value bits 63..32 */
#define KAL_REG_SEMAPHORE_ALT 0x0F00u     /* second pair form: repeats the token */
#define KAL_REG_BLT_FIRST 0x5000u         /* BLT-engine registers 0x5000 to 0x50FA */
#define KAL_REG_BLT_DST_ADDRESS 0x5000u
#define KAL_REG_BLT_DST_CONFIG 0x5002u
#define KAL_REG_BLT_DST_STRIDE 0x5003u
#define KAL_REG_BLT_DST_TS_ADDRESS 0x5004u
#define KAL_REG_BLT_SRC_ADDRESS 0x5006u
#define KAL_REG_BLT_SRC_TS_ADDRESS 0x5008u
#define KAL_REG_BLT_SRC_CONFIG 0x5009u
#define KAL_REG_BLT_SRC_STRIDE 0x500Au
#define KAL_REG_BLT_ORIGIN 0x500Bu /* start dword of the slice (bits 15..0) */
#define KAL_REG_BLT_SIZE 0x500Cu   /* rows << 16 | width in dwords */
#define KAL_REG_BLT_FILL_VALUE 0x5011u
#define KAL_REG_BLT_FILL_MASK 0x5013u
#define KAL_REG_BLT_START 0x5018u /* 1 starts the operation */
#define KAL_REG_BLT_CONFIG 0x5019u
#define KAL_REG_BLT_TILE_COUNT 0x501Au  /* tiles of a fill from tile status */
#define KAL_REG_BLT_MEM_ADDRESS 0x5029u /* BLT memory write: GPU address of a u64 */
#define KAL_REG_BLT_MEM_LOW 0x502Au     /* value bits 31..0; loading it writes the u64 */
#define KAL_REG_BLT_SET_COMMAND 0x502Bu /* 3: latch the command */
#define KAL_REG_BLT_MEM_HIGH 0x502Du    /* value bits 63..32 */
#define KAL_REG_BLT_ENABLE 0x502Eu      /* 1 while BLT state is loaded */
#define KAL_REG_BLT_DST_END 0x503Du     /* last byte address of the destination */
#define KAL_REG_BLT_SRC_END 0x50CDu     /* last byte address of the source */
#define KAL_REG_BLT_CORE_MASK 0x50CEu
#define KAL_REG_BLT_TS_OFFSET 0x50FAu /* tile-status byte offset of a fill */
#define KAL_REG_BLT_LAST 0x50FAu
#define KAL_REG_OQ_ADDRESS 0x0E09u /* GPU address of the running occlusion query's partials */
#define KAL_REG_OQ_END 0x0E0Cu     /* KAL_OQ_END_VALUE ends the occlusion query */
#define KAL_REG_OQ_CONTROL 0x0E18u /* occlusion counter control */
#define KAL_OQ_END_VALUE 0x01DF5E76u
#define KAL_REG_CORE_CACHE 0x5311u /* 0 flushes the compute cache */
#define KAL_REG_L2_FLUSH 0x7003u   /* 1 flushes the level-2 cache */

/* Semaphore tokens: bits 4..0 source unit, 12..8 target unit, 23..20 source
 * GPU core and 27..24 target core (core-to-core), 29..28 prefix mark (3 in
 * the multi-GPU barrier's prefix). */
#define KAL_UNIT_FRONT_END 1u
#define KAL_UNIT_FRONT_END_ALT 5u
#define KAL_UNIT_PIXEL_ENGINE 7u
#define KAL_UNIT_CORE_TO_CORE 0x0Fu
#define KAL_UNIT_BLT_ENGINE 0x10u
#define KAL_TOKEN_SOURCE(t) ((t)&0x1Fu)
#define KAL_TOKEN_TARGET(t) (((t) >> 8) & 0x1Fu)
#define KAL_TOKEN_SOURCE_CORE(t) (((t) >> 20) & 0xFu)
#define KAL_TOKEN_TARGET_CORE(t) (((t) >> 24) & 0xFu)
#define KAL_TOKEN_PREFIX(t) (((t) >> 28) & 0x3u)

/* One decoded command. */
typedef struct kal_cmd {
    uint32_t opcode;
    uint32_t offset;    /* index of the command's first word in the stream */
    uint32_t wordCount; /* words the command occupies, filler included */
    /* State load: first register, register count and the fixed-point flag;
     * values are words offset + 1 ... offset + count. Other commands: 0. */
    uint32_t reg;
    uint32_t count;
    uint32_t fixedPoint;
    /* The command's second word (0 for a one-word state load). */
    uint32_t arg;
} kal_cmd;

/* Why a stream did not decode. */
typedef enum kal_cmdstream_error {
    KAL_CMDSTREAM_OK = 0,
    KAL_CMDSTREAM_ODD_LENGTH,   /* the stream's word count is odd */
    KAL_CMDSTREAM_BAD_OPCODE,   /* an opcode outside the table */
    KAL_CMDSTREAM_TRUNCATED,    /* a command runs past the stream's end */
    KAL_CMDSTREAM_BAD_COUNT,    /* a state load of 0 registers */
    KAL_CMDSTREAM_BAD_FILLER,   /* a state load's filler is not KAL_CMD_FILLER */
    KAL_CMDSTREAM_BAD_RESERVED, /* a word the format fixes holds another value */
    KAL_CMDSTREAM_MASK_LENGTH,  /* mask bytes given, but not one per two words */
    KAL_CMDSTREAM_OUT_OF_ROOM   /* more commands than the output can hold */
} kal_cmdstream_error;

/* Decodes wordCount words. mask (maskCount bytes) is optional: when given
 * there must be exactly wordCount / 2 bytes. Up to capacity commands go to
 * out (out may be NULL with capacity 0 to only check); *decoded (optional)
 * receives the number of commands found. On an error, *errorWord (optional)
 * receives the index of the offending word. */
kal_cmdstream_error kal_cmdstream_decode(const uint32_t *words, size_t wordCount,
                                         const uint8_t *mask, size_t maskCount, kal_cmd *out,
                                         size_t capacity, size_t *decoded, size_t *errorWord);

/* Words a state load of count registers occupies (count >= 1). */
uint32_t kal_cmdstream_load_words(uint32_t count);

/* Decodes the driver's words of record r of commit i the simulator kept
 * (kal_gpu_testctl.h): the words between the start reserve (record byte 72)
 * and the end reserve (byte 76), which are the kernel's;
 * KAL_CMDSTREAM_TRUNCATED with *decoded 0 when there is no such record. */
kal_cmdstream_error kal_gpu_testctl_decode_commit(size_t i, uint32_t record, kal_cmd *out,
                                                  size_t capacity, size_t *decoded,
                                                  size_t *errorWord);
/* Commits since the last reset whose streams did not decode (the front end
 * parses every commit as it arrives). */
size_t kal_gpu_testctl_undecodable_commits(void);
/* Memory writes of committed streams (KAL_REG_MEM_WRITE_LOW and
 * KAL_REG_BLT_MEM_LOW loads, which the front end runs at commit) whose
 * address lay in no video-memory node, since the last reset. */
size_t kal_gpu_testctl_dropped_memory_writes(void);
/* Fence waits of committed streams without the compare bit whose u64 was 0
 * (or lay in no video-memory node) when the front end reached them: nothing
 * earlier in the stream or on the host set it, so the GPU would hang there.
 * Counted since the last reset. */
size_t kal_gpu_testctl_hung_waits(void);

#ifdef __cplusplus
}
#endif

#endif
