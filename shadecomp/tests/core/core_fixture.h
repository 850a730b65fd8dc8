// A compiler context with the per-compile name spaces of a compile (the
// built-in space and, below it, the global space, which is current) for
// white-box tests of types, names, IR nodes and folding.
#ifndef SHADECOMP_TESTS_CORE_FIXTURE_H
#define SHADECOMP_TESTS_CORE_FIXTURE_H

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "../golden.h"
#include "compiler_fixture.h"
#include "kal_testctl.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"
#include "qx_glsl_scope.h"

// Language version words.
constexpr uint32_t kES100 = 0x01010000;
constexpr uint32_t kES300 = 0x03000000;
// The second-lowest byte is 1 for desktop GL and 0 for ES; the two bytes above it hold minor and
// major. 0x03030100 therefore reads as major 3, minor 3, desktop.
constexpr uint32_t kGL110 = 0x01010100;
constexpr uint32_t kGL330 = 0x03030100;
constexpr uint32_t kGL430 = 0x04030100;

// Gives the bit pattern of a float as stored in a constant's words: 1.0f becomes 0x3f800000.
// memcpy is used because reading the float through a uint32_t pointer would break the aliasing
// rules.
inline uint32_t FW(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}
// The inverse of FW: 0x3f800000 gives 1.0f.
inline float WF(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}
// The conversion is modulo 2^32, so -1 becomes 0xFFFFFFFF.
inline uint32_t IW(int32_t i) {
    return static_cast<uint32_t>(i);
}

// Adds to the bare record what types and names need around them: two nested name spaces and a root
// IR set. The helpers start from a null result and drop the status, so a test that checks a
// failure code calls the underlying function directly.
struct CoreCompiler : BareCompiler {
    slsNAME_SPACE *builtin = nullptr;
    slsNAME_SPACE *global = nullptr;

    // The language, shader type and API version are set before the name spaces are built, so the
    // construction calls already see the final settings.
    explicit CoreCompiler(uint32_t langVersion = kES300, uint32_t shaderType = slmSHADER_FRAGMENT,
                          uint32_t clientApi = 4) {
        record.langVersion = langVersion;
        record.shaderType = shaderType;
        record.clientApiVersion = clientApi;
        // Holds for desktop versions only: kGL330 shifted right by 8 and masked gives 1, while
        // kES300 gives 0.
        if (((langVersion >> 8) & 0xFF) == 1)
            record.extension1 |= 0x10000000u;
        // The built-in space must come first, because it is handed to the global space as its
        // parent.
        slsNAME_SPACE_Construct(get(), Intern("builtin"), nullptr, slvNAME_SPACE_BUILT_IN,
                                &builtin);
        slsNAME_SPACE_Construct(get(), Intern("global"), builtin, slvNAME_SPACE_GLOBAL, &global);
        record.builtinSpace = builtin;
        record.globalSpace = global;
        // Name falls back to this space when the caller passes none.
        record.currentSpace = global;
        sloIR_SET *root = nullptr;
        sloIR_SET_Construct(get(), 0, 0, slvSET_DECLARATION, &root);
        record.rootSet = root;
    }

    // Names and name spaces are created from the pooled pointer, not from the caller's buffer.
    const char *Intern(const char *text) {
        const char *pooled = nullptr;
        sloCOMPILER_AllocatePoolString(get(), text, &pooled);
        return pooled;
    }

    slsDATA_TYPE *Type(uint32_t token, slsNAME_SPACE *fields = nullptr) {
        slsDATA_TYPE *type = nullptr;
        slsDATA_TYPE_Construct(get(), token, fields, &type);
        return type;
    }

    // A length of -1 makes an unsized array. Nested arrays are built from the inside out:
    // int[2][3] is Array(Array(int, 3), 2).
    slsDATA_TYPE *Array(slsDATA_TYPE *element, int32_t length) {
        slsDATA_TYPE *type = nullptr;
        slsDATA_TYPE_ConstructArray(get(), element, length, &type);
        return type;
    }

    // A name created in `space` (the current space when NULL).
    slsNAME *Name(const char *symbol, uint32_t kind, slsDATA_TYPE *type,
                  slsNAME_SPACE *space = nullptr, uint32_t builtIn = 0,
                  slsNAME_EXTENSION ext = {0, 0}) {
        slsNAME *name = nullptr;
        slsNAME_SPACE_CreateName(get(), space ? space : record.currentSpace, 1, 0, kind, type,
                                 Intern(symbol), builtIn, ext, 0, &name);
        return name;
    }

    // A struct type with the given fields.
    slsDATA_TYPE *Struct(const char *name,
                         std::initializer_list<std::pair<const char *, slsDATA_TYPE *>> fields) {
        // Each call makes a new field space, so two structs with the same name and fields are
        // still different types. The fields are added in list order, which also fixes their
        // offsets.
        slsNAME_SPACE *space = nullptr;
        slsNAME_SPACE_Construct(get(), Intern(name), global, slvNAME_SPACE_STRUCT, &space);
        for (auto &f : fields)
            Name(f.first, slvNAME_FIELD, f.second, space);
        return Type(T_STRUCT, space);
    }

    // The words are raw 32-bit patterns, so float values have to pass through FW first.
    sloIR_CONSTANT *Const(slsDATA_TYPE *type, std::vector<uint32_t> words) {
        sloIR_CONSTANT *c = nullptr;
        sloIR_CONSTANT_Construct(get(), 3, 0, type, &c);
        // An empty list skips this call and leaves a constant to which no values were added.
        if (!words.empty())
            sloIR_CONSTANT_AddValues(get(), c, static_cast<uint32_t>(words.size()), words.data());
        return c;
    }
    sloIR_CONSTANT *Const(uint32_t token, std::vector<uint32_t> words) {
        return Const(Type(token), words);
    }

    std::vector<uint32_t> Words(const sloIR_CONSTANT *c) const {
        return std::vector<uint32_t>(c->values, c->values + c->valueCount);
    }
};

// Captures the dump lines printed through the abstraction library.
struct DumpCapture {
    // Clearing after the capture is switched on drops lines kept from an earlier capture, so Text
    // starts out empty.
    DumpCapture() {
        kal_testctl_capture_print(1);
        kal_testctl_clear_printed();
    }
    // Runs on scope exit, so the capture also ends when a failed ASSERT leaves the test early.
    ~DumpCapture() { kal_testctl_capture_print(0); }
    std::string Text() const {
        // The caller owns the returned buffer: its contents are copied into the string before it
        // is freed, and a null result reads as empty text.
        char *text = kal_testctl_printed_text();
        std::string s = text ? text : "";
        free(text);
        return s;
    }
};

// Saved-output comparisons of dumps: addresses masked, files under CORE_GOLDEN_DIR.
#ifdef CORE_GOLDEN_DIR
inline void ExpectGolden(const char *name, const std::string &text) {
    ExpectGoldenFile(CORE_GOLDEN_DIR, name, text);
}
#endif

#endif
