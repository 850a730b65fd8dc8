// The number of a device node path made of a fixed prefix and a decimal
// number ("/dev/dri/renderD128", "/dev/v4l-subdev2"), for the stand-ins
// that answer such nodes. -1 when the path is not prefix followed by digits
// only, or the number is too large.
#ifndef TLM_DEVICE_NODE_H
#define TLM_DEVICE_NODE_H

#include <cstring>

inline int tlm_device_node_number(const char *path, const char *prefix) {
    const size_t length = std::strlen(prefix);
    if (!path || std::strncmp(path, prefix, length) != 0)
        return -1;
    const char *p = path + length;
    if (!*p)
        return -1;
    int n = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9' || n > 100000)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

#endif
