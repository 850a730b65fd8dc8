// Lookup and byte-level reads of the chip feature table.
#include "qx_chip_feature.h"

#include <cstring>

extern "C" {

// Defined in qx_chip_feature_table.cpp.
extern qxsCHIP_FEATURE_RECORD qxChipFeatureRows[QX_CHIP_FEATURE_ROW_COUNT];

qxsCHIP_FEATURE_RECORD *qxChipFeatureTable(void) {
    return qxChipFeatureRows;
}

qxsCHIP_FEATURE_RECORD *findChipFeatureRecord(uint32_t chipModel, uint32_t chipRevision,
                                              uint32_t productId, uint32_t ecoId,
                                              uint32_t customerId) {
    // Pass 1: rows that name one exact chip win over every revision family.
    for (qxsCHIP_FEATURE_RECORD &row : qxChipFeatureRows) {
        if (row.exactMatch != 0 && row.chipModel == chipModel && row.chipRevision == chipRevision &&
            row.productId == productId && row.ecoId == ecoId && row.customerId == customerId)
            return &row;
    }
    // Pass 2: a revision family shares bits 4-15; bits 0-3 count metal fixes
    // and bits 16-31 are not part of the family.
    for (qxsCHIP_FEATURE_RECORD &row : qxChipFeatureRows) {
        if (row.exactMatch == 0 && row.chipModel == chipModel && row.productId == productId &&
            row.ecoId == ecoId && row.customerId == customerId &&
            ((row.chipRevision ^ chipRevision) & 0xFFF0u) == 0)
            return &row;
    }
    return nullptr;
}

uint32_t qxChipU32(const qxsCHIP_FEATURE_RECORD *row, size_t byteOffset) {
    if (row == nullptr || byteOffset > sizeof(*row) - 4)
        return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(row) + byteOffset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t qxChipU64(const qxsCHIP_FEATURE_RECORD *row, size_t byteOffset) {
    if (row == nullptr || byteOffset > sizeof(*row) - 8)
        return 0;
    return static_cast<uint64_t>(qxChipU32(row, byteOffset)) |
           static_cast<uint64_t>(qxChipU32(row, byteOffset + 4)) << 32;
}

int qxChipFlag(const qxsCHIP_FEATURE_RECORD *row, unsigned bitIndex) {
    if (row == nullptr || bitIndex >= QX_CHIP_FLAG_BIT_COUNT)
        return 0;
    return (row->flags[bitIndex / 32] >> (bitIndex % 32)) & 1u;
}

} // extern "C"
