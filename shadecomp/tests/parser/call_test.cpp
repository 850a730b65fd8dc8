// Function calls and constructors: the checks and their messages, binding
// and built-in gating through the grammar, folding of constant constructors
// (saved IR dumps), and a seeded random loop that every refused call is
// reported.
//
// Constructors are driven through their actions with a type token value
// built here (the type actions make the same record from source text);
// calls by name go through the grammar with variables declared directly in
// the global scope.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../golden.h"
#include "parse_fixture.h"
#include "tsc_caps.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parse_call.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_scope.h"
#include "../log_lines.h"

namespace {

constexpr uint32_t kGeometry = 11;
constexpr uint32_t kApiES3 = 4;

// Constants hold their values as 32-bit words, so expected floats are compared by bit pattern:
// FW(1) is 0x3F800000 and FW(2) is 0x40000000. memcpy reads the bits without breaking the aliasing
// rules.
uint32_t FW(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// Errors of the log other than "not supported yet" of actions around the
// expression (statements and function definitions); warnings left out.
std::string Errors(const std::string &log) {
    std::string out;
    for (const std::string &line : LogLines(log))
        if (line.find("not supported yet") == std::string::npos &&
            line.find("error : ") != std::string::npos)
            out += line + "\n";
    // Each kept line ends in a newline, so callers can test for exactly one error by checking that
    // the first newline is the last character.
    return out;
}

// A compiler in the state of a parse, with helpers that make operands and
// run the call actions the way the grammar runs them.
class Calls {
  public:
    // A `langVersion` of 0 keeps whatever version the parse context starts with. Any other value
    // overrides it directly, for tests that call the actions without parsing a `#version` line.
    explicit Calls(uint32_t kind = kFragment, uint32_t api = kApiES2, uint32_t langVersion = 0)
        : ctx_(kind, api) {
        if (langVersion != 0)
            ctx_->langVersion = langVersion;
    }
    sloCOMPILER *c() { return ctx_.get(); }
    bool ok() const { return ctx_.ok(); }
    std::string Log() const { return ctx_.Log(); }

    // Names and identifier tokens are given the compiler's pooled string rather than the caller's
    // text. The result stays null if the pool hands nothing back.
    const char *Intern(const char *text) {
        const char *pooled = nullptr;
        sloCOMPILER_AllocatePoolString(c(), text, &pooled);
        return pooled;
    }
    // `fields` is the name space that holds the members and is passed only with T_STRUCT. Tests
    // set precision, qualifier or layout on the returned record before they use it.
    slsDATA_TYPE *Type(uint32_t token, slsNAME_SPACE *fields = nullptr) {
        slsDATA_TYPE *t = nullptr;
        sloCOMPILER_CreateDataType(c(), token, fields, &t);
        return t;
    }
    // A length of -1 stands for an unsized array, as in `float[]`.
    slsDATA_TYPE *Array(slsDATA_TYPE *element, int32_t length) {
        slsDATA_TYPE *t = nullptr;
        sloCOMPILER_CreateArrayDataType(c(), element, length, &t);
        return t;
    }
    // Lengths run from the outermost dimension inwards: {2, -1} is `float[2][]`. The vector is
    // taken by value because the call wants a pointer to mutable elements.
    slsDATA_TYPE *ArrayOfArrays(slsDATA_TYPE *element, std::vector<int32_t> lengths) {
        slsDATA_TYPE *t = nullptr;
        sloCOMPILER_CreateArraysOfArraysDataType(
            c(), element, static_cast<uint32_t>(lengths.size()), lengths.data(), 0, &t);
        return t;
    }
    // struct S { float a; int b; }
    slsDATA_TYPE *Struct() {
        // The type is built once for each Calls object, so all uses of S in a case share one
        // record and the name S is not created twice.
        if (struct_)
            return struct_;
        slsNAME_SPACE *space = nullptr;
        // The new name space becomes the current one, which is how the two fields created next end
        // up inside it. It has to be popped afterwards, or later names would be created as members
        // of S.
        sloCOMPILER_CreateNameSpace(c(), Intern("S"), slvNAME_SPACE_STRUCT, &space);
        sloCOMPILER_CreateName(c(), 1, 0, slvNAME_FIELD, Type(T_FLOAT), Intern("a"), 0, 0, nullptr);
        sloCOMPILER_CreateName(c(), 1, 0, slvNAME_FIELD, Type(T_INT), Intern("b"), 0, 0, nullptr);
        sloCOMPILER_PopCurrentNameSpace(c(), nullptr);
        struct_ = Type(T_STRUCT, space);
        return struct_;
    }
    // A variable of the global scope.
    slsNAME *Declare(const char *symbol, slsDATA_TYPE *type, uint8_t storage = slvSTORAGE_NONE) {
        // The storage is written into the caller's type record, not into a copy. Give each
        // variable its own type, because a second Declare with the same record would change the
        // storage of the first variable too.
        type->qualifier = storage;
        slsNAME *name = nullptr;
        slsNAME_SPACE_CreateName(c(), c()->globalSpace, 1, 0, slvNAME_VARIABLE, type,
                                 Intern(symbol), 0, {0, 0}, 0, &name);
        return name;
    }

    // The three literal helpers run the grammar's own constant actions, so operands come out in
    // the same form as parsed literals.
    sloIR_EXPR *Float(float f) { return Literal(slParseFloatConstant, T_FLOATCONSTANT, FW(f)); }
    sloIR_EXPR *Int(int32_t i) {
        return Literal(slParseIntConstant, T_INTCONSTANT, static_cast<uint32_t>(i));
    }
    sloIR_EXPR *Bool(bool b) { return Literal(slParseBoolConstant, T_BOOLCONSTANT, b ? 1u : 0u); }
    sloIR_EXPR *Var(const char *symbol) {
        slsTOKEN_VALUE t{}, r{};
        t.lineNo = 2;
        t.token = T_IDENTIFIER;
        t.u.identifier = Intern(symbol);
        slParseVariableIdentifier(c(), &r, &t);
        return static_cast<sloIR_EXPR *>(r.node);
    }

    // header, one argument action per operand, then the finished call.
    sloIR_EXPR *Construct(slsDATA_TYPE *type, const std::vector<sloIR_EXPR *> &operands) {
        // The T_DATA_TYPE token with the type in `node` is what marks the call as a constructor.
        // `type` may be null, and the table has a case for that.
        slsTOKEN_VALUE header{};
        header.lineNo = 3;
        header.token = T_DATA_TYPE;
        header.node = type;
        return Finish(header, operands);
    }
    // The same steps as Construct, but the header carries an identifier, so the call actions have
    // to find the function by its name.
    sloIR_EXPR *CallByName(const char *symbol, const std::vector<sloIR_EXPR *> &operands) {
        slsTOKEN_VALUE header{};
        header.lineNo = 3;
        header.token = T_IDENTIFIER;
        header.u.identifier = Intern(symbol);
        return Finish(header, operands);
    }

  private:
    sloIR_EXPR *Literal(void (*action)(sloCOMPILER *, slsTOKEN_VALUE *, const slsTOKEN_VALUE *),
                        uint32_t token, uint32_t word) {
        slsTOKEN_VALUE t{}, r{};
        t.lineNo = 2;
        t.token = token;
        // The word is copied to the start of the token's value union, so one helper serves float,
        // int and bool constants. The float arrives here already turned into its bits.
        std::memcpy(&t.u, &word, sizeof word);
        action(c(), &r, &t);
        // `r` starts zeroed, so an action that produces no expression gives a null result here.
        return static_cast<sloIR_EXPR *>(r.node);
    }
    sloIR_EXPR *Finish(const slsTOKEN_VALUE &header, const std::vector<sloIR_EXPR *> &operands) {
        // Each action gets separate result and input records, and the result starts as a copy of
        // the input. Fields an action leaves alone, such as the line number, are therefore carried
        // on to the next step.
        slsTOKEN_VALUE call = header;
        slParseFuncCallHeaderExpr(c(), &call, &header);
        for (sloIR_EXPR *operand : operands) {
            slsTOKEN_VALUE argument{};
            argument.node = operand;
            slsTOKEN_VALUE next = call;
            slParseFuncCallArgument(c(), &next, &call, &argument);
            call = next;
        }
        slsTOKEN_VALUE done = call;
        // This step turns the collected header and operands into an expression. The tests read a
        // null node after it as a refused call.
        slParseFuncCallExprAsExpr(c(), &done, &call);
        return static_cast<sloIR_EXPR *>(done.node);
    }

    ParseContext ctx_;
    // Null until Struct() is first called.
    slsDATA_TYPE *struct_ = nullptr;
};

std::vector<uint32_t> Words(const sloIR_EXPR *e) {
    // The cast is valid only for a constant node and nothing checks it here, so callers assert
    // IsConstant first.
    const sloIR_CONSTANT *k = reinterpret_cast<const sloIR_CONSTANT *>(e);
    return std::vector<uint32_t>(k->values, k->values + k->valueCount);
}
bool IsConstant(const sloIR_EXPR *e) {
    // Null is accepted and is not a constant, so a refused constructor fails an assertion instead
    // of being dereferenced.
    return e && sloIR_OBJECT_GetType(&e->base) == slvIR_CONSTANT;
}

// ---- Constructor checks -------------------------------------------------------------

struct ConstructorCase {
    // `what` is more than a label: the table test searches it for "][" to decide whether the case
    // needs ESSL 3, and compares it by text for one special case. Keep it in step with what
    // `build` does.
    const char *what; // the constructor as source text would write it
    // A plain function pointer is enough because the lambdas capture nothing. Each works only on
    // the Calls object it is given, so the cases do not depend on one another.
    sloIR_EXPR *(*build)(Calls &);
    const char *message; // "" when accepted
};

const ConstructorCase kConstructors[] = {
    {"vec3(1.0, 2.0)",
     [](Calls &k) {
         return k.Construct(k.Type(T_VEC3), {k.Float(1), k.Float(2)});
     },
     "require more expressions"},
    {"vec2(1.0, 2.0, 3.0)",
     [](Calls &k) {
         // The first two floats fill the vec2, so the third has no component left to start in.
         // That is what makes it an error, not the total alone, as the accepted `vec2(1.0, v2)`
         // shows.
         return k.Construct(k.Type(T_VEC2), {k.Float(1), k.Float(2), k.Float(3)});
     },
     "too many expressions in the constructor"},
    {"vec4(1.0)", [](Calls &k) { return k.Construct(k.Type(T_VEC4), {k.Float(1)}); }, ""},
    {"vec2(v3)", [](Calls &k) { return k.Construct(k.Type(T_VEC2), {k.Var("v3")}); }, ""},
    {"vec4(v2)", [](Calls &k) { return k.Construct(k.Type(T_VEC4), {k.Var("v2")}); },
     "require more expressions"},
    {"vec4(v2, v2)",
     [](Calls &k) {
         // Two vec2 operands supply exactly four components. The case before has one of them,
         // stops at two and needs more. Only a lone scalar is spread over the whole vector, as in
         // `vec4(1.0)`.
         return k.Construct(k.Type(T_VEC4), {k.Var("v2"), k.Var("v2")});
     },
     ""},
    {"vec2(1.0, v2)",
     [](Calls &k) {
         // Three components for two places are accepted, because `v2` starts while one place is
         // still free. Its second component is simply not used.
         return k.Construct(k.Type(T_VEC2), {k.Float(1), k.Var("v2")});
     },
     ""},
    {"vec4()", [](Calls &k) { return k.Construct(k.Type(T_VEC4), {}); },
     "require at least one expression"},
    {"vec2(fa)", [](Calls &k) { return k.Construct(k.Type(T_VEC2), {k.Var("fa")}); },
     "require any boolean or integer or floating-point typed expression"},
    {"vec2(s)", [](Calls &k) { return k.Construct(k.Type(T_VEC2), {k.Var("s")}); },
     "require any boolean or integer or floating-point typed expression"},
    {"ivec2(true, 1.0)",
     [](Calls &k) {
         return k.Construct(k.Type(T_IVEC2), {k.Bool(true), k.Float(1)});
     },
     ""},
    {"mat2(m3)", [](Calls &k) { return k.Construct(k.Type(T_MAT2), {k.Var("m3")}); }, ""},
    {"mat2(1.0)", [](Calls &k) { return k.Construct(k.Type(T_MAT2), {k.Float(1)}); }, ""},
    {"mat2(v2)", [](Calls &k) { return k.Construct(k.Type(T_MAT2), {k.Var("v2")}); },
     "require more expressions"},
    {"mat2(v2, v2)",
     [](Calls &k) {
         return k.Construct(k.Type(T_MAT2), {k.Var("v2"), k.Var("v2")});
     },
     ""},
    {"mat2(m3, 1.0)",
     [](Calls &k) {
         // `m3` alone already covers the mat2, as `mat2(m3)` shows, so an operand after it is one
         // too many.
         return k.Construct(k.Type(T_MAT2), {k.Var("m3"), k.Float(1)});
     },
     "too many expressions in the constructor"},
    {"float()", [](Calls &k) { return k.Construct(k.Type(T_FLOAT), {}); },
     "require one expression"},
    {"float(1, 2)",
     [](Calls &k) {
         return k.Construct(k.Type(T_FLOAT), {k.Int(1), k.Int(2)});
     },
     "require one expression"},
    {"float(fa)", [](Calls &k) { return k.Construct(k.Type(T_FLOAT), {k.Var("fa")}); },
     "require an boolean or integer or floating-point typed expression"},
    {"int(m3)", [](Calls &k) { return k.Construct(k.Type(T_INT), {k.Var("m3")}); }, ""},
    {"bool(s)", [](Calls &k) { return k.Construct(k.Type(T_BOOL), {k.Var("s")}); },
     "require an boolean or integer or floating-point typed expression"},
    {"mediump float(1.0)",
     [](Calls &k) {
         slsDATA_TYPE *t = k.Type(T_FLOAT);
         // Sets the bit that the constructor check reads as a written precision qualifier. With
         // literal operands only, the qualifier is refused.
         t->qualifierFlags |= 0x4000u;
         return k.Construct(t, {k.Float(1)});
     },
     "Literal constants do not have precision qualifiers."},
    {"mediump vec2(1.0, 2.0)",
     [](Calls &k) {
         slsDATA_TYPE *t = k.Type(T_VEC2);
         t->qualifierFlags |= 0x4000u;
         return k.Construct(t, {k.Float(1), k.Float(2)});
     },
     "Literal constants do not have precision qualifiers."},
    {"mediump vec2(f, 2.0)",
     [](Calls &k) {
         slsDATA_TYPE *t = k.Type(T_VEC2);
         t->qualifierFlags |= 0x4000u;
         // One operand that is not a literal is enough for the precision qualifier to be accepted,
         // although the second operand is still a literal.
         return k.Construct(t, {k.Var("f"), k.Float(2)});
     },
     ""},
    {"S(1.0, 2)",
     [](Calls &k) {
         return k.Construct(k.Struct(), {k.Float(1), k.Int(2)});
     },
     ""},
    {"S()", [](Calls &k) { return k.Construct(k.Struct(), {}); },
     "require at least one expression"},
    {"S(1.0)", [](Calls &k) { return k.Construct(k.Struct(), {k.Float(1)}); },
     "require more expressions"},
    {"S(1.0, 2.0)",
     [](Calls &k) {
         // Structure members are matched by type without conversion: 2.0 is refused for the int
         // member `b`, although `ivec2(true, 1.0)` converts its operands.
         return k.Construct(k.Struct(), {k.Float(1), k.Float(2)});
     },
     "require the same typed expression"},
    {"S(1.0, 2, 3)",
     [](Calls &k) {
         return k.Construct(k.Struct(), {k.Float(1), k.Int(2), k.Int(3)});
     },
     "too many expressions"},
    {"float[](1.0, 2.0, 3.0)",
     [](Calls &k) {
         return k.Construct(k.Array(k.Type(T_FLOAT), -1), {k.Float(1), k.Float(2), k.Float(3)});
     },
     ""},
    {"float[2](1.0)",
     [](Calls &k) { return k.Construct(k.Array(k.Type(T_FLOAT), 2), {k.Float(1)}); },
     "expected number of elements for array not matching"},
    {"float[2](1.0, 2)",
     [](Calls &k) {
         // Array elements are not converted either: the int 2 does not match the element type
         // float. The count is right here, so the type is what gets reported.
         return k.Construct(k.Array(k.Type(T_FLOAT), 2), {k.Float(1), k.Int(2)});
     },
     "require a matching typed expression"},
    {"float[1](fa)",
     [](Calls &k) { return k.Construct(k.Array(k.Type(T_FLOAT), 1), {k.Var("fa")}); },
     "require any boolean or integer or floating-point typed expression"},
    {"float[]()", [](Calls &k) { return k.Construct(k.Array(k.Type(T_FLOAT), -1), {}); },
     "null pointer not allow"},
    {"float[2][](fa, fa)",
     [](Calls &k) {
         // The outer length 2 agrees with the two operands, and the open inner length can be taken
         // from `fa`, which has two elements.
         return k.Construct(k.ArrayOfArrays(k.Type(T_FLOAT), {2, -1}), {k.Var("fa"), k.Var("fa")});
     },
     ""},
    {"float[2][2](fa, f3)",
     [](Calls &k) {
         // The first operand fits the element type `float[2]` and the second has three elements,
         // so the sizes disagree between operands. With `f3` in both places the first already
         // fails to match, and the message is a different one.
         return k.Construct(k.ArrayOfArrays(k.Type(T_FLOAT), {2, 2}), {k.Var("fa"), k.Var("f3")});
     },
     " Array constructors have different array size for an array of arrays"},
    {"float[2][2](fa, ia)",
     [](Calls &k) {
         return k.Construct(k.ArrayOfArrays(k.Type(T_FLOAT), {2, 2}), {k.Var("fa"), k.Var("ia")});
     },
     "require a matching typed expression"},
    {"float[2][2](f3, f3)",
     [](Calls &k) {
         return k.Construct(k.ArrayOfArrays(k.Type(T_FLOAT), {2, 2}), {k.Var("f3"), k.Var("f3")});
     },
     "require a matching typed expression"},
    {"float[][](1.0)",
     [](Calls &k) {
         // The elements of `float[][]` are themselves arrays, so a scalar cannot be one, even with
         // both lengths left open.
         return k.Construct(k.ArrayOfArrays(k.Type(T_FLOAT), {-1, -1}), {k.Float(1)});
     },
     "require a matching typed expression"},
    {"vec2[][](fa)",
     [](Calls &k) {
         return k.Construct(k.ArrayOfArrays(k.Type(T_VEC2), {-1, -1}), {k.Var("fa")});
     },
     "require a matching typed expression"},
    {"float[][2]()",
     [](Calls &k) {
         return k.Construct(k.ArrayOfArrays(k.Type(T_FLOAT), {-1, 2}), {});
     },
     "null pointer not allow"},
    {"sampler2D(1)", [](Calls &k) { return k.Construct(k.Type(T_SAMPLER2D), {k.Int(1)}); },
     "invalid constructor type: 'sampler2D'"},
    {"void(1)", [](Calls &k) { return k.Construct(k.Type(T_VOID), {k.Int(1)}); },
     "invalid constructor type: 'void'"},
    {"atomic_uint(1)", [](Calls &k) { return k.Construct(k.Type(T_ATOMIC_UINT), {k.Int(1)}); },
     "invalid constructor type: 'atomic_uint'"},
    {"<no type>(1)", [](Calls &k) { return k.Construct(nullptr, {k.Int(1)}); },
     "invalid constructor type: ''"},
};

// Run this before building operands, since Var looks the symbols up by name. The lengths matter to
// the table: `fa` and `ia` have two elements and differ only in element type, while `f3` has
// three.
void DeclareOperands(Calls &k) {
    k.Declare("f", k.Type(T_FLOAT));
    k.Declare("v2", k.Type(T_VEC2));
    k.Declare("v3", k.Type(T_VEC3));
    k.Declare("m3", k.Type(T_MAT3));
    k.Declare("fa", k.Array(k.Type(T_FLOAT), 2));
    k.Declare("f3", k.Array(k.Type(T_FLOAT), 3));
    k.Declare("ia", k.Array(k.Type(T_INT), 2));
    k.Declare("s", k.Type(T_SAMPLER2D), slvSTORAGE_UNIFORM);
}

TEST(CallMessages, ConstructorTable) {
    // The whole table runs under both language versions, so a case without "][" in its text must
    // give the same result in each, apart from the one exception handled below.
    for (bool es300 : {false, true}) {
        for (const ConstructorCase &t : kConstructors) {
            // Arrays of arrays and array operands need ESSL 3.
            bool needs300 = std::strstr(t.what, "][") != nullptr;
            if (needs300 && !es300)
                continue;
            // A new compiler for each case keeps the log to that case's errors and gives it its
            // own S type and global scope.
            Calls k(kFragment, es300 ? kApiES3 : kApiES2, es300 ? 0x03000000u : 0u);
            ASSERT_TRUE(k.ok());
            DeclareOperands(k);
            sloIR_EXPR *result = t.build(k);
            std::string errors = Errors(k.Log());
            std::string expected = t.message;
            // Array operands are accepted by ESSL 3 array constructors.
            if (es300 && std::string(t.what) == "float[1](fa)")
                expected = "require a matching typed expression";
            if (expected.empty()) {
                EXPECT_NE(result, nullptr) << t.what << (es300 ? " (3.00)" : "") << "\n" << errors;
                EXPECT_EQ(errors, "") << t.what;
            } else {
                EXPECT_EQ(result, nullptr) << t.what;
                // The newline after the message makes the match run to the end of the line. "too
                // many expressions" therefore cannot be satisfied by "too many expressions in the
                // constructor".
                EXPECT_NE(errors.find("error : " + expected + "\n"), std::string::npos)
                    << t.what << (es300 ? " (3.00)" : "") << "\n"
                    << errors;
                // True when the only newline is the last character, which means one line. For an
                // empty string both sides are the largest size_t and also agree, so the check
                // before this one is what catches a missing error.
                EXPECT_EQ(errors.find('\n'), errors.size() - 1)
                    << t.what << ": one error, reported once\n"
                    << errors;
            }
        }
    }
}

TEST(CallMessages, ErrorsAreAtTheirPositions) {
    Calls k;
    DeclareOperands(k);
    // Operand errors at the operand (line 2), count errors at the call (line 3).
    k.Construct(k.Type(T_VEC2), {k.Var("fa")});
    k.Construct(k.Type(T_VEC3), {k.Float(1), k.Float(2)});
    // Accepted: one float and a vec2 make three components. It adds no line to the expected log.
    k.Construct(k.Type(T_VEC3), {k.Float(1), k.Var("v2")});
    EXPECT_EQ(Errors(k.Log()),
              "(2:0) : error : require any boolean or integer or floating-point typed expression\n"
              "(3:0) : error : require more expressions\n");
}

TEST(CallMessages, ArrayConstructorsFixTheirLengths) {
    Calls k(kFragment, kApiES3, 0x03000000u);
    DeclareOperands(k);
    // float[](1.0, 2.0, 3.0): unsized, takes the operand count.
    sloIR_EXPR *e = k.Construct(k.Array(k.Type(T_FLOAT), -1), {k.Float(1), k.Float(2), k.Float(3)});
    ASSERT_TRUE(IsConstant(e));
    // The outer length is stored twice, in `arrayLength` and as entry 0 of the length list, and
    // the constructor has to fix both.
    EXPECT_EQ(e->dataType->arrayLength, 3);
    EXPECT_EQ(e->dataType->arrayLengthList[0], 3);
    EXPECT_EQ(Words(e), (std::vector<uint32_t>{FW(1), FW(2), FW(3)}));
    // float[][](f3, f3): both dimensions from the operands.
    slsDATA_TYPE *declared = k.ArrayOfArrays(k.Type(T_FLOAT), {-1, -1});
    e = k.Construct(declared, {k.Var("f3"), k.Var("f3")});
    ASSERT_NE(e, nullptr) << k.Log();
    EXPECT_EQ(e->dataType->arrayLength, 2);
    EXPECT_EQ(e->dataType->arrayLengthList[0], 2);
    // The inner length comes from the operand type `float[3]`, and the outer length 2 from the
    // number of operands.
    EXPECT_EQ(e->dataType->arrayLengthList[1], 3);
    // The declared type itself is not changed by the constructor.
    EXPECT_EQ(declared->arrayLength, -1);
    EXPECT_EQ(Errors(k.Log()), "");
}

// ---- Folding ------------------------------------------------------------------------------

TEST(CallFolding, ConstantConstructorsFold) {
    Calls k;
    DeclareOperands(k);
    sloIR_EXPR *e = k.Construct(k.Type(T_VEC4), {k.Float(1.5f)});
    ASSERT_TRUE(IsConstant(e));
    // A single scalar is copied to all four components.
    EXPECT_EQ(Words(e), std::vector<uint32_t>(4, FW(1.5f)));
    e = k.Construct(k.Type(T_MAT2), {k.Float(2)});
    ASSERT_TRUE(IsConstant(e));
    // A scalar fills the diagonal of a matrix and the rest is zero. The bit pattern of 0.0 is 0,
    // so plain zeros serve as the expected words.
    EXPECT_EQ(Words(e), (std::vector<uint32_t>{FW(2), 0, 0, FW(2)}));
    e = k.Construct(k.Type(T_IVEC2), {k.Float(2.75f), k.Bool(true)});
    ASSERT_TRUE(IsConstant(e));
    // Folding converts to the target's base type: 2.75 is cut to 2 and true becomes 1. Integer
    // results are stored as plain words, not as float bits.
    EXPECT_EQ(Words(e), (std::vector<uint32_t>{2u, 1u}));
    e = k.Construct(k.Struct(), {k.Float(0.5f), k.Int(-3)});
    ASSERT_TRUE(IsConstant(e));
    // A folded structure lists its members' words in declaration order, each in its own encoding:
    // float bits for `a`, then the two's complement word of -3 for `b`.
    EXPECT_EQ(Words(e), (std::vector<uint32_t>{FW(0.5f), static_cast<uint32_t>(-3)}));
    // Nested constants fold inside out: vec3(vec2(1.0, 2.0), 3.0).
    e = k.Construct(k.Type(T_VEC3),
                    {k.Construct(k.Type(T_VEC2), {k.Float(1), k.Float(2)}), k.Float(3)});
    ASSERT_TRUE(IsConstant(e));
    EXPECT_EQ(Words(e), (std::vector<uint32_t>{FW(1), FW(2), FW(3)}));
    // A variable operand keeps the call.
    e = k.Construct(k.Type(T_VEC2), {k.Var("f"), k.Float(1)});
    ASSERT_NE(e, nullptr);
    // The refusal to fold is not an error: the result is an ordinary call node whose type records
    // which constructor it is.
    EXPECT_EQ(sloIR_OBJECT_GetType(&e->base), slvIR_POLYNARY_EXPR);
    EXPECT_EQ(reinterpret_cast<sloIR_POLYNARY_EXPR *>(e)->type,
              (uint32_t)slvPOLYNARY_CONSTRUCT_VEC2);
    EXPECT_EQ(Errors(k.Log()), "");
}

TEST(CallFolding, ConstructorsTakeTheFirstOperandsPrecision) {
    Calls k;
    slsDATA_TYPE *lowFloat = k.Type(T_FLOAT);
    // Set before the variable is declared, so that the operand made from `lf` carries it.
    lowFloat->precision = slvPRECISION_LOW;
    k.Declare("lf", lowFloat);
    sloIR_EXPR *e = k.Construct(k.Type(T_VEC2), {k.Var("lf"), k.Float(1)});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dataType->precision, slvPRECISION_LOW);
    // The result type is const-qualified even though `lf` is a variable, so this qualifier alone
    // does not prove that an expression was folded. Use IsConstant for that.
    EXPECT_EQ(e->dataType->qualifier, slvSTORAGE_CONST);
}

TEST(CallFolding, EqualVectorConstantsShareOneName) {
    Calls k;
    // With this bit set, equal vector constants are given a shared name through `variable`. The
    // end of the test clears it and checks that the sharing stops.
    k.c()->compileFlags |= 0x10u;
    auto vec2 = [&](float x, float y) {
        return reinterpret_cast<sloIR_CONSTANT *>(
            k.Construct(k.Type(T_VEC2), {k.Float(x), k.Float(y)}));
    };
    sloIR_CONSTANT *a = vec2(1, 2);
    sloIR_CONSTANT *b = vec2(1, 2);
    sloIR_CONSTANT *other = vec2(1, 3);
    sloIR_CONSTANT *ints =
        reinterpret_cast<sloIR_CONSTANT *>(k.Construct(k.Type(T_IVEC2), {k.Int(1), k.Int(2)}));
    // The names must exist before they are compared, since two null pointers would pass the
    // equality check below without proving anything.
    for (sloIR_CONSTANT *c : {a, b, other, ints}) {
        ASSERT_TRUE(IsConstant(&c->exprBase));
        ASSERT_NE(c->variable, nullptr);
    }
    EXPECT_EQ(a->variable, b->variable);
    EXPECT_NE(a, b); // each use is a copy
    EXPECT_NE(other->variable, a->variable);
    // The integers 1 and 2 are equal in value to the floats of `a`, but the type and the stored
    // words differ (1 against 0x3F800000), so they must not share its name.
    EXPECT_NE(ints->variable, a->variable);
    EXPECT_EQ(Words(&b->exprBase), (std::vector<uint32_t>{FW(1), FW(2)}));
    EXPECT_EQ(a->exprBase.dataType->vectorSize, 2);
    // Scalars, matrices and unshared compiles keep plain constants.
    sloIR_EXPR *scalar = k.Construct(k.Type(T_FLOAT), {k.Int(1)});
    EXPECT_EQ(reinterpret_cast<sloIR_CONSTANT *>(scalar)->variable, nullptr);
    sloIR_EXPR *matrix = k.Construct(k.Type(T_MAT2), {k.Float(1)});
    EXPECT_EQ(reinterpret_cast<sloIR_CONSTANT *>(matrix)->variable, nullptr);
    k.c()->compileFlags &= ~0x10u;
    // The same values as `a`, which already has a shared name, still give a plain constant once
    // the bit is cleared.
    EXPECT_EQ(vec2(1, 2)->variable, nullptr);
    EXPECT_EQ(Errors(k.Log()), "");
}

// Saved IR dumps of folded constructors and of calls kept as nodes.
void ExpectGolden(const char *name, const std::string &text) {
    ExpectGoldenFile(SHADECOMP_PARSER_GOLDEN_DIR, name, text);
}

std::string PrintedText() {
    std::string out;
    for (size_t i = 0; i < kal_testctl_printed_count(); ++i) {
        // The first call has no buffer and returns only the length. The second fills a buffer with
        // one extra byte for the terminator, which is then cut off: a line of 5 characters is read
        // into 6 bytes and resized to 5.
        int64_t n = kal_testctl_printed_line(i, nullptr, 0);
        std::string line(static_cast<size_t>(n) + 1, '\0');
        kal_testctl_printed_line(i, &line[0], line.size());
        line.resize(static_cast<size_t>(n));
        out += line + "\n";
    }
    return out;
}

TEST(CallFolding, IrDumps) {
    Calls k(kFragment, kApiES3, 0x03000000u);
    DeclareOperands(k);
    // The expressions are built before printing is captured, so the saved text holds only the
    // dumps. Their order here is the order in the golden file, so a new node changes that file.
    std::vector<sloIR_EXPR *> nodes = {
        k.Construct(k.Type(T_VEC4), {k.Float(1)}),
        k.Construct(k.Type(T_MAT2), {k.Float(1)}),
        k.Construct(k.Struct(), {k.Float(1), k.Int(2)}),
        k.Construct(k.Array(k.Type(T_FLOAT), -1), {k.Float(1), k.Float(2)}),
        k.Construct(k.Type(T_VEC3), {k.Var("f"), k.Float(2), k.Float(3)}),
        k.CallByName("sin", {k.Var("f")}),
        // Not folded: matrix and array constructors initialise a temporary.
        k.Construct(k.Type(T_MAT2), {k.Var("v2"), k.Var("v2")}),
        k.Construct(k.Array(k.Type(T_FLOAT), -1), {k.Var("f"), k.Float(2)}),
    };
    // An unexpected error stops the test here, before a dump of wrong nodes is compared with the
    // golden file.
    ASSERT_EQ(Errors(k.Log()), "");
    kal_testctl_reset();
    kal_testctl_capture_print(1);
    // IR dumping is switched on only around the loop. The type is dumped next to its node so that
    // a change in the result type also shows in the golden text.
    k.c()->dumpFlags = slvDUMP_IR;
    for (sloIR_EXPR *node : nodes) {
        ASSERT_NE(node, nullptr);
        sloIR_OBJECT_Dump(k.c(), &node->base);
        slsDATA_TYPE_Dump(k.c(), node->dataType);
    }
    k.c()->dumpFlags = 0;
    // Node addresses differ between runs, so they are masked before the comparison.
    std::string text = MaskAddresses(PrintedText());
    kal_testctl_capture_print(0);
    ExpectGolden("calls_ir.txt", text);
}

// ---- Calls by name through the grammar -------------------------------------------------------

struct SourceCase {
    // `kind` and `api` set up the compiler, while the `#version` line in `prologue` selects the
    // language version during the parse. Rows can therefore keep kApiES2 and still test ESSL 3.
    uint32_t kind;
    uint32_t api;
    const char *prologue; // directives before the function
    const char *expression;
    const char *message;      // "" when accepted
    // Defaults to no extensions. A row that expects an `#extension` line to take effect also has
    // to name the extension here.
    const char *offered = ""; // extensions the capability record offers (ES and desktop names)
};

// Declares the operands of the source cases in the global scope.
void DeclareShaderNames(Calls &k) {
    // These names are the operands that the expressions in the source table may use. They are
    // placed straight into the global scope, so the sources need no declarations that could log
    // errors of their own.
    k.Declare("f", k.Type(T_FLOAT));
    k.Declare("p", k.Type(T_VEC2));
    k.Declare("ip", k.Type(T_IVEC2));
    k.Declare("u4", k.Type(T_UVEC4));
    k.Declare("uf", k.Type(T_FLOAT), slvSTORAGE_UNIFORM);
    k.Declare("uv", k.Type(T_VEC4), slvSTORAGE_UNIFORM);
    k.Declare("iv", k.Type(T_VEC4), slvSTORAGE_VARYING_IN);
    k.Declare("s", k.Type(T_SAMPLER2D), slvSTORAGE_UNIFORM);
    // Format and memory access are stored on the type, so each image variable gets a type record
    // of its own.
    slsDATA_TYPE *image = k.Type(T_UIMAGE2D);
    image->layout.imageFormat = 13; // r32ui
    k.Declare("img", image, slvSTORAGE_UNIFORM);
    slsDATA_TYPE *readonlyImage = k.Type(T_UIMAGE2D);
    readonlyImage->layout.imageFormat = 13;
    readonlyImage->memoryAccess = slvMEMORY_ACCESS_READONLY;
    k.Declare("roImg", readonlyImage, slvSTORAGE_UNIFORM);
    slsDATA_TYPE *floatImage = k.Type(T_IMAGE2D);
    // The same format number on a float image is what makes `imageAtomicExchange(fImg, ...)` fail,
    // while `img` passes with it.
    floatImage->layout.imageFormat = 13; // not r32f
    k.Declare("fImg", floatImage, slvSTORAGE_UNIFORM);
    slsDATA_TYPE *writeonlyImage = k.Type(T_IMAGE2D);
    writeonlyImage->memoryAccess = slvMEMORY_ACCESS_WRITEONLY;
    k.Declare("woImg", writeonlyImage, slvSTORAGE_UNIFORM);
}

const char *const kES310 = "#version 310 es\n";
const char *const kAtomics = "#version 310 es\n#extension GL_OES_shader_image_atomic : enable\n";

// Each expression becomes a statement in `main`. Most refused rows sit beside an accepted one that
// differs in a single point: `modf(f, f)` passes, while a literal or a uniform as the second
// argument is no l-value.
const SourceCase kSourceCases[] = {
    // Constructors written in the source.
    {kFragment, kApiES2, "", "vec4(1.0)", ""},
    {kFragment, kApiES2, "", "vec3(1.0, 2.0)", "require more expressions"},
    {kFragment, kApiES2, "", "vec2(1.0, 2.0, 3.0)", "too many expressions in the constructor"},
    {kFragment, kApiES2, "", "mat2(p, p)", ""},
    {kFragment, kApiES2, "", "ivec2(f, true)", ""},
    {kFragment, kApiES2, "", "sampler2D(1)", "invalid constructor type: 'sampler2D'"},
    // Binding and argument checks.
    {kFragment, kApiES2, "", "sin(f)", ""},
    {kFragment, kApiES2, "", "sin()", "function: 'sin' does not have a corresponding declaration"},
    {kFragment, kApiES2, "", "sin(1.0, 2.0)",
     "function: 'sin' does not have a corresponding declaration"},
    {kFragment, kApiES2, "", "noSuchFunction(1.0)",
     "function: 'noSuchFunction' does not have a corresponding declaration"},
    {kFragment, kApiES2, "", "f(1.0)", "invalid to calling hidden function: 'f'"},
    {kFragment, kApiES2, "", "dot(p, p)", ""},
    {kFragment, kApiES2, "#version 300 es\n", "modf(f, f)", ""},
    {kFragment, kApiES2, "#version 300 es\n", "modf(f, 1.0)", "require a l-value expression"},
    {kFragment, kApiES2, "#version 300 es\n", "modf(f, uf)", "require a l-value expression"},
    // Built-in gating by stage, version and extension.
    {kVertex, kApiES2, "", "texture2DLod(s, p, 0.0)", ""},
    {kFragment, kApiES2, "", "texture2DLod(s, p, 0.0)",
     "function: 'texture2DLod' does not have a corresponding declaration"},
    {kFragment, kApiGL, "#version 120\n", "texture2DLod(s, p, 0.0)",
     "function: 'texture2DLod' does not have a corresponding declaration"},
    {kFragment, kApiGL, "#version 120\n#extension GL_ARB_shader_texture_lod : enable\n",
     "texture2DLod(s, p, 0.0)", "", "GL_ARB_shader_texture_lod"},
    {kFragment, kApiES2, "", "texture2D(s, p)", ""},
    {kVertex, kApiGL, "#version 150\n", "EmitVertex()",
     "function: 'EmitVertex' does not have a corresponding declaration"},
    {kGeometry, kApiGL, "#version 150\n", "EmitVertex()", ""},
    {kFragment, kApiES2, kES310, "imageAtomicAdd(img, ip, 1u)",
     "invalid call function 'imageAtomicAdd', require enabling the extension"},
    {kFragment, kApiES2, kAtomics, "imageAtomicAdd(img, ip, 1u)", "", "GL_OES_shader_image_atomic"},
    {kFragment, kApiES2, kAtomics, "imageAtomicAdd(roImg, ip, 1u)",
     "readonly/writeonly image cannot be used in imageAtomicXXX", "GL_OES_shader_image_atomic"},
    {kFragment, kApiES2, kAtomics, "imageAtomicExchange(fImg, ip, 1.0)",
     "float image used in imageAtomicXXX must be in r32f format", "GL_OES_shader_image_atomic"},
    {kFragment, kApiES2, kES310, "imageStore(roImg, ip, u4)",
     "readonly image cannot be used in imageStore"},
    {kFragment, kApiES2, kES310, "imageLoad(woImg, ip)",
     "writeonly image cannot be used in imageLoad"},
    {kFragment, kApiES2, "#version 320 es\n", "interpolateAtCentroid(iv)", ""},
    {kFragment, kApiES2, "#version 320 es\n", "interpolateAtCentroid(uv)",
     "The first argument of interpolateAtCentroid must be a input of a fragment shader."},
    {kFragment, kApiES2, "#version 320 es\nin B { highp vec4 m; highp vec2 a[2]; } b;\n",
     "interpolateAtCentroid(b.m) + interpolateAtSample(b.a[1], 0).xyxy", ""},
    {kFragment, kApiES2, "#version 320 es\nstruct S { highp vec4 f; };\nin S st;\n",
     "interpolateAtOffset(st.f, vec2(0.0))", ""},
    {kFragment, kApiES2, "#version 320 es\nuniform U { highp vec4 m; } u2;\n",
     "interpolateAtCentroid(u2.m)",
     "The first argument of interpolateAtCentroid must be a input of a fragment shader."},
    {kFragment, kApiES2, "#version 320 es\n", "interpolateAtCentroid(iv.xy)",
     "The first argument of interpolateAtCentroid must be a input of a fragment shader."},
};

// The extensions a case may enable, offered by the capability record (an
// offered extension is also enabled by default).
struct OfferedExtensions {
    // Saves the whole capability record before changing it, because the record is shared by the
    // process. The same names go into the ES and the desktop list, so a row need not say which one
    // applies.
    explicit OfferedExtensions(const char *names) {
        saved = *qxGetGLSLCaps();
        qxGetGLSLCaps()->esExtensions = names;
        qxGetGLSLCaps()->glExtensions = names;
    }
    // Runs on each way out of the scope, a failed ASSERT included, so one row's extensions do not
    // leak into the next.
    ~OfferedExtensions() { *qxGetGLSLCaps() = saved; }
    qxGLSL_CAPS saved;
};

TEST(CallMessages, CallsByNameAndBuiltInGating) {
    for (const SourceCase &t : kSourceCases) {
        kal_testctl_reset();
        // Declared before the compiler, so the offer is in place when the compiler is made and, as
        // locals are destroyed in reverse order, is withdrawn only after the compiler is gone.
        OfferedExtensions offered(t.offered);
        Calls k(t.kind, t.api);
        ASSERT_TRUE(k.ok());
        DeclareShaderNames(k);
        std::string source = std::string(t.prologue) + "void main() { " + t.expression + "; }\n";
        std::string log;
        {
            // The parser takes an array of mutable char pointers, so it is given the string's own
            // buffer, which is null-terminated. `source` must stay alive and unchanged through the
            // parse.
            char *strings[1] = {&source[0]};
            sloCOMPILER_Parse(k.c(), 1, strings);
            log = k.Log();
        }
        std::string errors = Errors(log);
        std::string what =
            std::string(t.prologue) + t.expression + " (kind " + std::to_string(t.kind) + ")";
        if (*t.message == '\0') {
            EXPECT_EQ(errors, "") << what;
        } else {
            // The position is left out of the match, because the line of the call depends on how
            // many lines the prologue has.
            EXPECT_NE(errors.find(std::string(": error : ") + t.message + "\n"), std::string::npos)
                << what << "\n"
                << log;
            // A refused call must not cause follow-up errors in the statement around it, so
            // exactly one line is allowed.
            EXPECT_EQ(errors.find('\n'), errors.size() - 1)
                << what << ": one error, reported once\n"
                << errors;
        }
    }
}

TEST(CallMessages, ImageAtomicsNeedTheirExtension) {
    // The version is set directly and nothing is parsed, so no `#extension` line can have enabled
    // the atomics.
    Calls k(kFragment, kApiES2, 0x03010000u);
    EXPECT_EQ(sloCOMPILER_BuiltinFuncEnabled(k.c(), "imageAtomicAdd"),
              slvSTATUS_EXTENSION_NOT_ENABLED);
    EXPECT_EQ(sloCOMPILER_BuiltinFuncEnabled(k.c(), "imageLoad"), 0);
    // Setting this one bit on the same compiler turns the refusal into success, which ties the
    // check to the current extension state and not to the version.
    k.c()->extension1 |= 0x1000u;
    EXPECT_EQ(sloCOMPILER_BuiltinFuncEnabled(k.c(), "imageAtomicAdd"), 0);
}

TEST(CallMessages, FunctionCallChecksAfterBinding) {
    // A user function f(inout float x) bound by hand, then checked.
    Calls k;
    DeclareOperands(k);
    k.Declare("uf", k.Type(T_FLOAT), slvSTORAGE_UNIFORM);
    slsNAME *function = nullptr;
    sloCOMPILER_CreateName(k.c(), 1, 0, slvNAME_FUNCTION, k.Type(T_VOID), k.Intern("g"), 0, 0,
                           &function);
    ASSERT_NE(function, nullptr);
    slsNAME_SPACE *params = nullptr;
    // Creating the name space makes it current, so the parameter `x` is created inside it. The pop
    // afterwards returns to the scope that was current before.
    sloCOMPILER_CreateNameSpace(k.c(), k.Intern("g"), slvNAME_SPACE_FUNCTION, &params);
    slsDATA_TYPE *inoutFloat = k.Type(T_FLOAT);
    inoutFloat->qualifier = slvSTORAGE_INOUT;
    sloCOMPILER_CreateName(k.c(), 1, 0, slvNAME_PARAMETER, inoutFloat, k.Intern("x"), 0, 0,
                           nullptr);
    sloCOMPILER_PopCurrentNameSpace(k.c(), nullptr);
    // Joins the parameter list to the function name by hand. The check needs it to compare the
    // call's operands with the declared parameters.
    function->u.funcInfo.localSpace = params;

    struct {
        std::vector<sloIR_EXPR *> operands;
        const char *message;
    } cases[] = {
        {{k.Var("f")}, ""},
        {{}, "(3:0) : error : require 1 argument(s)\n"},
        {{k.Var("uf")}, "(2:0) : error : require a l-value expression\n"},
        {{k.Var("v2")}, "(2:0) : error : require the same typed argument\n"},
        {{k.Var("f"), k.Var("f")}, "(2:0) : error : too many arguments\n"},
    };
    for (auto &t : cases) {
        // All cases share one compiler and its log keeps growing, so only the text added after
        // this point belongs to the current case.
        size_t logBefore = k.Log().size();
        sloIR_POLYNARY_EXPR *call = nullptr;
        ASSERT_GE(sloIR_POLYNARY_EXPR_Construct(k.c(), 3, 0, slvPOLYNARY_FUNC_CALL, k.Type(T_VOID),
                                                k.Intern("g"), &call),
                  0);
        for (sloIR_EXPR *e : t.operands) {
            // The operand set is created with the first operand. A call without arguments
            // therefore keeps a null set, and the check has to count that as zero arguments.
            if (!call->operands)
                sloIR_SET_Construct(k.c(), 2, 0, slvSET_EXPRESSION, &call->operands);
            sloIR_SET_AddMember(k.c(), call->operands, &e->base);
        }
        // Binding is done by hand here, so that the check runs alone, without the lookup that
        // would refuse these operands by itself.
        call->funcName = function;
        int32_t status = _CheckErrorAsFuncCall(k.c(), call);
        EXPECT_EQ(Errors(k.Log().substr(logBefore)), t.message);
        EXPECT_EQ(status, *t.message ? slvSTATUS_COMPILE_ERROR : 0) << t.message;
    }
}

TEST(CallMessages, SubroutineUniformCalls) {
    Calls k(kFragment, kApiGL, 0x04000100u);
    slsNAME *subroutineType = nullptr;
    sloCOMPILER_CreateName(k.c(), 1, 0, slvNAME_FUNCTION, k.Type(T_VEC4), k.Intern("shade"), 0, 0,
                           &subroutineType);
    ASSERT_NE(subroutineType, nullptr);
    slsDATA_TYPE *uniformType = k.Type(T_FLOAT);
    // This link is what makes the variable `pick` callable. Without it, calling a variable is
    // refused, as `f(1.0)` in the source table shows.
    uniformType->subroutineType = subroutineType;
    k.Declare("pick", uniformType, slvSTORAGE_UNIFORM);
    sloIR_EXPR *e = k.CallByName("pick", {});
    ASSERT_NE(e, nullptr) << k.Log();
    sloIR_POLYNARY_EXPR *call = reinterpret_cast<sloIR_POLYNARY_EXPR *>(e);
    EXPECT_EQ(call->type, (uint32_t)slvPOLYNARY_SUBROUTINE_FUNC_CALL);
    // The uniform itself was declared with a float type. A vector size of 4 proves that the result
    // type was taken from `shade`, which returns a vec4.
    EXPECT_EQ(e->dataType->vectorSize, 4); // the subroutine type's result
    EXPECT_EQ(e->dataType->qualifier, slvSTORAGE_UNIFORM);
    EXPECT_EQ(Errors(k.Log()), "");

    // A subroutine type without a result type cannot bind: reported, never
    // dropped silently.
    slsNAME *broken = nullptr;
    // The null data type is the point of this case: the name exists and is found, but it offers no
    // result type for the call.
    sloCOMPILER_CreateName(k.c(), 1, 0, slvNAME_FUNCTION, nullptr, k.Intern("broken"), 0, 0,
                           &broken);
    slsDATA_TYPE *brokenType = k.Type(T_FLOAT);
    brokenType->subroutineType = broken;
    k.Declare("pickBroken", brokenType, slvSTORAGE_UNIFORM);
    EXPECT_EQ(k.CallByName("pickBroken", {}), nullptr);
    // This compares the whole log of the compiler, which works because the successful call before
    // it was shown to have logged nothing.
    EXPECT_EQ(Errors(k.Log()),
              "(3:0) : error : function: 'pickBroken' does not have a corresponding declaration\n");
}

TEST(CallMessages, BarrierInTessellationControlShaders) {
    struct {
        uint32_t spaceKind;
        const char *function;
        bool afterReturn; // the function body already holds a return statement
        const char *message;
    } cases[] = {
        {slvNAME_SPACE_FUNCTION, "main", false, ""},
        {slvNAME_SPACE_FUNCTION, "helper", false,
         "in tessellation control shaders, barrier cannot be put in functions other than main."},
        {slvNAME_SPACE_SELECTION, "main", false,
         "in tessellation control shaders, barrier cannot be put in control flow."},
        {slvNAME_SPACE_LOOP, "main", false,
         "in tessellation control shaders, barrier cannot be put in control flow."},
        {slvNAME_SPACE_FUNCTION, "main", true,
         "in tessellation control shaders, barrier cannot be put after return."},
        {slvNAME_SPACE_UNNAMED, "main", true,
         "in tessellation control shaders, barrier cannot be put after return."},
    };
    for (auto &t : cases) {
        // Stage 9 is tessellation control, the stage the barrier rules apply to. Each row has a
        // compiler of its own, so the name spaces opened for one row do not enclose the next.
        Calls k(9, kApiES2, 0x03020000u);
        ASSERT_TRUE(k.ok());
        slsNAME *barrier = nullptr;
        sloCOMPILER_CreateName(k.c(), 1, 0, slvNAME_FUNCTION, k.Type(T_VOID), k.Intern("barrier"),
                               0, 0, &barrier);
        ASSERT_NE(barrier, nullptr);
        slsNAME_SPACE *space = nullptr;
        // The name space carries the function's name, which is how the check can tell `main` from
        // `helper`. It is not popped, so the call is checked as if it stood inside that function.
        sloCOMPILER_CreateNameSpace(k.c(), k.Intern(t.function), slvNAME_SPACE_FUNCTION, &space);
        // The flag has to be set before the next step, which overwrites `space` with the nested
        // block. It belongs to the function's space, and the last row proves that a return is
        // noticed from an inner block too.
        if (t.afterReturn)
            space->flags |= slmNAME_SPACE_HAS_RETURN;
        // Opens a block inside the function. A selection or loop counts as control flow and is
        // refused, while a plain unnamed block is not control flow, so its row reaches the return
        // rule.
        if (t.spaceKind != slvNAME_SPACE_FUNCTION)
            sloCOMPILER_CreateNameSpace(k.c(), nullptr, t.spaceKind, &space);
        sloIR_POLYNARY_EXPR *call = nullptr;
        sloIR_POLYNARY_EXPR_Construct(k.c(), 3, 0, slvPOLYNARY_FUNC_CALL, k.Type(T_VOID),
                                      barrier->symbol, &call);
        call->funcName = barrier;
        EXPECT_EQ(_CheckErrorAsFuncCall(k.c(), call), *t.message ? slvSTATUS_COMPILE_ERROR : 0);
        std::string expected = *t.message ? std::string("(3:0) : error : ") + t.message + "\n" : "";
        EXPECT_EQ(Errors(k.Log()), expected) << t.function << " " << t.spaceKind;
    }
}

// ---- Robustness -------------------------------------------------------------------------------

// Random constructors from a pool of types and operands: never a crash or
// an overrun, and every constructor that yields nothing reported an error.
TEST(CallFuzz, RefusedConstructorsAreAlwaysReported) {
    // The seed is fixed and mt19937 gives the same sequence on each platform, so a failing round
    // can be repeated. Adding, removing or moving a draw changes all rounds that follow it.
    std::mt19937 rng(20261214);
    const uint32_t tokens[] = {T_FLOAT, T_INT,    T_UINT,   T_BOOL,      T_VEC2, T_VEC3,
                               T_VEC4,  T_IVEC3,  T_BVEC2,  T_UVEC4,     T_MAT2, T_MAT3,
                               T_MAT4,  T_MAT2X3, T_MAT4X2, T_SAMPLER2D, T_VOID, T_STRUCT};
    for (int round = 0; round < 300; round++) {
        bool es300 = rng() % 2;
        Calls k(kFragment, es300 ? kApiES3 : kApiES2, es300 ? 0x03000000u : 0u);
        ASSERT_TRUE(k.ok());
        DeclareOperands(k);
        uint32_t token = tokens[rng() % (sizeof tokens / sizeof tokens[0])];
        slsDATA_TYPE *type = token == T_STRUCT ? k.Struct() : k.Type(token);
        // Half of the rounds keep the plain type, since two of the four draws fall through to the
        // default.
        switch (rng() % 4) {
        case 0:
            // Lengths run from -1 to 2, which covers unsized and zero-length arrays as well as
            // ordinary ones.
            type = k.Array(type, static_cast<int32_t>(rng() % 4) - 1);
            break;
        case 1:
            // Both lengths run from -1 to 1. A braced list is evaluated from left to right, so the
            // outer length takes the first draw and the sequence stays the same across compilers.
            type = k.ArrayOfArrays(
                type, {static_cast<int32_t>(rng() % 3) - 1, static_cast<int32_t>(rng() % 3) - 1});
            break;
        default:
            break;
        }
        // Only a type that is not an array gets the precision bit. The draw comes last in the
        // condition and is skipped for arrays, so its position affects the random sequence.
        if (type->arrayLength == 0 && type->arrayLengthCount == 0 && rng() % 5 == 0)
            type->qualifierFlags |= 0x4000u;
        std::vector<sloIR_EXPR *> operands;
        // From 0 to 5 operands, so the empty call and calls with too many operands both come up.
        uint32_t count = rng() % 6;
        for (uint32_t i = 0; i < count; i++) {
            switch (rng() % 9) {
            case 0:
                operands.push_back(k.Float(static_cast<float>(rng() % 7) - 3.0f));
                break;
            case 1:
                operands.push_back(k.Int(static_cast<int32_t>(rng() % 7) - 3));
                break;
            case 2:
                operands.push_back(k.Bool(rng() % 2));
                break;
            case 3:
                operands.push_back(k.Var("v3"));
                break;
            case 4:
                operands.push_back(k.Var("m3"));
                break;
            case 5:
                operands.push_back(k.Var("fa"));
                break;
            case 6:
                operands.push_back(k.Var("s"));
                break;
            case 7:
                // A nested constructor of literals folds, so this operand is a vector constant,
                // which Float, Int and Bool cannot supply.
                operands.push_back(k.Construct(k.Type(T_VEC2), {k.Float(1), k.Float(2)}));
                break;
            default:
                operands.push_back(k.Var("f3"));
                break;
            }
        }
        // Read after the operands are built, so an error raised while making them cannot count as
        // the report for the constructor under test.
        uint16_t before = k.c()->errorCount;
        sloIR_EXPR *e = k.Construct(type, operands);
        if (e == nullptr) {
            EXPECT_GT(k.c()->errorCount, before) << "round " << round << " token " << token << "\n"
                                                 << k.Log();
        } else {
            EXPECT_NE(e->dataType, nullptr);
            if (IsConstant(e)) {
                // A folded constant must hold exactly as many words as its type needs: two for S,
                // four for a mat2. A mismatch would mean that folding wrote too few or too many
                // values.
                EXPECT_EQ(reinterpret_cast<sloIR_CONSTANT *>(e)->valueCount,
                          slsDATA_TYPE_GetSize(e->dataType))
                    << "round " << round << " token " << token << " array " << type->arrayLength
                    << "/" << type->arrayLengthCount << " operands " << count;
            }
        }
    }
}

// Random calls by name (built-ins of several families, a variable, unknown
// names) with random arguments: every call that yields nothing reported.
TEST(CallFuzz, RefusedCallsAreAlwaysReported) {
    std::mt19937 rng(1214);
    const char *const names[] = {"sin",       "max",
                                 "dot",       "mix",
                                 "texture",   "texture2D",
                                 "modf",      "imageStore",
                                 "imageLoad", "imageSize",
                                 "clamp",     "f",
                                 "unknown",   "interpolateAtCentroid",
                                 "frexp",     "textureSize",
                                 "length",    "step"};
    for (int round = 0; round < 300; round++) {
        // Both versions are ESSL 3, but image functions such as `imageStore` belong only to the
        // later one, so the same name can be found in one round and unknown in another.
        uint32_t version = (rng() % 2) ? 0x03010000u : 0x03000000u;
        Calls k(kFragment, kApiES3, version);
        ASSERT_TRUE(k.ok());
        // Both helpers declare `f` and `s`. Whatever the second declaration logs comes before the
        // error count is read, so it cannot hide a refused call that went unreported.
        DeclareOperands(k);
        DeclareShaderNames(k);
        const char *name = names[rng() % (sizeof names / sizeof names[0])];
        std::vector<sloIR_EXPR *> operands;
        // From 0 to 3 arguments drawn without regard to the name, so most calls have the wrong
        // count or types and take the refusal path.
        uint32_t count = rng() % 4;
        for (uint32_t i = 0; i < count; i++) {
            switch (rng() % 10) {
            case 0:
                operands.push_back(k.Float(0.5f));
                break;
            case 1:
                operands.push_back(k.Int(1));
                break;
            case 2:
                operands.push_back(k.Var("p"));
                break;
            case 3:
                operands.push_back(k.Var("s"));
                break;
            case 4:
                operands.push_back(k.Var("img"));
                break;
            case 5:
                operands.push_back(k.Var("ip"));
                break;
            case 6:
                operands.push_back(k.Var("uf"));
                break;
            case 7:
                operands.push_back(k.Var("fa"));
                break;
            case 8:
                operands.push_back(k.Var("u4"));
                break;
            default:
                operands.push_back(k.Var("f"));
                break;
            }
        }
        // Taken just before the call, for the same reason as in the constructor loop: only errors
        // from this call may explain a null result.
        uint16_t before = k.c()->errorCount;
        sloIR_EXPR *e = k.CallByName(name, operands);
        if (e == nullptr) {
            EXPECT_GT(k.c()->errorCount, before) << "round " << round << " " << name << "\n"
                                                 << k.Log();
        } else {
            // An accepted call must carry a result type, since the expression around it reads the
            // type from this node.
            EXPECT_NE(e->dataType, nullptr) << name;
        }
    }
}

} // namespace
