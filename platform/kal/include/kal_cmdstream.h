/* The simulated GPU's decoder of command streams and what its tests read
 * of committed streams. Opcodes, registers, fields and tokens are named in
 * the generated hardware vocabulary (gpu_hw.h), which this header includes.
 *
 * Stream rules: 32-bit little-endian words; every command occupies an even
 * number of words (commands start on 64-bit boundaries); the opcode is in
 * bits 31..27 of a command's first word. Beside the words of a state buffer
 * runs one GPU-mask byte per two words. */
#ifndef KAL_CMDSTREAM_H
#define KAL_CMDSTREAM_H

#include <stddef.h>
#include <stdint.h>

#include "gpu_hw.h"

#ifdef __cplusplus
extern "C" {
#endif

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
    KAL_CMDSTREAM_BAD_FILLER,   /* a state load's filler is not HW_FILLER */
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
/* Memory writes of committed streams (HW_FE_MEM_WRITE_LOW and
 * HW_BLT_MEM_LOW loads, which the front end runs at commit) whose
 * address lay in no video-memory node, since the last reset. */
size_t kal_gpu_testctl_dropped_memory_writes(void);
/* State loads of committed streams, since the last reset, to a register
 * that the hardware vocabulary (gpu_hw.h) does not name, or whose value
 * does not fit the register's fields; *firstRegister (optional) receives
 * the register of the first. */
size_t kal_gpu_testctl_unnamed_loads(uint32_t *firstRegister);
/* The distinct registers of those loads, ascending: up to capacity of them
 * go to registers; returns how many there are (at most 64 are kept). */
size_t kal_gpu_testctl_unnamed_registers(uint32_t *registers, size_t capacity);
/* Fence waits of committed streams without the compare bit whose u64 was 0
 * (or lay in no video-memory node) when the front end reached them: nothing
 * earlier in the stream or on the host set it, so the GPU would hang there.
 * Counted since the last reset. */
size_t kal_gpu_testctl_hung_waits(void);

#ifdef __cplusplus
}
#endif

#endif
