/* The trace layer: entries that log each call and its outcome, call the
 * core function of their slot and hand the call to the external tracer
 * ("libVulkan_Quillmark.so", functions "TR_vk<Name>") when it is bound. */
#ifndef VK_TRACE_H
#define VK_TRACE_H

#include <stddef.h>
#include <stdint.h>

#include "vk_dispatch.h"

/* The tracer library the trace layer loads, by name, and the prefix of its
 * function names. */
#define __VK_TRACER_LIBRARY "libVulkan_Quillmark.so"
#define __VK_TRACER_PREFIX "TR_vk"

/* Slot k: the tracer's "TR_vk<name of slot k>", or NULL; all NULL until a
 * binding succeeds and after one fails. Only the trace entries call it. */
extern __vkDispatchTable __vkTracerDispatchTable;

/* Loads the tracer library and resolves its 260 functions into
 * __vkTracerDispatchTable. 1 when all were bound; 0 (table all NULL, the
 * library unloaded when it lacked a symbol, one message printed) otherwise.
 * The loaded library stays loaded for the life of the process. */
int __vkInitTracerDispatchTable(void);

/* The enumerator name of a VkResult the trace layer knows, else
 * "__VK_ERROR_UNKNOWN_RESULT". A constant string. */
const char *__vkiGetResultString(VkResult result);

/* While call logging is on: prints codeSize bytes at pCode as upper-case
 * hexadecimal, 25 bytes a line, between a size line and a closing line.
 * A NULL pCode dumps no bytes. */
void __vkLogShaderStrings(size_t codeSize, const uint32_t *pCode);

#endif
