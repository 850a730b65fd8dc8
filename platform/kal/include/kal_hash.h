/* libKAL: the MD5 digest (RFC 1321) the driver keys its pipeline cache
 * with. The context is the 96-byte record callers allocate themselves. */
#ifndef KAL_HASH_H
#define KAL_HASH_H

#include <stddef.h>
#include <stdint.h>

#include "kal_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXS_MD5_DIGEST_BYTES 16u

/* 96 bytes: the four state words, the message length in bytes, the
 * pending block and its fill. */
typedef struct qxsHASH_MD5CTX {
    uint32_t state[4];
    uint64_t length;
    uint8_t block[64];
    uint32_t fill;
    uint32_t reserved;
} qxsHASH_MD5CTX;
static_assert(sizeof(qxsHASH_MD5CTX) == 96, "the MD5 context is 96 bytes");

/* Starts a digest. qxSTATUS_OK, or qxSTATUS_INVALID_ARGUMENT for NULL. */
qxeSTATUS qxsHASH_MD5Init(qxsHASH_MD5CTX *ctx);
/* Adds size bytes (data may be NULL when size is 0). */
qxeSTATUS qxsHASH_MD5Update(qxsHASH_MD5CTX *ctx, const void *data, size_t size);
/* Writes the 16-byte digest; the context must be started again to reuse. */
qxeSTATUS qxsHASH_MD5Final(qxsHASH_MD5CTX *ctx, uint8_t digest[QXS_MD5_DIGEST_BYTES]);

#ifdef __cplusplus
}
#endif

#endif
