/* The recording tracer's store: records in call order, and the record file
 * named by QUILLMARK_RECORD_FILE for outside programs. */
#include "quillmark_record.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "quillmark_testctl.h"

namespace quillmark {
namespace {

// Builds one text line per recorded call and keeps the lines in memory, with an optional copy in a
// file. A Record gathers its text privately, without locking, as its argument methods are called
// in turn; finish() then takes g_lock, puts the sequence number in front and stores the line. The
// control functions at the end read or clear the same store under the same lock.
std::mutex g_lock;
std::vector<std::string> g_records;
uint64_t g_sequence = 0;
FILE *g_file = nullptr;
bool g_opened = false;

void append(std::string &text, const char *format, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 127 characters; longer text is cut. output() therefore adds names directly
// and its bytes one at a time.
void append(std::string &text, const char *format, ...) {
    char buf[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    text += buf;
}

} // namespace

// The thread id is taken here, so a Record must be constructed on the thread whose call it
// describes.
Record::Record(uint32_t slot, const char *name) {
    append(text_, "%u %s tid=%ld", slot, name, static_cast<long>(syscall(SYS_gettid)));
}

void Record::handle(const char *name, const void *value) {
    append(text_, " %s=0x%llx", name,
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value)));
}

void Record::real(const char *name, double value) {
    append(text_, " %s=%g", name, value);
}

void Record::integer(const char *name, long long value) {
    append(text_, " %s=%lld", name, value);
}

void Record::natural(const char *name, unsigned long long value) {
    append(text_, " %s=%llu", name, value);
}

void Record::output(const char *name, const void *p, size_t size, uint64_t count, size_t cap) {
    text_ += ' ';
    text_ += name;
    text_ += '=';
    if (p == nullptr) {
        text_ += "null";
        return;
    }
    // Limits the dump to whole elements, and compares by division so that a huge count cannot
    // overflow the product. With size 16 and cap 100, 10 elements become 6, or 96 bytes. size must
    // not be 0.
    const uint64_t bytes = count > cap / size ? cap / size * size : count * size;
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (uint64_t i = 0; i < bytes; ++i)
        append(text_, "%02x", b[i]);
}

void Record::finish() {
    // Numbering, file write and storing share one hold of the lock, so both copies keep the
    // sequence order.
    std::lock_guard<std::mutex> guard(g_lock);
    std::string line = std::to_string(++g_sequence) + " " + text_;
    if (!g_opened) {
        // Set before the attempt, so the variable is read once and a failed open is not retried.
        g_opened = true;
        const char *path = std::getenv("QUILLMARK_RECORD_FILE");
        if (path != nullptr && *path != '\0')
            g_file = std::fopen(path, "a");
    }
    if (g_file != nullptr) {
        std::fprintf(g_file, "%s\n", line.c_str());
        // Flushed per record so that another program can read it at once.
        std::fflush(g_file);
    }
    g_records.push_back(std::move(line));
}

} // namespace quillmark

extern "C" {

__attribute__((visibility("default"))) size_t quillmark_testctl_count(void) {
    std::lock_guard<std::mutex> guard(quillmark::g_lock);
    return quillmark::g_records.size();
}

__attribute__((visibility("default"))) int64_t quillmark_testctl_record(size_t i, char *buf,
                                                                        size_t size) {
    std::lock_guard<std::mutex> guard(quillmark::g_lock);
    if (i >= quillmark::g_records.size())
        return -1;
    const std::string &r = quillmark::g_records[i];
    if (buf != nullptr && size > 0) {
        // Leaves room for the terminator: a 20-character record with size 8 gives 7 characters and
        // returns 20. A null buf just asks for the length.
        const size_t n = r.size() < size - 1 ? r.size() : size - 1;
        std::memcpy(buf, r.data(), n);
        buf[n] = '\0';
    }
    return static_cast<int64_t>(r.size());
}

__attribute__((visibility("default"))) void quillmark_testctl_clear(void) {
    std::lock_guard<std::mutex> guard(quillmark::g_lock);
    quillmark::g_records.clear();
    // Numbering restarts at 1, but the record file stays open and keeps its earlier lines.
    quillmark::g_sequence = 0;
}

} // extern "C"
