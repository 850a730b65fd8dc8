// Reads of the chip feature row: little-endian words at fixed byte offsets,
// and the two-pass row lookup shared with the rest of the stack.
#include <string.h>

#include "apm_internal.h"
#include "qx_chip_feature.h"

// Decodes fields of a chip feature row one byte at a time, so neither host byte order nor the
// row's alignment matters. Flags sit at bit n % 8 of byte n / 8. The row lookup yields null when
// the chip table is not built in, so callers must test its result before reading words.
uint32_t apmRowU32(const void *row, unsigned int offset) {
    const unsigned char *b = static_cast<const unsigned char *>(row) + offset;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

unsigned int apmRowBit64(const void *row, unsigned int offset, unsigned int bit) {
    const unsigned char *b = static_cast<const unsigned char *>(row);
    return (b[offset + (bit % 64) / 8] >> (bit % 8)) & 1u;
}

unsigned int apmRowFlag(const void *row, unsigned int feature) {
    // A null row or an out-of-range feature reads as a clear flag, unlike the word reads, which
    // need a valid row.
    if (row == nullptr || feature >= QX_CHIP_FLAG_BIT_COUNT)
        return 0;
    const unsigned char *b = static_cast<const unsigned char *>(row) + QX_CHIP_FLAG_BYTE_OFFSET;
    return (b[feature / 8] >> (feature % 8)) & 1u;
}

const void *apmFindChipRecord(unsigned int chipID, unsigned int chipVersion, unsigned int productID,
                              unsigned int ecoID, unsigned int customerID) {
#ifdef APM_HAVE_CHIPFEATURE
    return findChipFeatureRecord(chipID, chipVersion, productID, ecoID, customerID);
#else
    (void)chipID;
    (void)chipVersion;
    (void)productID;
    (void)ecoID;
    (void)customerID;
    return nullptr;
#endif
}
