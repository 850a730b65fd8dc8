/* Composer logging: every message goes to the Android log with tag
 * "t_hwc". */
#ifndef HWC_LOG_H
#define HWC_LOG_H

#include <android/log.h>

#define HWC_LOG_TAG "t_hwc"
#define HWC_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, HWC_LOG_TAG, __VA_ARGS__)
#define HWC_LOGW(...) __android_log_print(ANDROID_LOG_WARN, HWC_LOG_TAG, __VA_ARGS__)
#define HWC_LOGI(...) __android_log_print(ANDROID_LOG_INFO, HWC_LOG_TAG, __VA_ARGS__)
#define HWC_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, HWC_LOG_TAG, __VA_ARGS__)

/* The messages of a bad device or bad arguments, with the method and line. */
#define HWC_INVALID_DEVICE() HWC_LOGE("%s(%d): Invalid device!", __func__, __LINE__)
#define HWC_INVALID_PARAMETERS() HWC_LOGE("%s(%d): Invalid parameters!", __func__, __LINE__)

#endif
