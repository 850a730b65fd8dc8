/* Test control of the libKAL stand-in: scripted failures, live-object
 * counters, captured printing, the front-end lock's record and the 3D engine
 * of the calling thread. Tests only; the product never includes this. */
#ifndef KAL_TESTCTL_H
#define KAL_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Services whose calls are counted and can be made to fail. */
typedef enum kal_service {
    KAL_SVC_ALLOCATE = 0, /* qxoOS_Allocate */
    KAL_SVC_FREE,         /* qxoOS_Free */
    KAL_SVC_STRDUP,       /* qxoOS_StrDup */
    KAL_SVC_GETENV,       /* qxoOS_GetEnv */
    KAL_SVC_OPEN,         /* qxoOS_Open */
    KAL_SVC_WRITE,        /* qxoOS_Write */
    KAL_SVC_CLOSE,        /* qxoOS_Close */
    KAL_SVC_ATOM,         /* qxoOS_AtomIncrement and qxoOS_AtomDecrement */
    KAL_SVC_LOCK,         /* qxoOS_LockGLFECompiler */
    KAL_SVC_UNLOCK,       /* qxoOS_UnLockGLFECompiler */
    KAL_SVC_GET3DENGINE,  /* qxo3D_Get3DEngine */
    KAL_SVC_GETAPI,       /* qxo3D_GetAPI */
    KAL_SVC_GETTIME,      /* qxoOS_GetTime */
    KAL_SVC_COUNT
} kal_service;

/* Forgets every scripted failure, zeroes the call counters and the lock
 * record, clears the captured lines and the calling thread's 3D engine.
 * Live-object counts are kept (they describe real memory). */
void kal_testctl_reset(void);

/* The nth call of svc from now on (1 = the next one) fails with status
 * (a negative value). With persistent non-zero every call from the nth on
 * fails. A later call for the same service replaces the script. */
void kal_testctl_fail_call(kal_service svc, uint64_t nth, int32_t status, int persistent);
/* Stops the scripted failure of svc. */
void kal_testctl_clear_failure(kal_service svc);
/* Calls of svc since the last reset (failed ones included). */
uint64_t kal_testctl_calls(kal_service svc);
/* Scripted failures of svc that have fired since the last reset. */
uint64_t kal_testctl_failures(kal_service svc);

/* Live objects: heap blocks of qxoOS_Allocate/qxoOS_StrDup not yet freed,
 * and their bytes; files open. */
int64_t kal_testctl_live_blocks(void);
int64_t kal_testctl_live_bytes(void);
int64_t kal_testctl_live_files(void);

/* Printing. With capture on, qxoOS_Print lines are kept (without the line
 * feed) instead of going to standard output. */
void kal_testctl_capture_print(int on);
size_t kal_testctl_printed_count(void);
/* Copies line i (0-based) into buf (truncated to size); returns its full
 * length, or -1 when there is no such line. */
int64_t kal_testctl_printed_line(size_t i, char *buf, size_t size);
/* All captured lines joined by line feeds, each line ending with one; a
 * heap text to free with free(). */
char *kal_testctl_printed_text(void);
void kal_testctl_clear_printed(void);

/* Front-end compiler lock record. */
uint64_t kal_testctl_fe_locks(void);   /* successful locks */
uint64_t kal_testctl_fe_unlocks(void); /* successful unlocks */
uint64_t kal_testctl_fe_misuses(void); /* recursive locks and foreign unlocks */
int kal_testctl_fe_held(void);         /* 1 while some thread holds it */
int kal_testctl_fe_held_by_me(void);   /* 1 while the calling thread holds it */

/* The 3D engine current in the calling thread and the client API it serves
 * (NULL engine: none). */
void kal_testctl_set_3d_engine(void *engine, uint32_t api);

/* Hardware feature availability for qxoHAL_IsFeatureAvailable. */
void kal_testctl_set_feature(uint32_t feature, int available);

#ifdef __cplusplus
}
#endif

#endif
