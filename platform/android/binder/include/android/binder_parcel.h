/* Parcels (stand-in of the binder NDK): bytes with a position. Every value
 * takes a multiple of four bytes; reads fail at the end of the data and
 * lengths are bounded by the bytes that are left. */
#ifndef TLM_ANDROID_BINDER_PARCEL_H
#define TLM_ANDROID_BINDER_PARCEL_H

#include <stddef.h>
#include <stdint.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AParcel AParcel;
typedef struct AIBinder AIBinder;

/* Receives a string's length in bytes with its terminator (-1: null) and
 * returns the buffer to fill through *buffer; false refuses. */
typedef bool (*AParcel_stringAllocator)(void *stringData, int32_t length, char **buffer);
/* Receives an array's length (-1: null) and returns its storage. */
typedef bool (*AParcel_int32ArrayAllocator)(void *arrayData, int32_t length, int32_t **outBuffer);

AParcel *AParcel_create(void);
void AParcel_delete(AParcel *parcel);
int32_t AParcel_getDataPosition(const AParcel *parcel);
/* Positions beyond the data size or negative give STATUS_BAD_VALUE. */
binder_status_t AParcel_setDataPosition(const AParcel *parcel, int32_t position);
int32_t AParcel_getDataSize(const AParcel *parcel);
/* Copies the data of one parcel (bytes only, no binders) into another. */
binder_status_t AParcel_appendFrom(const AParcel *from, AParcel *to, int32_t start, int32_t size);

binder_status_t AParcel_writeInt32(AParcel *parcel, int32_t value);
binder_status_t AParcel_readInt32(const AParcel *parcel, int32_t *value);
binder_status_t AParcel_writeBool(AParcel *parcel, bool value);
binder_status_t AParcel_readBool(const AParcel *parcel, bool *value);
/* UTF-8 in memory, UTF-16 on the wire: int32 length in code units (-1 for
 * null), the units and a terminator, padded to four bytes. length is the
 * byte length without terminator, -1 for a null string. */
binder_status_t AParcel_writeString(AParcel *parcel, const char *string, int32_t length);
binder_status_t AParcel_readString(const AParcel *parcel, void *stringData,
                                   AParcel_stringAllocator allocator);
binder_status_t AParcel_writeInt32Array(AParcel *parcel, const int32_t *arrayData, int32_t length);
binder_status_t AParcel_readInt32Array(const AParcel *parcel, void *arrayData,
                                       AParcel_int32ArrayAllocator allocator);
/* A binder of this process (null allowed). Binders do not cross processes:
 * a parcel with a binder in it cannot be sent (STATUS_INVALID_OPERATION). */
binder_status_t AParcel_writeStrongBinder(AParcel *parcel, AIBinder *binder);
/* *binder receives a new strong reference, or null. */
binder_status_t AParcel_readStrongBinder(const AParcel *parcel, AIBinder **binder);
binder_status_t AParcel_writeStatusHeader(AParcel *parcel, const AStatus *status);
binder_status_t AParcel_readStatusHeader(const AParcel *parcel, AStatus **status);

#ifdef __cplusplus
}
#endif

#endif
