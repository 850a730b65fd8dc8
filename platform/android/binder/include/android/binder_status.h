/* Binder statuses and status objects (stand-in of the binder NDK). */
#ifndef TLM_ANDROID_BINDER_STATUS_H
#define TLM_ANDROID_BINDER_STATUS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t binder_status_t;
typedef int32_t binder_exception_t;

enum {
    STATUS_OK = 0,
    STATUS_UNKNOWN_ERROR = (-2147483647 - 1),
    STATUS_NO_MEMORY = -12,
    STATUS_INVALID_OPERATION = -38,
    STATUS_BAD_VALUE = -22,
    STATUS_BAD_TYPE = (STATUS_UNKNOWN_ERROR + 1),
    STATUS_NAME_NOT_FOUND = -2,
    STATUS_PERMISSION_DENIED = -1,
    STATUS_NO_INIT = -19,
    STATUS_ALREADY_EXISTS = -17,
    STATUS_DEAD_OBJECT = -32,
    STATUS_FAILED_TRANSACTION = (STATUS_UNKNOWN_ERROR + 2),
    STATUS_BAD_INDEX = -75,
    STATUS_NOT_ENOUGH_DATA = -61,
    STATUS_WOULD_BLOCK = -11,
    STATUS_TIMED_OUT = -110,
    STATUS_UNKNOWN_TRANSACTION = -74,
    STATUS_FDS_NOT_ALLOWED = (STATUS_UNKNOWN_ERROR + 7),
    STATUS_UNEXPECTED_NULL = (STATUS_UNKNOWN_ERROR + 8),
};

enum {
    EX_NONE = 0,
    EX_SECURITY = -1,
    EX_BAD_PARCELABLE = -2,
    EX_ILLEGAL_ARGUMENT = -3,
    EX_NULL_POINTER = -4,
    EX_ILLEGAL_STATE = -5,
    EX_NETWORK_MAIN_THREAD = -6,
    EX_UNSUPPORTED_OPERATION = -7,
    EX_SERVICE_SPECIFIC = -8,
    EX_PARCELABLE = -9,
    EX_TRANSACTION_FAILED = -129,
};

/* A status: an exception code, and the transport status when the exception
 * is EX_TRANSACTION_FAILED, or the service's own error code. */
typedef struct AStatus AStatus;

AStatus *AStatus_newOk(void);
AStatus *AStatus_fromExceptionCode(binder_exception_t exception);
AStatus *AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char *message);
AStatus *AStatus_fromServiceSpecificError(int32_t serviceSpecific);
/* STATUS_OK gives an OK status; any other value a failed transaction. */
AStatus *AStatus_fromStatus(binder_status_t status);
bool AStatus_isOk(const AStatus *status);
binder_exception_t AStatus_getExceptionCode(const AStatus *status);
int32_t AStatus_getServiceSpecificError(const AStatus *status);
/* STATUS_OK when OK, the transport status of a failed transaction, else
 * STATUS_FAILED_TRANSACTION. */
binder_status_t AStatus_getStatus(const AStatus *status);
const char *AStatus_getMessage(const AStatus *status);
void AStatus_delete(AStatus *status);

#ifdef __cplusplus
}
#endif

#endif
