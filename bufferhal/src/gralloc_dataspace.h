// Graphics mapper lookups of the allocator (C++ interface).
#ifndef GRALLOC_DATASPACE_H
#define GRALLOC_DATASPACE_H

#include <android/hardware/graphics/mapper/4.0/IMapper.h>
#include <android/hardware/graphics/mapper/IMapper.h>

// The SoC's stable mapper, looked up once per process; NULL when its
// library or entry is missing or refuses to load.
AIMapper *GetMapper();
// A new strong reference to the HIDL mapper 4.0 service (looked up once per
// process, no retry), or an empty one.
android::sp<android::hardware::graphics::mapper::V4_0::IMapper> GetHidlMapper();

#endif
