/* Stable graphics mapper interface stand-in (the C table a mapper
 * implementation library hands out through AIMapper_loadIMapper). Only the
 * operations the system uses are present. */
#ifndef TLM_AIMAPPER_IMAPPER_H
#define TLM_AIMAPPER_IMAPPER_H

#include <stddef.h>
#include <stdint.h>

#include <cutils/native_handle.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t AIMapper_Error;
enum {
    AIMAPPER_ERROR_NONE = 0,
    AIMAPPER_ERROR_BAD_DESCRIPTOR = 1,
    AIMAPPER_ERROR_BAD_BUFFER = 2,
    AIMAPPER_ERROR_BAD_VALUE = 3,
    AIMAPPER_ERROR_NO_RESOURCES = 5,
    AIMAPPER_ERROR_UNSUPPORTED = 7,
};

typedef int32_t AIMapper_Version;
enum { AIMAPPER_VERSION_5 = 5 };

/* Standard metadata type numbers used here. */
enum { AIMAPPER_STANDARD_METADATA_DATASPACE = 17 };

typedef struct AIMapperV5 {
    /* Writes the encoded standard metadata `standardMetadataType` of the
     * buffer into outData (up to outDataSize bytes). Returns the encoded
     * size (which may exceed outDataSize: nothing is written then), or a
     * negated AIMapper_Error. */
    int32_t (*getStandardMetadata)(buffer_handle_t buffer, int64_t standardMetadataType,
                                   void *outData, size_t outDataSize);
} AIMapperV5;

typedef struct AIMapper {
    AIMapper_Version version;
    AIMapperV5 v5;
} AIMapper;

/* Entry of a mapper implementation library. */
typedef AIMapper_Error (*AIMapper_loadIMapperFn)(AIMapper **outImplementation);

#ifdef __cplusplus
}
#endif

#endif
