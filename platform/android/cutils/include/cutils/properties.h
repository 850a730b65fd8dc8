/* Android system properties, as the system's libraries read and write them. */
#ifndef TLM_CUTILS_PROPERTIES_H
#define TLM_CUTILS_PROPERTIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

/* Copies the value of key (or default_value, or "" when that is NULL) into
 * value, which holds PROPERTY_VALUE_MAX bytes; returns the length copied. */
int property_get(const char *key, char *value, const char *default_value);
/* Sets key to value: 0, or -EINVAL for a NULL/over-long key or value, or
 * another negative errno when the store cannot be written. */
int property_set(const char *key, const char *value);
/* "1", "y", "yes", "on", "true" are true; "0", "n", "no", "off", "false"
 * are false; anything else gives default_value. */
int8_t property_get_bool(const char *key, int8_t default_value);
/* A whole decimal (or 0x hexadecimal) number in range, else default_value. */
int64_t property_get_int64(const char *key, int64_t default_value);
int32_t property_get_int32(const char *key, int32_t default_value);

#ifdef __cplusplus
}
#endif

#endif
