/* libKAL umbrella header. */
#ifndef KAL_H
#define KAL_H

#include "kal_os.h"
#include "kal_felock.h"
#include "kal_3d.h"
#include "kal_math.h"

#endif
