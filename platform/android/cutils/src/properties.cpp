// Property store on a file shared by processes. Every access takes an
// exclusive flock on the file, reads it whole and, for a set, rewrites it,
// so concurrent processes see one consistent set of values. Beside the
// store, "<store>.serial" holds the change serial: one 32-bit counter,
// mapped shared by every process, advanced after each write of the store.
#include <cutils/properties.h>
#include <sys/system_properties.h>
#include <tlm_property_testctl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define TLM_PROP_API extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
// Reads of the store file by property_get and the typed reads.
std::atomic<int> g_store_reads;
std::string g_path_override;

// The mapped serial and the store path it belongs to; guarded by g_lock.
uint32_t *g_serial;
std::string g_serial_store;
constexpr size_t kSerialBytes = sizeof(uint32_t);

std::string store_path() {
    if (!g_path_override.empty())
        return g_path_override;
    const char *env = getenv("TLM_PROPERTY_FILE");
    if (env != nullptr && env[0] != '\0')
        return env;
    // No store named: this process gets one of its own, and the variable is
    // set so that the processes it starts share it.
    g_path_override =
        "/tmp/tlm-properties-" + std::to_string(getuid()) + "-" + std::to_string(getpid());
    setenv("TLM_PROPERTY_FILE", g_path_override.c_str(), 1);
    return g_path_override;
}

// Opens the store and takes the file lock; -1 with errno set on failure.
// O_NOFOLLOW: the default path lies in a shared directory.
int open_locked(int lock_op, int create) {
    int fd = open(store_path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | create, 0600);
    if (fd < 0)
        return -1;
    while (flock(fd, lock_op) != 0) {
        if (errno != EINTR) {
            int saved = errno;
            close(fd);
            errno = saved;
            return -1;
        }
    }
    return fd;
}

// The serial of the current store, mapped on first use and again when the
// store changes; nullptr when its file cannot be made. Caller holds g_lock.
uint32_t *serial_locked() {
    // The store named now, compared without building a string: this runs on
    // every serial read.
    const char *named =
        g_path_override.empty() ? getenv("TLM_PROPERTY_FILE") : g_path_override.c_str();
    if (g_serial != nullptr && named != nullptr && g_serial_store == named)
        return g_serial;
    const std::string store = store_path();
    if (g_serial != nullptr) {
        munmap(g_serial, kSerialBytes);
        g_serial = nullptr;
    }
    const std::string path = store + ".serial";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    // Only ever grown: another process may be creating the same file.
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(kSerialBytes) &&
                                ftruncate(fd, static_cast<off_t>(kSerialBytes)) != 0)) {
        close(fd);
        return nullptr;
    }
    void *p = mmap(nullptr, kSerialBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    g_serial = static_cast<uint32_t *>(p);
    g_serial_store = store;
    return g_serial;
}

// Announces a write of the store; called after the write, with the store's
// exclusive file lock and g_lock held.
void bump_serial_locked() {
    uint32_t *serial = serial_locked();
    if (serial != nullptr)
        __atomic_add_fetch(serial, 1, __ATOMIC_RELEASE);
}

std::map<std::string, std::string> read_all(int fd) {
    std::map<std::string, std::string> values;
    std::string text;
    char buf[4096];
    if (lseek(fd, 0, SEEK_SET) < 0)
        return values;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
        pos = end + 1;
    }
    return values;
}

int write_all(int fd, const std::map<std::string, std::string> &values) {
    std::string text;
    for (const auto &kv : values)
        text += kv.first + "=" + kv.second + "\n";
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) < 0)
        return -errno;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

bool lookup(const char *key, std::string *out) {
    if (key == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(g_lock);
    g_store_reads.fetch_add(1);
    int fd = open_locked(LOCK_SH, 0);
    if (fd < 0)
        return false;
    auto values = read_all(fd);
    close(fd);
    auto it = values.find(key);
    if (it == values.end() || it->second.empty())
        return false;
    *out = it->second;
    return true;
}

} // namespace

TLM_PROP_API int property_get(const char *key, char *value, const char *default_value) {
    if (value == nullptr)
        return -EINVAL;
    std::string found;
    const char *src = default_value != nullptr ? default_value : "";
    if (lookup(key, &found))
        src = found.c_str();
    size_t len = strnlen(src, PROPERTY_VALUE_MAX - 1);
    memcpy(value, src, len);
    value[len] = '\0';
    return static_cast<int>(len);
}

TLM_PROP_API int property_set(const char *key, const char *value) {
    if (key == nullptr || key[0] == '\0' || value == nullptr)
        return -EINVAL;
    if (strchr(key, '=') != nullptr || strchr(key, '\n') != nullptr ||
        strchr(value, '\n') != nullptr)
        return -EINVAL;
    if (strlen(value) >= PROPERTY_VALUE_MAX)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(g_lock);
    int fd = open_locked(LOCK_EX, O_CREAT);
    if (fd < 0)
        return -errno;
    auto values = read_all(fd);
    values[key] = value;
    int rc = write_all(fd, values);
    bump_serial_locked();
    close(fd);
    return rc;
}

TLM_PROP_API int8_t property_get_bool(const char *key, int8_t default_value) {
    std::string v;
    if (!lookup(key, &v))
        return default_value;
    static const char *const kTrue[] = {"1", "y", "yes", "on", "true"};
    static const char *const kFalse[] = {"0", "n", "no", "off", "false"};
    for (const char *t : kTrue)
        if (v == t)
            return 1;
    for (const char *f : kFalse)
        if (v == f)
            return 0;
    return default_value;
}

TLM_PROP_API int64_t property_get_int64(const char *key, int64_t default_value) {
    std::string v;
    if (!lookup(key, &v))
        return default_value;
    errno = 0;
    char *end = nullptr;
    long long n = strtoll(v.c_str(), &end, 0);
    if (errno != 0 || end == v.c_str() || *end != '\0')
        return default_value;
    return static_cast<int64_t>(n);
}

TLM_PROP_API int32_t property_get_int32(const char *key, int32_t default_value) {
    int64_t n = property_get_int64(key, default_value);
    if (n < INT32_MIN || n > INT32_MAX)
        return default_value;
    return static_cast<int32_t>(n);
}

TLM_PROP_API void tlm_property_reset(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    int fd = open_locked(LOCK_EX, 0);
    if (fd < 0)
        return;
    if (ftruncate(fd, 0) != 0) {
        // Nothing else to do: the next read sees whatever is left.
    }
    bump_serial_locked();
    close(fd);
}

TLM_PROP_API uint32_t __system_property_area_serial(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    const uint32_t *serial = serial_locked();
    return serial != nullptr ? __atomic_load_n(serial, __ATOMIC_ACQUIRE) : 0;
}

TLM_PROP_API int tlm_property_set_file(const char *path) {
    if (path == nullptr || path[0] == '\0')
        return -EINVAL;
    std::lock_guard<std::mutex> guard(g_lock);
    g_path_override = path;
    setenv("TLM_PROPERTY_FILE", path, 1);
    // The serial is mapped again from the file as it is now, also for the
    // same path: a test may have removed the files of the store.
    if (g_serial != nullptr) {
        munmap(g_serial, kSerialBytes);
        g_serial = nullptr;
    }
    return 0;
}

TLM_PROP_API int tlm_property_store_reads(void) {
    return g_store_reads.load();
}
