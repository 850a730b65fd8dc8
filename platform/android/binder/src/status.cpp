// Status objects of the binder NDK stand-in.
#include "binder_internal.h"

extern "C" {

AStatus *AStatus_newOk(void) {
    return new AStatus();
}

AStatus *AStatus_fromExceptionCode(binder_exception_t exception) {
    auto *s = new AStatus();
    s->exception = exception;
    // Without a failing code here, AStatus_getStatus would return STATUS_OK for a status that is
    // not ok.
    if (exception == EX_TRANSACTION_FAILED)
        s->status = STATUS_FAILED_TRANSACTION;
    return s;
}

AStatus *AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char *message) {
    AStatus *s = AStatus_fromExceptionCode(exception);
    // A null message is stored as empty text, since a std::string cannot be assigned from a null
    // pointer.
    s->message = message ? message : "";
    return s;
}

AStatus *AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
    auto *s = new AStatus();
    s->exception = EX_SERVICE_SPECIFIC;
    s->service_specific = serviceSpecific;
    return s;
}

AStatus *AStatus_fromStatus(binder_status_t status) {
    auto *s = new AStatus();
    // STATUS_OK keeps the defaults, so the result equals that of AStatus_newOk.
    if (status != STATUS_OK) {
        s->exception = EX_TRANSACTION_FAILED;
        s->status = status;
    }
    return s;
}

bool AStatus_isOk(const AStatus *s) {
    return s->exception == EX_NONE;
}
binder_exception_t AStatus_getExceptionCode(const AStatus *s) {
    return s->exception;
}
int32_t AStatus_getServiceSpecificError(const AStatus *s) {
    return s->exception == EX_SERVICE_SPECIFIC ? s->service_specific : 0;
}

// Only EX_TRANSACTION_FAILED carries a status code of its own. Other exceptions, such as a
// service-specific 42, collapse to STATUS_FAILED_TRANSACTION.
binder_status_t AStatus_getStatus(const AStatus *s) {
    if (s->exception == EX_NONE)
        return STATUS_OK;
    if (s->exception == EX_TRANSACTION_FAILED)
        return s->status;
    return STATUS_FAILED_TRANSACTION;
}

// The pointer refers to the text inside the status, so it must not be used after AStatus_delete.
const char *AStatus_getMessage(const AStatus *s) {
    return s->message.c_str();
}
void AStatus_delete(AStatus *s) {
    delete s;
}

} // extern "C"
