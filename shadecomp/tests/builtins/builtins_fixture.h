// A compile's name spaces with the built-in functions of one shader kind
// loaded into the built-in space, as a cached general compiler holds them.
#ifndef SHADECOMP_TESTS_BUILTINS_FIXTURE_H
#define SHADECOMP_TESTS_BUILTINS_FIXTURE_H

#include <string>

#include "core_fixture.h"
#include "qx_glsl_builtins.h"
#include "qx_glsl_language.h"

// The list is circular and the space's names member is its head, so the walk ends on reaching the
// head's address again. The casts rely on node being the first member of slsNAME. The next link is
// read after the body has run, so the body must not unlink or free the current name.
#define FOR_EACH_BUILTIN_NAME(space, name)                                                         \
    for (slsNAME *name = (slsNAME *)(space)->names.next; (slsLIST_NODE *)name != &(space)->names;  \
         name = (slsNAME *)name->node.next)

struct BuiltinCompiler : CoreCompiler {
    // A constructor returns no status, so the load result is kept here for the test to check.
    int32_t loadStatus = 0;

    BuiltinCompiler(uint32_t kind, uint32_t langVersion, uint32_t ext1, uint32_t ext2 = 0,
                    uint32_t api = 4)
        : CoreCompiler(langVersion, kind, api) {
        // Set before the load, so that the loader sees the enabled extensions.
        record.extension1 = ext1;
        record.extension2 = ext2;
        record.currentSpace = builtin;
        record.loadingBuiltIns = 1;
        loadStatus = slLoadGeneralBuiltIns(get(), kind);
        // The flag and the space are put back even when the load failed, so later declarations go
        // to the global space.
        record.loadingBuiltIns = 0;
        record.currentSpace = global;
    }

    // Loads the per-compile constants and variables into the built-in space.
    int32_t LoadPerCompile() {
        record.currentSpace = builtin;
        record.loadingBuiltIns = 1;
        int32_t status = slLoadBuiltIns(get(), record.shaderType);
        record.loadingBuiltIns = 0;
        record.currentSpace = global;
        return status;
    }

    // The log pointer may be null, and a std::string must not be built from a null pointer.
    std::string Log() const { return record.log ? record.log : ""; }

    slsNAME *Find(const char *symbol, uint32_t kind = slvNAME_VARIABLE) {
        // Symbols are compared by address, which works because equal strings interned in one pool
        // share one pointer.
        const char *interned = Intern(symbol);
        FOR_EACH_BUILTIN_NAME(builtin, name) {
            if (name->symbol == interned && name->type == kind)
                return name;
        }
        return nullptr;
    }

    uint32_t CountNames(uint32_t kind) {
        uint32_t n = 0;
        FOR_EACH_BUILTIN_NAME(builtin, name) {
            if (name->type == kind)
                n++;
        }
        return n;
    }

    // An operand that names a variable of the given type and storage.
    sloIR_BASE *Var(const char *symbol, uint32_t token, uint8_t storage, uint8_t auxiliary = 0) {
        slsDATA_TYPE *type = Type(token);
        type->qualifier = storage;
        type->auxiliary = auxiliary;
        slsNAME *name = Name(symbol, slvNAME_VARIABLE, type, global);
        sloIR_VARIABLE *v = nullptr;
        sloIR_VARIABLE_Construct(get(), 4, 0, name, &v);
        return &v->exprBase.base;
    }
    // The four zero cells do not depend on the token, so this suits tests that need an operand's
    // type and not its value.
    sloIR_BASE *Value(uint32_t token) { return &Const(token, {0, 0, 0, 0})->exprBase.base; }

    sloIR_POLYNARY_EXPR *Call(const char *symbol, std::initializer_list<sloIR_BASE *> operands) {
        sloIR_POLYNARY_EXPR *call = nullptr;
        sloIR_POLYNARY_EXPR_Construct(get(), 9, 0, slvPOLYNARY_FUNC_CALL, nullptr, Intern(symbol),
                                      &call);
        // Without operands no set is built, and call->operands stays as the constructor left it.
        if (operands.size() > 0) {
            sloIR_SET_Construct(get(), 9, 0, slvSET_EXPRESSION, &call->operands);
            for (sloIR_BASE *o : operands)
                sloIR_SET_AddMember(get(), call->operands, o);
        }
        return call;
    }
};

#endif
