// The defined dynamic symbols of a shared library as nm -D lists them, for
// the export-map tests of the NPU libraries.
#ifndef NPU_NM_SYMBOLS_H
#define NPU_NM_SYMBOLS_H

#include <stdio.h>

#include <set>
#include <string>

// Symbol names of lib's dynamic table; sets ok to false when nm fails.
inline std::set<std::string> DynamicSymbols(const std::string &lib, bool *ok) {
    std::set<std::string> names;
    FILE *nm = popen(("nm -D --defined-only " + lib).c_str(), "r");
    if (!nm) {
        *ok = false;
        return names;
    }
    char line[512];
    while (fgets(line, sizeof(line), nm)) {
        char addr[64], kind[8], name[400];
        if (sscanf(line, "%63s %7s %399s", addr, kind, name) == 3)
            names.insert(name);
    }
    *ok = pclose(nm) == 0;
    return names;
}

#endif
