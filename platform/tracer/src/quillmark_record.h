/* One record of the recording tracer: built by a TR_vk function from its
 * arguments and kept (and written to the record file) by finish(). */
#ifndef QUILLMARK_RECORD_H
#define QUILLMARK_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmark {

class Record {
  public:
    Record(uint32_t slot, const char *name);
    void handle(const char *name, const void *value);
    template <typename T> void handle(const char *name, T *value) {
        handle(name, static_cast<const void *>(value));
    }
    void real(const char *name, double value);
    void integer(const char *name, long long value);
    void natural(const char *name, unsigned long long value);
    /* count elements of size bytes at p (NULL: "null"); at most cap bytes. */
    void output(const char *name, const void *p, size_t size, uint64_t count, size_t cap);
    /* Numbers the record and keeps it. */
    void finish();

  private:
    std::string text_;
};

} // namespace quillmark

#endif
