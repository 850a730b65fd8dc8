// Typed reads and writes of the interface's values, and the parcelable
// block layout, shared by the parcelables, the proxy and the stub.
#ifndef COMPRESSIONBINDER_PARCEL_IO_H
#define COMPRESSIONBINDER_PARCEL_IO_H

#include <aidl/zev/dude/platform/Parcelables.h>

#include <climits>
#include <type_traits>
#include <utility>

namespace aidl::zev::dude::platform::io {

inline binder_status_t write(AParcel *p, int32_t v) {
    return AParcel_writeInt32(p, v);
}
inline binder_status_t read(const AParcel *p, int32_t *v) {
    return AParcel_readInt32(p, v);
}
inline binder_status_t write(AParcel *p, bool v) {
    return AParcel_writeBool(p, v);
}
inline binder_status_t read(const AParcel *p, bool *v) {
    return AParcel_readBool(p, v);
}

inline binder_status_t write(AParcel *p, const std::string &s) {
    return AParcel_writeString(p, s.c_str(), static_cast<int32_t>(s.size()));
}
// A null string reads as unexpected null: the interface's strings are
// never null.
inline binder_status_t read(const AParcel *p, std::string *s) {
    std::string text;
    bool null = false;
    struct Target {
        std::string *text;
        bool *null;
    } target{&text, &null};
    binder_status_t status =
        AParcel_readString(p, &target, [](void *data, int32_t length, char **buffer) {
            auto *t = static_cast<Target *>(data);
            if (length < 0) {
                *t->null = true;
                return true;
            }
            t->text->assign(static_cast<size_t>(length), '\0');
            *buffer = t->text->data();
            return true;
        });
    if (status != STATUS_OK)
        return status;
    if (null)
        return STATUS_UNEXPECTED_NULL;
    text.pop_back(); // the terminator
    *s = std::move(text);
    return STATUS_OK;
}

inline binder_status_t write(AParcel *p, const std::vector<int32_t> &v) {
    return AParcel_writeInt32Array(p, v.data(), static_cast<int32_t>(v.size()));
}
inline binder_status_t read(const AParcel *p, std::vector<int32_t> *v) {
    return AParcel_readInt32Array(p, v, [](void *data, int32_t length, int32_t **buffer) {
        if (length < 0)
            return false;
        auto *vec = static_cast<std::vector<int32_t> *>(data);
        vec->assign(static_cast<size_t>(length), 0);
        *buffer = vec->data();
        return true;
    });
}

template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
binder_status_t write(AParcel *p, E v) {
    return AParcel_writeInt32(p, static_cast<int32_t>(v));
}
template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
binder_status_t read(const AParcel *p, E *v) {
    int32_t raw = 0;
    binder_status_t s = AParcel_readInt32(p, &raw);
    if (s == STATUS_OK)
        *v = static_cast<E>(raw);
    return s;
}

// A parcelable as an argument, result or nested field: marker 1 and its
// block; a marker 0 reads as unexpected null.
template <class T, decltype(&T::readFromParcel) = nullptr>
binder_status_t write(AParcel *p, const T &v) {
    binder_status_t s = AParcel_writeInt32(p, 1);
    return s != STATUS_OK ? s : v.writeToParcel(p);
}
template <class T, decltype(&T::readFromParcel) = nullptr>
binder_status_t read(const AParcel *p, T *v) {
    int32_t marker = 0;
    binder_status_t s = AParcel_readInt32(p, &marker);
    if (s != STATUS_OK)
        return s;
    return marker == 0 ? STATUS_UNEXPECTED_NULL : v->readFromParcel(p);
}

// Writes each value in order, stopping at the first error.
template <class... T> binder_status_t writeAll([[maybe_unused]] AParcel *p, const T &...values) {
    binder_status_t s = STATUS_OK;
    ((s == STATUS_OK ? (s = write(p, values)) : s), ...);
    return s;
}
template <class... T> binder_status_t readAll([[maybe_unused]] const AParcel *p, T *...values) {
    binder_status_t s = STATUS_OK;
    ((s == STATUS_OK ? (s = read(p, values)) : s), ...);
    return s;
}

// A block: the size placeholder, the fields, then the size written back.
template <class... T> binder_status_t writeBlock(AParcel *p, const T &...fields) {
    const int32_t start = AParcel_getDataPosition(p);
    binder_status_t s = AParcel_writeInt32(p, 0);
    if (s != STATUS_OK || (s = writeAll(p, fields...)) != STATUS_OK)
        return s;
    const int32_t end = AParcel_getDataPosition(p);
    if ((s = AParcel_setDataPosition(p, start)) != STATUS_OK ||
        (s = AParcel_writeInt32(p, end - start)) != STATUS_OK)
        return s;
    return AParcel_setDataPosition(p, end);
}

// Reads a block's fields while they lie inside its size, then moves to the
// block's end. A size under 4 or past the largest position is refused with
// the record unchanged.
template <class... T> binder_status_t readBlock(const AParcel *p, T *...fields) {
    const int32_t start = AParcel_getDataPosition(p);
    int32_t size = 0;
    binder_status_t s = AParcel_readInt32(p, &size);
    if (s != STATUS_OK)
        return s;
    if (size < 4 || size > INT32_MAX - start)
        return STATUS_BAD_VALUE;
    auto one = [&](auto *field) {
        if (s != STATUS_OK || AParcel_getDataPosition(p) - start >= size)
            return;
        s = read(p, field);
    };
    (one(fields), ...);
    if (s != STATUS_OK)
        return s;
    return AParcel_setDataPosition(p, start + size);
}

} // namespace aidl::zev::dude::platform::io

#endif
