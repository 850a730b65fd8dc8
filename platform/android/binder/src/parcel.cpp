// Parcels of the binder NDK stand-in: little-endian words, strings as
// UTF-16, every value padded to four bytes.
#include "binder_internal.h"

#include <climits>
#include <cstring>
#include <memory>

namespace {

// Adding 3 and clearing the two low bits rounds up to a multiple of four: 5 becomes 8, and 8 stays
// 8.
size_t padded(size_t n) {
    return (n + 3) & ~size_t{3};
}

// Writes at the current position, not at the end: existing bytes are overwritten and the vector
// grows only when the write runs past it. With 12 bytes and the position at 8, a 4-byte write
// replaces the last word and an 8-byte write grows the data to 16.
binder_status_t put(AParcel *p, const void *src, size_t n) {
    if (n == 0)
        return STATUS_OK;
    if (p->data.size() - p->pos < n)
        p->data.resize(p->pos + n);
    std::memcpy(p->data.data() + p->pos, src, n);
    p->pos += n;
    return STATUS_OK;
}

binder_status_t get(const AParcel *p, void *dst, size_t n) {
    // The position is compared first because the unsigned subtraction would wrap if it lay past
    // the end. A failed read moves nothing and leaves dst untouched, so callers keep the value
    // they preset.
    if (p->pos > p->data.size() || p->data.size() - p->pos < n)
        return STATUS_NOT_ENOUGH_DATA;
    // AParcel_readInt32Array may pass a null dst for an empty array, so memcpy must not be
    // reached.
    if (n == 0)
        return STATUS_OK;
    std::memcpy(dst, p->data.data() + p->pos, n);
    p->pos += n;
    return STATUS_OK;
}

size_t left(const AParcel *p) {
    return p->pos > p->data.size() ? 0 : p->data.size() - p->pos;
}

// UTF-8 to UTF-16; false on a malformed sequence.
bool to_utf16(const char *s, size_t n, std::u16string *out) {
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        // The lead byte gives the length and the top bits; each continuation byte adds six more.
        // For c3 a9 the parts are 3 and 0x29, so cp = (3 << 6) | 0x29 = 0xe9.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xe0) == 0xc0) {
            cp = c & 0x1f;
            len = 2;
        } else if ((c & 0xf0) == 0xe0) {
            cp = c & 0x0f;
            len = 3;
        } else if ((c & 0xf8) == 0xf0) {
            cp = c & 0x07;
            len = 4;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. It
        // refuses overlong forms such as c0 80, which decodes to 0 although two bytes start at
        // 0x80.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        if (cp >= 0x10000) {
            // Code points beyond 16 bits become a surrogate pair. For 0x1f600 the remainder is
            // 0xf600, whose upper bits give 0xd83d and whose low ten bits give 0xde00.
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
}

// UTF-16 to UTF-8; false on a lone surrogate.
bool to_utf8(const char16_t *s, size_t n, std::string *out) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = s[i];
        // A high surrogate needs a low one right after it; the extra step of i consumes that
        // second unit. 0xd83d 0xde00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
        if (cp >= 0xd800 && cp <= 0xdbff) {
            if (i + 1 >= n || s[i + 1] < 0xdc00 || s[i + 1] > 0xdfff)
                return false;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (s[i + 1] - 0xdc00);
            ++i;
        } else if (cp >= 0xdc00 && cp <= 0xdfff) {
            return false;
        }
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            out->push_back(static_cast<char>(0xf0 | (cp >> 18)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }
    return true;
}

} // namespace

// Gives back the references taken by AParcel_writeStrongBinder, so deleting a parcel can destroy a
// binder that nobody else holds.
AParcel::~AParcel() {
    for (AIBinder *b : binders)
        AIBinder_decStrong(b);
}

extern "C" {

AParcel *AParcel_create(void) {
    return new AParcel();
}
void AParcel_delete(AParcel *parcel) {
    delete parcel;
}

int32_t AParcel_getDataPosition(const AParcel *p) {
    return static_cast<int32_t>(p->pos);
}

// The size itself is a valid position, from which the next write appends. The parcel can be const
// because pos is mutable.
binder_status_t AParcel_setDataPosition(const AParcel *p, int32_t position) {
    if (position < 0 || static_cast<size_t>(position) > p->data.size())
        return STATUS_BAD_VALUE;
    p->pos = static_cast<size_t>(position);
    return STATUS_OK;
}

int32_t AParcel_getDataSize(const AParcel *p) {
    return static_cast<int32_t>(p->data.size());
}

binder_status_t AParcel_appendFrom(const AParcel *from, AParcel *to, int32_t start, int32_t size) {
    if (start < 0 || size < 0 || static_cast<size_t>(start) > from->data.size() ||
        from->data.size() - static_cast<size_t>(start) < static_cast<size_t>(size))
        return STATUS_BAD_VALUE;
    return put(to, from->data.data() + start, static_cast<size_t>(size));
}

binder_status_t AParcel_writeInt32(AParcel *p, int32_t value) {
    return put(p, &value, 4);
}
binder_status_t AParcel_readInt32(const AParcel *p, int32_t *value) {
    return get(p, value, 4);
}

binder_status_t AParcel_writeBool(AParcel *p, bool value) {
    return AParcel_writeInt32(p, value ? 1 : 0);
}

binder_status_t AParcel_readBool(const AParcel *p, bool *value) {
    int32_t v = 0;
    binder_status_t s = AParcel_readInt32(p, &v);
    if (s == STATUS_OK)
        *value = v != 0;
    return s;
}

// A null pointer or negative length becomes the single word -1. An empty string differs from that:
// count 0, then four bytes of padded terminator.
binder_status_t AParcel_writeString(AParcel *p, const char *string, int32_t length) {
    if (!string || length < 0)
        return AParcel_writeInt32(p, -1);
    std::u16string units;
    // Converting before the first write means malformed text leaves the parcel unchanged. The
    // limit keeps the unit count within the int32 written ahead of the text.
    if (!to_utf16(string, static_cast<size_t>(length), &units) || units.size() >= INT32_MAX / 2)
        return STATUS_BAD_VALUE;
    binder_status_t s = AParcel_writeInt32(p, static_cast<int32_t>(units.size()));
    if (s != STATUS_OK)
        return s;
    // The zero fill supplies the terminator and the padding. Three units take (3 + 1) * 2 = 8
    // bytes; four take 10, padded to 12.
    std::vector<uint8_t> bytes(padded((units.size() + 1) * 2), 0);
    for (size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(units[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    return put(p, bytes.data(), bytes.size());
}

// The allocator is told the UTF-8 size including the NUL, or -1 for a null string, which it may
// refuse by returning false. The position passes the text only on success; if the text is refused
// it stays just behind the count.
binder_status_t AParcel_readString(const AParcel *p, void *stringData,
                                   AParcel_stringAllocator allocator) {
    int32_t count = 0;
    binder_status_t s = AParcel_readInt32(p, &count);
    if (s != STATUS_OK)
        return s;
    char *buffer = nullptr;
    if (count == -1)
        return allocator(stringData, -1, &buffer) ? STATUS_OK : STATUS_UNEXPECTED_NULL;
    if (count < -1)
        return STATUS_BAD_VALUE;
    // The length is bounded by the bytes that are left before anything is
    // allocated for it.
    size_t bytes = padded((static_cast<size_t>(count) + 1) * 2);
    if (bytes > left(p))
        return STATUS_NOT_ENOUGH_DATA;
    std::u16string units(static_cast<size_t>(count), u'\0');
    const uint8_t *src = p->data.data() + p->pos;
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(src[2 * i] | (src[2 * i + 1] << 8));
    std::string utf8;
    if (!to_utf8(units.data(), units.size(), &utf8))
        return STATUS_BAD_VALUE;
    if (!allocator(stringData, static_cast<int32_t>(utf8.size() + 1), &buffer) || !buffer)
        return STATUS_NO_MEMORY;
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    p->pos += bytes;
    return STATUS_OK;
}

// Length 0 is written as a lone 0 and may come with a null pointer; a negative length is written
// as -1, the null array.
binder_status_t AParcel_writeInt32Array(AParcel *p, const int32_t *arrayData, int32_t length) {
    if (!arrayData && length > 0)
        return STATUS_UNEXPECTED_NULL;
    if (length < 0)
        return AParcel_writeInt32(p, -1);
    binder_status_t s = AParcel_writeInt32(p, length);
    if (s != STATUS_OK || length == 0)
        return s;
    return put(p, arrayData, static_cast<size_t>(length) * 4);
}

binder_status_t AParcel_readInt32Array(const AParcel *p, void *arrayData,
                                       AParcel_int32ArrayAllocator allocator) {
    int32_t length = 0;
    binder_status_t s = AParcel_readInt32(p, &length);
    if (s != STATUS_OK)
        return s;
    int32_t *out = nullptr;
    if (length == -1)
        return allocator(arrayData, -1, &out) ? STATUS_OK : STATUS_UNEXPECTED_NULL;
    if (length < -1)
        return STATUS_BAD_VALUE;
    // Compared before the allocator is asked for memory: a count of 3 with two words left needs 12
    // bytes and finds 8.
    if (static_cast<size_t>(length) * 4 > left(p))
        return STATUS_NOT_ENOUGH_DATA;
    if (!allocator(arrayData, length, &out) || (length > 0 && !out))
        return STATUS_NO_MEMORY;
    return get(p, out, static_cast<size_t>(length) * 4);
}

// Null is the single word 0; any other binder is a 1 followed by its index, so the first one
// written gives 1, 0. The parcel takes its own strong reference and the caller keeps theirs.
binder_status_t AParcel_writeStrongBinder(AParcel *p, AIBinder *binder) {
    if (!binder)
        return AParcel_writeInt32(p, 0);
    AIBinder_incStrong(binder);
    p->binders.push_back(binder);
    binder_status_t s = AParcel_writeInt32(p, 1);
    return s != STATUS_OK ? s : AParcel_writeInt32(p, static_cast<int32_t>(p->binders.size() - 1));
}

// A binder read here comes with a new strong reference that the caller must release. Null with
// STATUS_OK means a null binder was written; on failure the result is null too.
binder_status_t AParcel_readStrongBinder(const AParcel *p, AIBinder **binder) {
    *binder = nullptr;
    int32_t marker = 0;
    binder_status_t s = AParcel_readInt32(p, &marker);
    if (s != STATUS_OK || marker == 0)
        return s;
    int32_t index = -1;
    s = AParcel_readInt32(p, &index);
    if (s != STATUS_OK)
        return s;
    if (marker != 1 || index < 0 || static_cast<size_t>(index) >= p->binders.size())
        return STATUS_BAD_VALUE;
    *binder = p->binders[static_cast<size_t>(index)];
    AIBinder_incStrong(*binder);
    return STATUS_OK;
}

// AParcel_readStatusHeader must read the fields in the order used here. A service-specific 42
// without a message takes five words: the exception, 0 and 0 for the empty string, 0, then 42.
binder_status_t AParcel_writeStatusHeader(AParcel *p, const AStatus *status) {
    binder_status_t s = AParcel_writeInt32(p, status->exception);
    if (s != STATUS_OK || status->exception == EX_NONE)
        return s;
    if ((s = AParcel_writeString(p, status->message.c_str(),
                                 static_cast<int32_t>(status->message.size()))) != STATUS_OK ||
        (s = AParcel_writeInt32(p, 0)) != STATUS_OK) // no remote stack trace
        return s;
    if (status->exception == EX_SERVICE_SPECIFIC)
        return AParcel_writeInt32(p, status->service_specific);
    if (status->exception == EX_TRANSACTION_FAILED)
        return AParcel_writeInt32(p, status->status);
    return STATUS_OK;
}

// The result is handed over only after the whole header has been read; until then the unique_ptr
// frees it on each early return.
binder_status_t AParcel_readStatusHeader(const AParcel *p, AStatus **out) {
    *out = nullptr;
    auto status = std::make_unique<AStatus>();
    binder_status_t s = AParcel_readInt32(p, &status->exception);
    if (s != STATUS_OK)
        return s;
    if (status->exception != EX_NONE) {
        s = AParcel_readString(p, &status->message, [](void *data, int32_t length, char **buf) {
            auto *text = static_cast<std::string *>(data);
            if (length < 0)
                return true;
            text->assign(static_cast<size_t>(length), '\0');
            *buf = text->data();
            return true;
        });
        // The length given to the allocator counts the NUL, so "no" arrives as three characters
        // and the last is dropped. After a null string the message is empty, and back() must not
        // be called.
        if (!status->message.empty() && status->message.back() == '\0')
            status->message.pop_back();
        int32_t trace = 0;
        if (s != STATUS_OK || (s = AParcel_readInt32(p, &trace)) != STATUS_OK)
            return s;
        if (status->exception == EX_SERVICE_SPECIFIC)
            s = AParcel_readInt32(p, &status->service_specific);
        else if (status->exception == EX_TRANSACTION_FAILED)
            s = AParcel_readInt32(p, &status->status);
        if (s != STATUS_OK)
            return s;
    }
    *out = status.release();
    return STATUS_OK;
}

} // extern "C"
