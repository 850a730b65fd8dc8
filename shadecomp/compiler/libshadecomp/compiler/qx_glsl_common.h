/* Shared base of the shading-language compiler: status codes, the circular
 * list node every pooled record starts with, and the forward declarations
 * of the compiler's shared types.
 *
 * Naming of shared types: the struct tag equals the type name
 * (`typedef struct slsNAME_SPACE slsNAME_SPACE;`), so any header may repeat
 * the forward declaration and the owning header defines `struct slsNAME_SPACE
 * { ... };`. */
#ifndef QX_GLSL_COMMON_H
#define QX_GLSL_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "kal.h"
#include "tsc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compiler status codes (32-bit). Statuses of libKAL and libTSC pass through
 * unchanged. 0 is success, negative values are failures. */
#define slvSTATUS_OK 0
#define slvSTATUS_NOT_FOUND 5           /* lookup found nothing; not a failure */
#define slvSTATUS_INVALID_ARGUMENT (-1) /* missing argument */
#define slvSTATUS_OUT_OF_MEMORY (-3)
#define slvSTATUS_NOT_INITIALIZED (-6)        /* preprocessor object not initialised */
#define slvSTATUS_TOKEN_TOO_LONG (-10)        /* pasted token too long */
#define slvSTATUS_NO_SUCH_SPACE (-12)         /* no such name space */
#define slvSTATUS_EXTENSION_NOT_ENABLED (-13) /* built-in function's extension not enabled */
#define slvSTATUS_INVALID_DATA (-17) /* unknown #version, storage kind, dump file not opened */
#define slvSTATUS_NOT_IN_TABLE (-19)
#define slvSTATUS_MAIN_REDEFINED (-21) /* main defined twice */
#define slvSTATUS_PREPROCESSOR_ERROR (-2000)
#define slvSTATUS_COMPILE_ERROR (-2001)

#define slmIS_SUCCESS(s) ((s) >= 0)
#define slmIS_ERROR(s) ((s) < 0)

/* Report types of sloCOMPILER_Report. */
typedef enum slvREPORT_TYPE {
    slvREPORT_FATAL_ERROR = 0,
    slvREPORT_INTERNAL_ERROR = 1,
    slvREPORT_ERROR = 2,
    slvREPORT_WARN = 3,
} slvREPORT_TYPE;

/* Dump flags (sloCOMPILER.dumpFlags) and the mask given to sloCOMPILER_Dump. */
#define slvDUMP_NONE 0x0000
#define slvDUMP_SOURCE 0x0001       /* scanner input */
#define slvDUMP_PREPROCESSOR 0x0010 /* preprocessor objects */
#define slvDUMP_SCANNER 0x0100      /* scanner tokens */
#define slvDUMP_PARSER 0x0200       /* parser actions */
#define slvDUMP_IR 0x0400           /* names, types, IR tree */
#define slvDUMP_CODE_GENERATOR 0x1000
#define slvDUMP_CODE_EMITTER 0x2000
#define slvDUMP_ALL 0xFFFF

/* Compile flags (sloCOMPILER.compileFlags). */
#define slvOPTIMIZATION_CALCULATION 0x00001 /* constant-operand pow/clamp code */
#define slvOPTIMIZATION_UNROLL_ITERATION 0x00002
#define slvOPTIMIZATION_DATA_FLOW 0x00004 /* instruction merging in the emitter */
#define slvOPTIMIZATION_SHARE_VEC_CONSTANTS 0x00010
#define slvOPTIMIZATION_EXPAND_NORM 0x10000
#define slvOPTIMIZATION_CONST_ARRAY_INIT 0x20000
#define slvOPTIMIZATION_STRICT_ARITHMETIC 0x40000
#define slvOPTIMIZATION_DEFAULT 0xFFFF

/* The {previous, next} links of a circular doubly linked list. Every pooled
 * record and list entry starts with one; an empty head points to itself. */
typedef struct slsLIST_NODE {
    struct slsLIST_NODE *prev;
    struct slsLIST_NODE *next;
} slsLIST_NODE;

static inline void slsLIST_Initialize(slsLIST_NODE *head) {
    head->prev = head->next = head;
}
static inline int slsLIST_IsEmpty(const slsLIST_NODE *head) {
    return head->next == head;
}
/* Links node after the last entry of head. */
static inline void slsLIST_InsertLast(slsLIST_NODE *head, slsLIST_NODE *node) {
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}
/* Links node before the first entry of head. */
static inline void slsLIST_InsertFirst(slsLIST_NODE *head, slsLIST_NODE *node) {
    node->next = head->next;
    node->prev = head;
    head->next->prev = node;
    head->next = node;
}
/* Unlinks node from its list; the node then forms an empty list itself. */
static inline void slsLIST_Detach(slsLIST_NODE *node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = node;
}
static inline slsLIST_NODE *slsLIST_First(const slsLIST_NODE *head) {
    return head->next == head ? NULL : head->next;
}
static inline slsLIST_NODE *slsLIST_Last(const slsLIST_NODE *head) {
    return head->prev == head ? NULL : head->prev;
}
/* Walks every node of head; node must not be unlinked in the body (use
 * slmLIST_FOR_EACH_SAFE for that). */
#define slmLIST_FOR_EACH(head, node)                                                               \
    for (slsLIST_NODE *node = (head)->next; node != (head); node = node->next)
#define slmLIST_FOR_EACH_SAFE(head, node, nextNode)                                                \
    for (slsLIST_NODE *node = (head)->next, *nextNode = node->next; node != (head);                \
         node = nextNode, nextNode = node->next)

/* Slot of an interned pointer in a table of `size` slots (a power of two):
 * Fibonacci hashing, whose high bits spread the pointers' aligned low bits. */
static inline uint32_t slHashPointer(const void *p, uint32_t size) {
    uint64_t h = (uint64_t)(uintptr_t)p * 0x9E3779B97F4A7C15ull;
    return (uint32_t)(h >> 32) & (size - 1u);
}

/* Four-character object tags as stored in memory. */
#define slmTAG(a, b, c, d)                                                                         \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) |     \
     ((uint32_t)(uint8_t)(d) << 24))
#define slvTAG_COMPILER slmTAG('C', 'M', 'P', 'L')

/* Shared types, defined by their owners' headers. */
typedef struct sloCOMPILER sloCOMPILER;
typedef struct slsLAYOUT_QUALIFIER slsLAYOUT_QUALIFIER;
typedef struct slsDATA_TYPE slsDATA_TYPE;
typedef struct slsNAME slsNAME;
typedef struct slsNAME_SPACE slsNAME_SPACE;
typedef struct sloIR_BASE sloIR_BASE;
typedef struct sloIR_SET sloIR_SET;
typedef struct sloIR_CONSTANT sloIR_CONSTANT;
typedef struct slsIR_VISITOR slsIR_VISITOR;
typedef struct slsIR_OPERATION_TABLE slsIR_OPERATION_TABLE;
typedef struct sloPREPROCESSOR sloPREPROCESSOR;
typedef struct sloCODE_EMITTER sloCODE_EMITTER;
typedef struct sloCODE_GENERATOR sloCODE_GENERATOR;
typedef struct sloOBJECT_COUNTER sloOBJECT_COUNTER;
typedef struct slsGEN_CODE_PARAMETERS slsGEN_CODE_PARAMETERS;

#ifdef __cplusplus
}
#endif

#endif
