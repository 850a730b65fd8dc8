/* Binder classes and binder objects (stand-in of the binder NDK).
 *
 * A local binder is an object of this process; a remote one stands for a
 * binder of another process, reached over a Unix-domain SOCK_SEQPACKET
 * connection to that process's service socket (see binder_manager.h). A
 * transaction carries the class descriptor (the interface token) first;
 * the receiving side checks it before the class's transact handler runs,
 * and the handler's result comes back as the transaction's status. A peer
 * that has gone gives STATUS_DEAD_OBJECT. */
#ifndef TLM_ANDROID_BINDER_IBINDER_H
#define TLM_ANDROID_BINDER_IBINDER_H

#include <stdint.h>
#include <sys/types.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t transaction_code_t;
typedef uint32_t binder_flags_t;

enum { FLAG_ONEWAY = 0x01 };
enum { FIRST_CALL_TRANSACTION = 0x00000001, LAST_CALL_TRANSACTION = 0x00ffffff };

typedef struct AIBinder_Class AIBinder_Class;

/* Makes the user data of a new local binder from the argument of AIBinder_new. */
typedef void *(*AIBinder_Class_onCreate)(void *args);
/* Releases that user data when the last strong reference goes. */
typedef void (*AIBinder_Class_onDestroy)(void *userData);
/* Answers one transaction; the request is positioned after the token. */
typedef binder_status_t (*AIBinder_Class_onTransact)(AIBinder *binder, transaction_code_t code,
                                                     const AParcel *in, AParcel *out);
typedef binder_status_t (*AIBinder_onDump)(AIBinder *binder, int fd, const char **args,
                                           uint32_t numArgs);
typedef binder_status_t (*AIBinder_handleShellCommand)(AIBinder *binder, int in, int out, int err,
                                                       const char **argv, uint32_t argc);

AIBinder_Class *AIBinder_Class_define(const char *interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact);
void AIBinder_Class_setOnDump(AIBinder_Class *clazz, AIBinder_onDump onDump);
void AIBinder_Class_setHandleShellCommand(AIBinder_Class *clazz,
                                          AIBinder_handleShellCommand handleShellCommand);
/* codeToFunction[i] names code FIRST_CALL_TRANSACTION + i; the strings
 * must outlive the class. */
void AIBinder_Class_setTransactionCodeToFunctionNameMap(AIBinder_Class *clazz,
                                                        const char **codeToFunction, size_t length);
const char *AIBinder_Class_getDescriptor(const AIBinder_Class *clazz);
/* Function name of a code, or null (recorded map of the class). */
const char *AIBinder_Class_getFunctionName(const AIBinder_Class *clazz, transaction_code_t code);

/* A new local binder with one strong reference. */
AIBinder *AIBinder_new(const AIBinder_Class *clazz, void *args);
bool AIBinder_isRemote(const AIBinder *binder);
bool AIBinder_isAlive(const AIBinder *binder);
/* A remote binder becomes of clazz when its descriptor is the class's; a
 * local one only for its own class. */
bool AIBinder_associateClass(AIBinder *binder, const AIBinder_Class *clazz);
const AIBinder_Class *AIBinder_getClass(AIBinder *binder);
/* The descriptor the binder answers to (a remote binder's from its peer). */
const char *AIBinder_getDescriptor(const AIBinder *binder);
void *AIBinder_getUserData(AIBinder *binder);
void AIBinder_incStrong(AIBinder *binder);
void AIBinder_decStrong(AIBinder *binder);
int32_t AIBinder_debugGetRefCount(AIBinder *binder);

/* A weak reference: it does not keep the binder's object alive. */
typedef struct AIBinder_Weak AIBinder_Weak;
AIBinder_Weak *AIBinder_Weak_new(AIBinder *binder);
void AIBinder_Weak_delete(AIBinder_Weak *weak);
/* A new strong reference, or null when the object has gone. */
AIBinder *AIBinder_Weak_promote(AIBinder_Weak *weak);
void AIBinder_markVintfStability(AIBinder *binder);
bool AIBinder_isVintfStable(const AIBinder *binder);
/* The caller of the transaction being handled on this thread (this
 * process's own ids outside a transaction), from SO_PEERCRED. */
uid_t AIBinder_getCallingUid(void);
pid_t AIBinder_getCallingPid(void);
/* A new request parcel with the binder's interface token written. */
binder_status_t AIBinder_prepareTransaction(AIBinder *binder, AParcel **in);
/* Sends *in (taken and set to null) and, unless FLAG_ONEWAY, returns the
 * reply in *out, positioned at its start. */
binder_status_t AIBinder_transact(AIBinder *binder, transaction_code_t code, AParcel **in,
                                  AParcel **out, binder_flags_t flags);

#ifdef __cplusplus
}
#endif

#endif
