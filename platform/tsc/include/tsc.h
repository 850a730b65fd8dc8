/* libTSC umbrella header. */
#ifndef TSC_H
#define TSC_H

#include "tsc_types.h"
#include "tsc_caps.h"
#include "tsc_option.h"
#include "tsc_shader.h"
#include "tsc_shader_build.h"
#include "tsc_services.h"

#endif
