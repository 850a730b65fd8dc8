// Binder classes, local and remote binders, transactions over Unix-domain
// SOCK_SEQPACKET connections, the service manager over a folder, and the
// transaction log of the binder NDK stand-in.
#include "binder_internal.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_testctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace binder_fake {
namespace {

constexpr uint32_t kHello = 0x4f4c4548;   // "HELO": the service's descriptor follows
constexpr uint32_t kRequest = 0x314e5854; // "TXN1": code, flags, size, data
constexpr uint32_t kReply = 0x31595052;   // "RPY1": status, size, data
constexpr size_t kRequestHeader = 16;
constexpr size_t kReplyHeader = 12;

std::mutex g_log_mutex;
std::vector<std::string> g_log;
std::mutex g_classes_mutex;
std::vector<std::unique_ptr<AIBinder_Class>> g_classes;
std::atomic<long> g_live{0};

thread_local bool t_in_call = false;
thread_local uid_t t_uid = 0;
thread_local pid_t t_pid = 0;

uint32_t rd32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void wr32(uint8_t *p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

bool read_token(const AParcel &request, std::string *token) {
    return AParcel_readString(&request, token, [](void *data, int32_t length, char **buf) {
               auto *text = static_cast<std::string *>(data);
               if (length <= 0)
                   return length == -1;
               text->assign(static_cast<size_t>(length), '\0');
               *buf = text->data();
               return true;
           }) == STATUS_OK;
}

// Serves one connection: the greeting, then requests until the peer goes.
void serve_connection(AIBinder *binder, int fd) {
    {
        const std::string &d = binder->clazz->descriptor;
        std::vector<uint8_t> hello(4 + d.size());
        wr32(hello.data(), kHello);
        std::memcpy(hello.data() + 4, d.data(), d.size());
        if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) {
            close(fd);
            AIBinder_decStrong(binder);
            return;
        }
    }
    struct ucred cred = {};
    socklen_t len = sizeof cred;
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
    std::vector<uint8_t> buf(kRequestHeader + kMaxMessage);
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            break;
        if (static_cast<size_t>(n) < kRequestHeader || rd32(buf.data()) != kRequest)
            break; // not a request of ours: drop the connection
        const uint32_t code = rd32(buf.data() + 4);
        const uint32_t flags = rd32(buf.data() + 8);
        const uint32_t size = rd32(buf.data() + 12);
        if (size != static_cast<size_t>(n) - kRequestHeader)
            break;
        AParcel request;
        request.data.assign(buf.data() + kRequestHeader, buf.data() + n);
        AParcel reply;
        binder_status_t status = handle_local(binder, code, request, &reply, cred.uid, cred.pid);
        if (flags & FLAG_ONEWAY)
            continue;
        if (!reply.binders.empty() && status == STATUS_OK)
            status = STATUS_INVALID_OPERATION; // binders do not cross processes here
        const size_t out = status == STATUS_OK ? reply.data.size() : 0;
        std::vector<uint8_t> msg(kReplyHeader + out);
        wr32(msg.data(), kReply);
        wr32(msg.data() + 4, static_cast<uint32_t>(status));
        wr32(msg.data() + 8, static_cast<uint32_t>(out));
        if (out)
            std::memcpy(msg.data() + kReplyHeader, reply.data.data(), out);
        if (send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) < 0)
            break;
    }
    close(fd);
    AIBinder_decStrong(binder);
}

bool service_path(const char *instance, sockaddr_un *addr) {
    const char *dir = std::getenv("BINDER_SERVICE_DIR");
    if (!dir || !instance || !*instance || std::strchr(instance, '/'))
        return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    int n = std::snprintf(addr->sun_path, sizeof addr->sun_path, "%s/%s", dir, instance);
    return n > 0 && static_cast<size_t>(n) < sizeof addr->sun_path;
}

} // namespace

void count_binder(int delta) {
    g_live += delta;
}

void record(const char *side, transaction_code_t code, binder_flags_t flags, size_t in, size_t out,
            binder_status_t status) {
    char line[160];
    std::snprintf(line, sizeof line, "%s code=%u flags=0x%x in=%zu out=%zu status=%d", side, code,
                  flags, in, out, status);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.emplace_back(line);
    if (const char *dir = std::getenv("BINDER_TRANSACTION_LOG")) {
        char path[4096];
        std::snprintf(path, sizeof path, "%s/%d.log", dir, static_cast<int>(getpid()));
        if (FILE *f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line);
            std::fclose(f);
        }
    }
}

binder_status_t handle_local(AIBinder *binder, transaction_code_t code, const AParcel &request,
                             AParcel *reply, uid_t uid, pid_t pid) {
    std::string token;
    binder_status_t status;
    const bool have_token = read_token(request, &token);
    if (have_token && !token.empty() && token.back() == '\0')
        token.pop_back();
    if (!have_token || token != binder->clazz->descriptor) {
        status = STATUS_BAD_TYPE; // the caller asked for another interface
    } else {
        const bool was = t_in_call;
        const uid_t old_uid = t_uid;
        const pid_t old_pid = t_pid;
        t_in_call = true;
        t_uid = uid;
        t_pid = pid;
        status = binder->clazz->on_transact(binder, code, &request, reply);
        t_in_call = was;
        t_uid = old_uid;
        t_pid = old_pid;
    }
    record("handle", code, 0, request.data.size(), reply->data.size(), status);
    return status;
}

} // namespace binder_fake

using namespace binder_fake;

extern "C" {

AIBinder_Class *AIBinder_Class_define(const char *interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
    if (!interfaceDescriptor || !onCreate || !onDestroy || !onTransact)
        return nullptr;
    auto clazz = std::make_unique<AIBinder_Class>();
    clazz->descriptor = interfaceDescriptor;
    clazz->on_create = onCreate;
    clazz->on_destroy = onDestroy;
    clazz->on_transact = onTransact;
    std::lock_guard<std::mutex> lock(g_classes_mutex);
    g_classes.push_back(std::move(clazz));
    return g_classes.back().get();
}

void AIBinder_Class_setOnDump(AIBinder_Class *clazz, AIBinder_onDump onDump) {
    clazz->on_dump = onDump;
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class *clazz,
                                          AIBinder_handleShellCommand handleShellCommand) {
    clazz->on_shell = handleShellCommand;
}

void AIBinder_Class_setTransactionCodeToFunctionNameMap(AIBinder_Class *clazz,
                                                        const char **codeToFunction,
                                                        size_t length) {
    clazz->names = codeToFunction;
    clazz->name_count = length;
}

const char *AIBinder_Class_getDescriptor(const AIBinder_Class *clazz) {
    return clazz->descriptor.c_str();
}

const char *AIBinder_Class_getFunctionName(const AIBinder_Class *clazz, transaction_code_t code) {
    if (code < FIRST_CALL_TRANSACTION || code - FIRST_CALL_TRANSACTION >= clazz->name_count)
        return nullptr;
    return clazz->names[code - FIRST_CALL_TRANSACTION];
}

AIBinder *AIBinder_new(const AIBinder_Class *clazz, void *args) {
    if (!clazz)
        return nullptr;
    auto *b = new AIBinder();
    b->clazz = clazz;
    b->user_data = clazz->on_create(args);
    count_binder(1);
    return b;
}

bool AIBinder_isRemote(const AIBinder *binder) {
    return binder->remote;
}

bool AIBinder_isAlive(const AIBinder *binder) {
    if (!binder->remote)
        return true;
    auto *b = const_cast<AIBinder *>(binder);
    std::lock_guard<std::mutex> lock(b->io);
    if (b->dead)
        return false;
    struct pollfd pfd = {b->fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR)))
        b->dead = true;
    return !b->dead;
}

bool AIBinder_associateClass(AIBinder *binder, const AIBinder_Class *clazz) {
    if (!binder || !clazz)
        return false;
    if (!binder->remote)
        return binder->clazz == clazz;
    if (binder->descriptor != clazz->descriptor)
        return false;
    binder->clazz = clazz;
    return true;
}

const AIBinder_Class *AIBinder_getClass(AIBinder *binder) {
    return binder->clazz;
}

const char *AIBinder_getDescriptor(const AIBinder *binder) {
    return binder->remote ? binder->descriptor.c_str() : binder->clazz->descriptor.c_str();
}

void *AIBinder_getUserData(AIBinder *binder) {
    return binder->remote ? nullptr : binder->user_data;
}

void AIBinder_incStrong(AIBinder *binder) {
    if (binder)
        binder->strong.fetch_add(1);
}

// Final releases and weak promotions are serialised, so that a record is
// freed exactly once, after both its strong and weak references are gone.
// Recursive: destroying an object may release weak references it held.
static std::recursive_mutex g_ref_mutex;

void AIBinder_decStrong(AIBinder *binder) {
    if (!binder || binder->strong.fetch_sub(1) != 1)
        return;
    std::lock_guard<std::recursive_mutex> lock(g_ref_mutex);
    binder->weak.fetch_add(1); // the record outlives the object's own release
    if (binder->remote) {
        if (binder->fd >= 0)
            close(binder->fd);
        binder->fd = -1;
    } else {
        binder->clazz->on_destroy(binder->user_data);
        binder->user_data = nullptr;
    }
    count_binder(-1);
    if (binder->weak.fetch_sub(1) == 1)
        delete binder;
}

AIBinder_Weak *AIBinder_Weak_new(AIBinder *binder) {
    if (!binder)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(g_ref_mutex);
    binder->weak.fetch_add(1);
    return new AIBinder_Weak{binder};
}

void AIBinder_Weak_delete(AIBinder_Weak *weak) {
    if (!weak)
        return;
    std::lock_guard<std::recursive_mutex> lock(g_ref_mutex);
    AIBinder *b = weak->binder;
    delete weak;
    if (b->weak.fetch_sub(1) == 1 && b->strong.load() == 0)
        delete b;
}

AIBinder *AIBinder_Weak_promote(AIBinder_Weak *weak) {
    if (!weak)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(g_ref_mutex);
    int32_t count = weak->binder->strong.load();
    while (count > 0)
        if (weak->binder->strong.compare_exchange_weak(count, count + 1))
            return weak->binder;
    return nullptr;
}

int32_t AIBinder_debugGetRefCount(AIBinder *binder) {
    return binder->strong.load();
}

void AIBinder_markVintfStability(AIBinder *binder) {
    binder->vintf = true;
}
bool AIBinder_isVintfStable(const AIBinder *binder) {
    return binder->vintf;
}

uid_t AIBinder_getCallingUid(void) {
    return t_in_call ? t_uid : getuid();
}
pid_t AIBinder_getCallingPid(void) {
    return t_in_call ? t_pid : getpid();
}

binder_status_t AIBinder_prepareTransaction(AIBinder *binder, AParcel **in) {
    if (!binder || !in)
        return STATUS_UNEXPECTED_NULL;
    const std::string &token = binder->remote ? binder->descriptor : binder->clazz->descriptor;
    auto parcel = std::make_unique<AParcel>();
    binder_status_t s =
        AParcel_writeString(parcel.get(), token.c_str(), static_cast<int32_t>(token.size()));
    if (s != STATUS_OK)
        return s;
    *in = parcel.release();
    return STATUS_OK;
}

binder_status_t AIBinder_transact(AIBinder *binder, transaction_code_t code, AParcel **in,
                                  AParcel **out, binder_flags_t flags) {
    if (!binder || !in || !*in || (!(flags & FLAG_ONEWAY) && !out))
        return STATUS_UNEXPECTED_NULL;
    std::unique_ptr<AParcel> request(*in);
    *in = nullptr;
    if (out)
        *out = nullptr;
    auto reply = std::make_unique<AParcel>();
    binder_status_t status;
    if (!binder->remote) {
        request->pos = 0;
        status = handle_local(binder, code, *request, reply.get(), getuid(), getpid());
    } else if (!request->binders.empty()) {
        status = STATUS_INVALID_OPERATION;
    } else if (request->data.size() > kMaxMessage) {
        status = STATUS_BAD_VALUE;
    } else {
        std::lock_guard<std::mutex> lock(binder->io);
        std::vector<uint8_t> msg(kRequestHeader + request->data.size());
        wr32(msg.data(), kRequest);
        wr32(msg.data() + 4, code);
        wr32(msg.data() + 8, flags);
        wr32(msg.data() + 12, static_cast<uint32_t>(request->data.size()));
        if (!request->data.empty())
            std::memcpy(msg.data() + kRequestHeader, request->data.data(), request->data.size());
        if (binder->dead || send(binder->fd, msg.data(), msg.size(), MSG_NOSIGNAL) < 0) {
            binder->dead = true;
            status = STATUS_DEAD_OBJECT;
        } else if (flags & FLAG_ONEWAY) {
            status = STATUS_OK;
        } else {
            std::vector<uint8_t> buf(kReplyHeader + kMaxMessage);
            ssize_t n = recv(binder->fd, buf.data(), buf.size(), 0);
            if (n <= 0) {
                binder->dead = true;
                status = STATUS_DEAD_OBJECT;
            } else if (static_cast<size_t>(n) < kReplyHeader || rd32(buf.data()) != kReply ||
                       rd32(buf.data() + 8) != static_cast<size_t>(n) - kReplyHeader) {
                status = STATUS_FAILED_TRANSACTION; // not a reply of ours
            } else {
                status = static_cast<binder_status_t>(rd32(buf.data() + 4));
                reply->data.assign(buf.data() + kReplyHeader, buf.data() + n);
            }
        }
    }
    record("send", code, flags, request->data.size(), reply->data.size(), status);
    if (!(flags & FLAG_ONEWAY)) {
        reply->pos = 0;
        *out = reply.release();
    }
    return status;
}

binder_status_t AServiceManager_addService(AIBinder *binder, const char *instance) {
    sockaddr_un addr;
    if (!binder || binder->remote || !service_path(instance, &addr))
        return STATUS_BAD_VALUE;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return STATUS_NO_INIT;
    unlink(addr.sun_path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return STATUS_NO_INIT;
    }
    AIBinder_incStrong(binder); // held by the service for the life of the process
    std::thread([binder, fd] {
        for (;;) {
            int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            AIBinder_incStrong(binder);
            std::thread(serve_connection, binder, conn).detach();
        }
    }).detach();
    return STATUS_OK;
}

AIBinder *AServiceManager_checkService(const char *instance) {
    sockaddr_un addr;
    if (!service_path(instance, &addr))
        return nullptr;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    struct timeval timeout = {5, 0}; // a greeting that never comes is no service
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char hello[4 + 1024];
    ssize_t n = -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        n = recv(fd, hello, sizeof hello, 0);
    if (n < 4 || rd32(reinterpret_cast<uint8_t *>(hello)) != kHello) {
        close(fd);
        return nullptr;
    }
    struct timeval none = {0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    auto *b = new AIBinder();
    b->remote = true;
    b->fd = fd;
    b->descriptor.assign(hello + 4, static_cast<size_t>(n - 4));
    count_binder(1);
    return b;
}

AIBinder *AServiceManager_getService(const char *instance) {
    return AServiceManager_checkService(instance);
}

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return numThreads > 0;
}
void ABinderProcess_startThreadPool(void) {}
void ABinderProcess_joinThreadPool(void) {
    for (;;)
        pause();
}

char *binder_testctl_transaction_log(void) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::string all;
    for (const std::string &line : g_log)
        all += line + "\n";
    return strdup(all.c_str());
}

void binder_testctl_clear_log(void) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.clear();
}

static const AIBinder_Class *find_class(const char *descriptor) {
    std::lock_guard<std::mutex> lock(g_classes_mutex);
    for (const auto &c : g_classes)
        if (c->descriptor == descriptor)
            return c.get();
    return nullptr;
}

int binder_testctl_class_has_dump(const char *descriptor) {
    const AIBinder_Class *c = find_class(descriptor);
    return c && c->on_dump ? 1 : 0;
}

int binder_testctl_class_has_shell_command(const char *descriptor) {
    const AIBinder_Class *c = find_class(descriptor);
    return c && c->on_shell ? 1 : 0;
}

size_t binder_testctl_live_binders(void) {
    return static_cast<size_t>(g_live.load());
}

} // extern "C"
