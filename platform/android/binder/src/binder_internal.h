// Records shared by the parts of the binder NDK stand-in.
#ifndef TLM_BINDER_INTERNAL_H
#define TLM_BINDER_INTERNAL_H

#include <android/binder_ibinder.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct AStatus {
    binder_exception_t exception = EX_NONE;
    binder_status_t status = STATUS_OK; // with EX_TRANSACTION_FAILED
    int32_t service_specific = 0;       // with EX_SERVICE_SPECIFIC
    std::string message;
};

struct AParcel {
    std::vector<uint8_t> data;
    mutable size_t pos = 0;
    // Strong references to the binders written into this parcel; the wire
    // holds their index.
    std::vector<AIBinder *> binders;
    ~AParcel();
};

struct AIBinder_Weak {
    AIBinder *binder;
};

struct AIBinder_Class {
    std::string descriptor;
    AIBinder_Class_onCreate on_create = nullptr;
    AIBinder_Class_onDestroy on_destroy = nullptr;
    AIBinder_Class_onTransact on_transact = nullptr;
    AIBinder_onDump on_dump = nullptr;
    AIBinder_handleShellCommand on_shell = nullptr;
    const char **names = nullptr;
    size_t name_count = 0;
};

struct AIBinder {
    std::atomic<int32_t> strong{1};
    // Weak references keep the record (not the object) alive: the object is
    // destroyed with its last strong reference, the record with the last
    // reference of either kind.
    std::atomic<int32_t> weak{0};
    bool remote = false;
    const AIBinder_Class *clazz = nullptr; // local: its class; remote: once associated
    void *user_data = nullptr;
    bool vintf = false;
    // Remote binders: the peer's descriptor and the connection to it, one
    // transaction at a time.
    std::string descriptor;
    int fd = -1;
    std::mutex io;
    bool dead = false;
};

namespace binder_fake {

// Largest message either side sends or accepts.
constexpr size_t kMaxMessage = 1 << 20;

// Handles a request on a local binder: checks the interface token, then
// runs the class's handler with the caller's ids.
binder_status_t handle_local(AIBinder *binder, transaction_code_t code, const AParcel &request,
                             AParcel *reply, uid_t uid, pid_t pid);
void record(const char *side, transaction_code_t code, binder_flags_t flags, size_t in, size_t out,
            binder_status_t status);
void count_binder(int delta);

} // namespace binder_fake

#endif
