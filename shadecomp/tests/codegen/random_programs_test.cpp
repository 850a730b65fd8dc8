// Random whole programs judged by value. A seeded generator writes well-typed
// shaders that mix expressions, swizzles, constructors, arrays (constant and
// run-time indices), structs, if/else, bounded for and while loops with
// break and continue, switch with fall-through, and user functions with in,
// out and inout parameters. Our compile runs in the libTSC stand-in's
// reference interpreter; the same program runs as a compute shader on
// lavapipe, and the two must agree (floats within 2 ulp, ints exactly).
//
// The programs have no undefined behaviour: indices are reduced into range,
// integer division and remainder take non-negative operands and non-zero
// constant divisors, values are clamped after every assignment so integers
// never overflow and floats stay finite, and float values stay on a grid of
// quarters so that sums and products by small constants are exact whatever
// order or contraction a compiler chooses.
//
// A second test compiles the same programs with each optimisation flag of
// the compile options toggled and requires the interpreter's outputs to be
// bit-identical to the default compile's.
//
// SHADECOMP_RANDOM_PROGRAMS=N runs N programs per block instead of the
// default (SHADECOMP_RANDOM_PROGRAMS_FIRST moves the first seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "compute_spirv.h"
#include "emitter_fixture.h"
#include "float_ulps.h"
#include "glslang_tool.h"
#include "kal_os.h"
#include "lavapipe_runner.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

namespace {

using codegen_test::F;
using codegen_test::OutputIndex;
using codegen_test::SymbolIndex;
using codegen_test::W;

// The order matters. Sized turns a component count into a float type by a cast, and the tables in
// Size, Name and MainBody are indexed by these values, so a new type needs an entry in each of
// them. kTypes is the count and serves as the range of a random type draw.
enum Type { Float, Vec2, Vec3, Vec4, Int, IVec2, kTypes };

int Size(Type t) {
    static const int sizes[] = {1, 2, 3, 4, 1, 2};
    return sizes[t];
}
bool IsInt(Type t) {
    return t == Int || t == IVec2;
}
const char *Name(Type t) {
    static const char *const names[] = {"float", "vec2", "vec3", "vec4", "int", "ivec2"};
    return names[t];
}
// The type of base (float or int) with n components, when there is one.
bool Sized(bool integer, int n, Type *t) {
    if (integer) {
        if (n > 2)
            return false;
        *t = n == 1 ? Int : IVec2;
        return true;
    }
    *t = (Type)(n - 1);
    return true;
}

// One name the program can read: a plain variable, an array (read by
// index) or a struct (read by field).
struct Var {
    std::string name;
    Type type;
    // False for the inputs and the loop counters, which statements may read but must not assign.
    bool writable;
    int arrayLength; // 0 for a non-array
};

// Signature of a finished function, kept so that Call can build matching arguments. The qualifiers
// point at string literals, so copies of the struct stay valid.
struct Function {
    std::string name;
    Type result;
    Type params[3];
    const char *qualifiers[3];
};

// Writes one program by recursive descent. Statements call Expr, Bool and Store for their text,
// and vars_ mirrors what is in scope at the point being written, so that only names GLSL can see
// are used. An object is meant for one call of Program: inMain_ stays true afterwards, and
// functions made then would refer to main's locals.
class Generator {
  public:
    // Seed and attempt fully determine the sequence of draws, so two generators built with the
    // same pair write the same statements. The arithmetic wraps modulo 2^32.
    Generator(uint32_t seed, uint32_t attempt)
        : state_(seed * 2654435761u + attempt * 40503u + 12345u) {}

    // All draws are made before compute is looked at, so both forms share the same function and
    // body text and differ only in how a, b, c, o and io are declared and connected. The compute
    // form copies the inputs into globals, calls body() and stores the two outputs back.
    std::string Program(bool compute) {
        std::string text;
        text += "struct S { vec2 p; int k; float w[2]; };\n";
        functions_.clear();
        // Zero, one or two functions. Each one joins functions_ once its body is written, so f1
        // may call f0 but nothing can call itself, which GLSL forbids.
        const int count = (int)Next(3);
        std::string bodies;
        for (int i = 0; i < count; ++i)
            bodies += MakeFunction(i);
        text += bodies;
        std::string body = MainBody();
        if (compute)
            return "#version 310 es\nlayout(local_size_x = 1) in;\n"
                   "layout(std430, binding = 0) buffer Data { vec4 f[4]; ivec4 i[1]; } d;\n"
                   "vec4 a; vec4 b; vec4 c; vec4 o; ivec4 io;\n" +
                   text + "void body() {\n" + body +
                   "}\nvoid main() {\n    a = d.f[0]; b = d.f[1]; c = d.f[2];\n"
                   "    body();\n    d.f[3] = o; d.i[0] = io;\n}\n";
        return "#version 310 es\nin vec4 a;\nin vec4 b;\nin vec4 c;\nout vec4 o;\n"
               "flat out ivec4 io;\n" +
               text + "void main() {\n" + body + "}\n";
    }

  private:
    uint32_t state_;
    std::vector<Var> vars_;
    std::vector<Function> functions_;
    // Shared by all prefixes and not reset between functions and main, so a fresh name is unique
    // in the whole program and cannot shadow another.
    int counter_ = 0;
    // Statements written so far; Statement stops nesting once this reaches 18, which bounds the
    // program's size.
    int statements_ = 0;
    // Set while main's body is written, where the locals s and arr exist for whole-aggregate
    // statements.
    bool inMain_ = false;

    // A 32-bit xorshift step, then a remainder into [0, n); n must not be zero. A state of zero
    // would stay zero. Several callers draw inside one string expression, where C++ leaves the
    // operand order to the compiler, so a seed names the same program only within one build.
    uint32_t Next(uint32_t n) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_ % n;
    }
    std::string Fresh(const char *prefix) { return prefix + std::to_string(counter_++); }

    // Values stay on a grid of quarters inside [-256, 256] (floats) or
    // inside [-1000, 1000] (ints) after every store.
    static std::string Store(Type t, const std::string &e) {
        if (IsInt(t))
            return "clamp(" + e + ", -1000, 1000)";
        return "clamp(floor((" + e + ") * 4.0) * 0.25, -256.0, 256.0)";
    }

    std::string FloatConstant() {
        // k runs from -20 to 20, giving -5.00 to 5.00. Two decimals print a quarter exactly (k =
        // -3 gives -0.75), and the decimal point makes it a float literal, as GLSL ES has no
        // implicit int to float conversion.
        const int k = (int)Next(41) - 20;
        char text[32];
        snprintf(text, sizeof text, "%.2f", k * 0.25);
        return text;
    }
    std::string Constant(Type t) {
        if (IsInt(t)) {
            if (t == Int)
                return std::to_string((int)Next(19) - 9);
            return "ivec2(" + std::to_string((int)Next(19) - 9) + ", " +
                   std::to_string((int)Next(19) - 9) + ")";
        }
        if (t == Float)
            return FloatConstant();
        std::string s = std::string(Name(t)) + "(";
        // One time in three a vector gets a single argument, which GLSL copies to every component:
        // vec3(1.25).
        const int n = Next(3) == 0 ? 1 : Size(t);
        for (int i = 0; i < n; ++i)
            s += (i ? ", " : "") + FloatConstant();
        return s + ")";
    }

    // An index into [0, n): a constant or a run-time value reduced into range.
    std::string Index(int n, int depth) {
        if (Next(2) == 0)
            return std::to_string(Next((uint32_t)n));
        return "(abs(" + Expr(Int, depth) + ") % " + std::to_string(n) + ")";
    }

    // A read of v with the components of type t.
    std::string Read(const Var &v, Type t, int depth) {
        std::string base = v.name;
        Type vt = v.type;
        if (v.arrayLength)
            base += "[" + Index(v.arrayLength, depth) + "]";
        if (vt == t && Size(t) == 1)
            return base;
        // A scalar widens through a constructor that repeats it: vec3(arr[2]).
        if (Size(vt) == 1)
            return std::string(Name(t)) + "(" + base + ")";
        static const char comps[] = "xyzw";
        std::string swizzle;
        // Components are drawn from those the source has and may repeat, which is legal for a
        // read, so a vec2 can supply a vec4 as p.xyxx. The draws happen even when the whole vector
        // is returned below.
        for (int i = 0; i < Size(t); ++i)
            swizzle += comps[Next((uint32_t)Size(vt))];
        if (Size(t) == Size(vt) && Next(2) == 0)
            return base;
        return base + "." + swizzle;
    }

    // Ends the recursion of Expr. A constant is used one time in five, and whenever no variable of
    // the right kind is in scope, as for ints at the start of main. The pointers in fits stay
    // valid because writing an expression does not add to vars_.
    std::string Leaf(Type t, int depth) {
        std::vector<const Var *> fits;
        for (const Var &v : vars_)
            if (IsInt(v.type) == IsInt(t))
                fits.push_back(&v);
        if (fits.empty() || Next(5) == 0)
            return Constant(t);
        return Read(*fits[Next((uint32_t)fits.size())], t, depth);
    }

    // At depth 0 only the two comparison forms can be drawn, so the logical forms, which recurse
    // with depth - 1, come to an end. Each form is a parenthesised or call expression, or one with
    // a leading !, and can be placed inside a larger one as it is.
    std::string Bool(int depth) {
        switch (Next(depth > 0 ? 6 : 2)) {
        case 0: {
            static const char *const ops[] = {"<", "<=", ">", ">=", "==", "!="};
            const Type t = Next(2) ? Float : Int;
            return "(" + Expr(t, depth) + " " + ops[Next(6)] + " " + Expr(t, depth) + ")";
        }
        case 1:
            return "any(lessThan(" + Expr(Vec3, depth) + ", " + Expr(Vec3, depth) + "))";
        case 2:
            return "(" + Bool(depth - 1) + " && " + Bool(depth - 1) + ")";
        case 3:
            return "(" + Bool(depth - 1) + " || " + Bool(depth - 1) + ")";
        case 4:
            return "!" + Bool(depth - 1);
        default:
            // On vectors, == yields one bool, true when all components are equal, while the
            // lessThan above needs any() to reduce its bvec3.
            return "(" + Expr(Vec2, depth - 1) + " == " + Expr(Vec2, depth - 1) + ")";
        }
    }

    // Returns an expression of exactly type t without side effects. Each level passes depth - 1
    // down, and one time in four a leaf is chosen early, so shapes vary. Compound results carry
    // their own parentheses, so callers need not think about precedence.
    std::string Expr(Type t, int depth) {
        if (depth <= 0 || Next(4) == 0)
            return Leaf(t, 0);
        const int d = depth - 1;
        if (IsInt(t)) {
            // Int and IVec2 share these forms, since GLSL applies a scalar right operand to each
            // component of an ivec2.
            switch (Next(12)) {
            case 0:
                return "(" + Expr(t, d) + " + " + Expr(t, d) + ")";
            case 1:
                return "(" + Expr(t, d) + " - " + Expr(t, d) + ")";
            case 2:
                return "(" + Expr(t, d) + " * " + std::to_string((int)Next(7) - 3) + ")";
            case 3:
                return "(abs(" + Expr(t, d) + ") / " + std::to_string(1 + Next(7)) + ")";
            case 4:
                return "(abs(" + Expr(t, d) + ") % " + std::to_string(1 + Next(7)) + ")";
            case 5:
                return "(abs(" + Expr(t, d) + ") >> " + std::to_string(Next(4)) + ")";
            // Shifts go up to 3 bits, a factor of 8. A stored value of at most 1000 shifted on
            // three nested levels gives 1000 * 8 * 8 * 8 = 512000, well inside int32.
            case 6:
                return "(abs(" + Expr(t, d) + ") << " + std::to_string(Next(4)) + ")";
            case 7: {
                static const char *const ops[] = {" & ", " | ", " ^ "};
                return "(abs(" + Expr(t, d) + ")" + ops[Next(3)] + "abs(" + Expr(t, d) + "))";
            }
            case 8:
                return (Next(2) ? "min(" : "max(") + Expr(t, d) + ", " + Expr(t, d) + ")";
            case 9:
                // The conversion drops the fraction towards zero: -1.75 becomes -1.
                return std::string(Name(t)) + "(" + Expr(t == Int ? Float : Vec2, d) + ")";
            case 10:
                return "(" + Bool(d) + " ? " + Expr(t, d) + " : " + Expr(t, d) + ")";
            default:
                // The inner parentheses keep a negative constant from forming a decrement token:
                // -3 gives -(-3), not --3.
                return "(-(" + Expr(t, d) + "))";
            }
        }
        // Results here need not lie on the quarter grid, since 0.75 * 0.25 is 0.1875; Store brings
        // a value back to the grid when it is assigned.
        switch (Next(13)) {
        case 0:
            return "(" + Expr(t, d) + " + " + Expr(t, d) + ")";
        case 1:
            return "(" + Expr(t, d) + " - " + Expr(t, d) + ")";
        case 2: {
            static const char *const factors[] = {"0.5", "1.5", "2.0", "-1.0", "0.75", "-0.25"};
            return "(" + Expr(t, d) + " * " + factors[Next(6)] + ")";
        }
        case 3: {
            static const char *const calls[] = {"abs", "floor", "ceil", "fract", "sign", "-"};
            return std::string(calls[Next(6)]) + "(" + Expr(t, d) + ")";
        }
        case 4:
            return (Next(2) ? "min(" : "max(") + Expr(t, d) + ", " + Expr(t, d) + ")";
        case 5:
            return "clamp(" + Expr(t, d) + ", -8.0, 8.0)";
        case 6:
            return "(" + Bool(d) + " ? " + Expr(t, d) + " : " + Expr(t, d) + ")";
        case 7: { // a constructor from pieces
            if (t == Float)
                return "float(" + Expr(Int, d) + ")";
            std::string s = std::string(Name(t)) + "(";
            int left = Size(t);
            bool first = true;
            // Splits the components into random pieces that add up exactly. For Vec4, a first n of
            // 3 leaves 1, giving vec4(<vec3>, <float>); n may also take all that is left at once.
            while (left > 0) {
                const int n = 1 + (int)Next((uint32_t)left);
                Type piece;
                Sized(false, n, &piece);
                s += (first ? "" : ", ") + Expr(piece, d);
                first = false;
                left -= n;
            }
            return s + ")";
        }
        case 8: // a matrix of small constants times a vector
            // Matrices are filled by columns, and both multiplication orders occur. mat2 times (2,
            // 4) gives (0.5 * 2 + 1.5 * 4, -1.0 * 2 + 0.25 * 4) = (7, -1). In the vec3 form the
            // vector is on the left, so each result is its dot product with one column: (1, 2, 4)
            // gives (2, 9.5, 4.5).
            if (t == Vec2)
                return "(mat2(0.5, -1.0, 1.5, 0.25) * " + Expr(Vec2, d) + ")";
            if (t == Vec3)
                return "(" + Expr(Vec3, d) +
                       " * mat3(1.0, 0.5, 0.0, -0.5, 1.0, 2.0, 0.0, 0.25, 1.0))";
            return "(" + Expr(t, d) + " * 0.5)";
        case 9:
            if (t == Vec2)
                return "vec2(" + Expr(IVec2, d) + ")";
            // With a bool selector, mix picks the second value where it is true and does not
            // blend. The selector needs as many components as t, hence the bvec constructor for
            // vectors.
            return "mix(" + Expr(t, d) + ", " + Expr(t, d) + ", " +
                   (t == Float ? Bool(d) : "bvec" + std::to_string(Size(t)) + "(" + Bool(d) + ")") +
                   ")";
        case 10:
            // Float takes a dot product; the vector types add a scalar to every component.
            if (t == Float)
                return "dot(" + Expr(Vec2, d) + ", vec2(0.5, -1.5))";
            return "(" + Expr(t, d) + " + " + Expr(Float, d) + ")";
        default:
            return Leaf(t, d);
        }
    }

    // The pointers refer into vars_ and hold only until it next changes, so use them before
    // calling Declare.
    std::vector<const Var *> Writable(Type t) {
        std::vector<const Var *> out;
        for (const Var &v : vars_)
            if (v.writable && v.type == t)
                out.push_back(&v);
        return out;
    }

    std::string Declare(Type t, const std::string &indent) {
        const std::string name = Fresh("v");
        const std::string line =
            indent + Name(t) + " " + name + " = " + Store(t, Expr(t, 2 + (int)Next(2))) + ";\n";
        // Added after the initialiser has been written, so a variable cannot read itself.
        vars_.push_back({name, t, true, 0});
        return line;
    }

    std::string Assign(const std::string &indent) {
        std::vector<const Var *> targets;
        for (const Var &v : vars_)
            if (v.writable)
                targets.push_back(&v);
        if (targets.empty())
            return Declare((Type)Next(kTypes), indent);
        const Var v = *targets[Next((uint32_t)targets.size())];
        std::string lhs = v.name;
        if (v.arrayLength)
            lhs += "[" + Index(v.arrayLength, 1) + "]";
        Type t = v.type;
        // GLSL rejects a repeated component in an assigned swizzle, so the components are shuffled
        // and cut to length. For Vec3, "xyz" may become "zxy", and n = 2 leaves "zx"; t then
        // becomes Vec2 to match the right side.
        if (Size(t) > 1 && Next(2) == 0) { // a write through a swizzle of distinct components
            static const char comps[] = "xyzw";
            std::string order(comps, (size_t)Size(t));
            for (size_t i = order.size(); i > 1; --i)
                std::swap(order[i - 1], order[Next((uint32_t)i)]);
            const int n = 1 + (int)Next((uint32_t)Size(t));
            order.resize((size_t)n);
            Sized(IsInt(t), n, &t);
            lhs += "." + order;
        }
        // One time in three the target is added to itself. This repeats the text of lhs, index
        // expression included, which names the same element because expressions have no side
        // effects.
        const std::string e = Next(3) ? Expr(t, 1 + (int)Next(3)) : lhs + " + " + Expr(t, 2);
        return indent + lhs + " = " + Store(t, e) + ";\n";
    }

    // Writes count statements and then forgets the names they declared, just as the closing brace
    // written by the caller ends their scope.
    std::string Block(int depth, const std::string &indent, int count) {
        const size_t mark = vars_.size();
        std::string s;
        for (int i = 0; i < count; ++i)
            s += Statement(depth, indent);
        vars_.resize(mark);
        return s;
    }

    // Calls a random earlier function; functions_ must not be empty. The result needs no Store,
    // because the function's return statement already applies it.
    std::string Call(const std::string &indent) {
        const Function &f = functions_[Next((uint32_t)functions_.size())];
        std::string prefix;
        std::vector<std::string> used;
        std::string args;
        for (int i = 0; i < 3; ++i) {
            std::string arg;
            if (std::string(f.qualifiers[i]) == "in") {
                // An in argument may read a variable that is also passed as out, because in values
                // are copied before the body runs. Two out arguments naming one variable would be
                // copied back in an unspecified order, so used keeps them apart. Arrays are passed
                // over, as their names need an index.
                arg = Expr(f.params[i], 2);
            } else {
                // An out or inout argument: a variable of the type that no
                // other argument of this call names.
                for (const Var *v : Writable(f.params[i]))
                    if (!v->arrayLength &&
                        std::find(used.begin(), used.end(), v->name) == used.end())
                        arg = v->name;
                // No variable fits, so one is declared in front of the call; prefix collects these
                // lines.
                if (arg.empty()) {
                    prefix += Declare(f.params[i], indent);
                    arg = vars_.back().name;
                }
                used.push_back(arg);
            }
            args += (i ? ", " : "") + arg;
        }
        // The result goes to a variable that no argument names, or a new one.
        const std::string call = f.name + "(" + args + ");\n";
        // Each candidate has an even chance of being taken. Leaving out the names in used avoids
        // one variable receiving both the return value and an out value.
        for (const Var *v : Writable(f.result))
            if (!v->arrayLength && Next(2) &&
                std::find(used.begin(), used.end(), v->name) == used.end())
                return prefix + indent + v->name + " = " + call;
        const std::string name = Fresh("r");
        vars_.push_back({name, f.result, true, 0});
        return prefix + indent + Name(f.result) + " " + name + " = " + call;
    }

    // Writes one statement; depth is how many further levels may nest inside it.
    std::string Statement(int depth, const std::string &indent) {
        ++statements_;
        const std::string inner = indent + "    ";
        // Cases 0 to 3 do not nest, so narrowing the draw to 4 ends the growth. Those below need
        // depth left and fewer than 18 statements counted, this one included.
        const uint32_t choices = depth > 0 && statements_ < 18 ? 10 : 4;
        switch (Next(choices)) {
        case 0:
            return Declare((Type)Next(kTypes), indent);
        case 1:
        case 2:
            return Assign(indent);
        case 3:
            if (!functions_.empty())
                return Call(indent);
            return Assign(indent);
        case 4: {
            std::string s = indent + "if (" + Bool(1 + (int)Next(2)) + ") {\n" +
                            Block(depth - 1, inner, 1 + (int)Next(3)) + indent + "}";
            if (Next(2))
                s += " else {\n" + Block(depth - 1, inner, 1 + (int)Next(3)) + indent + "}";
            return s + "\n";
        }
        case 5: {
            const std::string i = Fresh("i");
            std::string s = indent + "for (int " + i + " = 0; " + i + " < " +
                            std::to_string(1 + Next(4)) + "; ++" + i + ") {\n";
            // Not writable, so the body cannot disturb the trip count of one to four. After Block
            // has trimmed its own names the counter is last in vars_, and pop_back removes it as
            // the for scope closes.
            vars_.push_back({i, Int, false, 0});
            s += Block(depth - 1, inner, 1 + (int)Next(3));
            if (Next(2))
                s += inner + "if (" + Bool(1) + (Next(2) ? ") break;\n" : ") continue;\n");
            s += Block(depth - 1, inner, 1);
            vars_.pop_back();
            return s + indent + "}\n";
        }
        case 6: {
            const std::string w = Fresh("w");
            // The counter is raised first in the body, so a continue further down cannot skip it
            // and loop for ever. It is declared before the loop and stays readable after it, so it
            // is left in vars_ for the enclosing Block to drop.
            std::string s = indent + "int " + w + " = 0;\n" + indent + "while (" + w + " < " +
                            std::to_string(1 + Next(4)) + ") {\n" + inner + w + " = " + w +
                            " + 1;\n";
            vars_.push_back({w, Int, false, 0});
            s += Block(depth - 1, inner, 1 + (int)Next(2));
            if (Next(2))
                s += inner + "if (" + Bool(1) + (Next(2) ? ") break;\n" : ") continue;\n");
            s += Block(depth - 1, inner, 1);
            return s + indent + "}\n";
        }
        case 7: {
            // The selector is 0 to 3, and 3 reaches default. Each case has its own braces, so
            // falling through cannot meet a name declared in an earlier case. With selector 1 and
            // no break after case 1, the blocks of 1 and 2 both run.
            std::string s = indent + "switch (abs(" + Expr(Int, 2) + ") % 4) {\n";
            for (int k = 0; k < 3; ++k) {
                s += indent + "case " + std::to_string(k) + ": {\n";
                s += Block(depth - 1, inner, 1 + (int)Next(2)) + indent + "}\n";
                if (Next(3)) // otherwise falls through
                    s += inner + "break;\n";
            }
            s += indent + "default: {\n" + Block(depth - 1, inner, 1) + indent + "}\n" + inner +
                 "break;\n";
            return s + indent + "}\n";
        }
        case 8: // whole aggregates: stores and copies of the struct and arrays
            if (!inMain_)
                return Assign(indent);
            switch (Next(3)) {
            case 0:
                return indent + "s = S(" + Store(Vec2, Expr(Vec2, 1)) + ", " +
                       Store(Int, Expr(Int, 1)) + ", float[2](" + Store(Float, Expr(Float, 1)) +
                       ", " + FloatConstant() + "));\n";
            case 1:
                // One element reads arr itself, so the old contents must be read before the whole
                // array is replaced.
                return indent + "arr = float[4](" + FloatConstant() + ", " +
                       Store(Float, Expr(Float, 1)) + ", arr[" + std::to_string(Next(4)) + "], " +
                       FloatConstant() + ");\n";
            default: {
                // Copies the struct, changes the copy and writes it back. The copy is not entered
                // in vars_, since Type has no value for a struct; its braces keep it local.
                const std::string t = Fresh("t");
                return indent + "{\n" + inner + "S " + t + " = s;\n" + inner + t +
                       ".k = " + Store(Int, t + ".k + " + Expr(Int, 1)) + ";\n" + inner + t +
                       ".w[1] = " + t + ".w[0];\n" + inner + "s = " + t + ";\n" + indent + "}\n";
            }
            }
        default:
            return Assign(indent);
        }
    }

    // Writes one function with three parameters and records its signature. Its body sees only its
    // parameters, never a, b or c, because vars_ is cleared first.
    std::string MakeFunction(int index) {
        Function f;
        f.name = "f" + std::to_string(index);
        f.result = (Type)Next(kTypes);
        static const char *const qualifiers[] = {"in", "out", "inout"};
        std::string signature;
        vars_.clear();
        std::string prologue;
        for (int i = 0; i < 3; ++i) {
            f.params[i] = (Type)Next(kTypes);
            f.qualifiers[i] = qualifiers[Next(3)];
            const std::string p = "p" + std::to_string(i);
            signature +=
                std::string(i ? ", " : "") + f.qualifiers[i] + " " + Name(f.params[i]) + " " + p;
        }
        // Out parameters are written before anything reads them.
        for (int i = 0; i < 3; ++i)
            if (std::string(f.qualifiers[i]) != "out")
                vars_.push_back({"p" + std::to_string(i), f.params[i], true, 0});
        // Each out parameter becomes readable after its own first write. With out, in, out, p0 is
        // computed from p1, and p2 may then use p0 and p1.
        for (int i = 0; i < 3; ++i)
            if (std::string(f.qualifiers[i]) == "out") {
                const std::string p = "p" + std::to_string(i);
                prologue += "    " + p + " = " + Store(f.params[i], Expr(f.params[i], 2)) + ";\n";
                vars_.push_back({p, f.params[i], true, 0});
            }
        // The first statement counts as 13, so only the first five can be nested forms.
        statements_ = 12; // function bodies stay short
        std::string body = prologue + Block(1, "    ", 1 + (int)Next(3));
        // Block has already dropped the body's locals, so the returned expression reads parameters
        // and constants only.
        body += "    return " + Store(f.result, Expr(f.result, 2)) + ";\n";
        functions_.push_back(f);
        vars_.clear();
        return std::string(Name(f.result)) + " " + f.name + "(" + signature + ") {\n" + body +
               "}\n";
    }

    // Builds main's body: fixed aggregates, four to nine random statements, then a sum of
    // everything in scope into o and io. The outputs are not in vars_, so random statements
    // neither read nor write them.
    std::string MainBody() {
        vars_.clear();
        statements_ = 0;
        inMain_ = true;
        std::string s = "    o = vec4(0.0);\n    io = ivec4(0);\n";
        vars_.push_back({"a", Vec4, false, 0});
        vars_.push_back({"b", Vec4, false, 0});
        vars_.push_back({"c", Vec4, false, 0});
        s += "    float arr[4] = float[4](" + FloatConstant() + ", " + FloatConstant() + ", " +
             Expr(Float, 1) + ", " + FloatConstant() + ");\n";
        s += "    ivec2 iarr[3] = ivec2[3](ivec2(1, 2), " + Constant(IVec2) + ", ivec2(" +
             Expr(Int, 1) + "));\n";
        s += "    S s = S(" + Expr(Vec2, 1) + ", " + Constant(Int) + ", float[2](" +
             FloatConstant() + ", " + FloatConstant() + "));\n";
        // Entered only after all three declarations are written, so their initialisers read just
        // a, b, c and constants. The struct is listed field by field, which lets Read and Assign
        // treat s.w[1] like any array element.
        vars_.push_back({"arr", Float, true, 4});
        vars_.push_back({"iarr", IVec2, true, 3});
        vars_.push_back({"s.p", Vec2, true, 0});
        vars_.push_back({"s.k", Int, true, 0});
        vars_.push_back({"s.w", Float, true, 2});
        const int count = 4 + (int)Next(6);
        for (int i = 0; i < count; ++i)
            s += Statement(3, "    ");
        // Every value still in scope reaches the outputs.
        for (const Var &v : vars_) {
            const int n = v.arrayLength ? v.arrayLength : 1;
            for (int i = 0; i < n; ++i) {
                const std::string e =
                    v.name + (v.arrayLength ? "[" + std::to_string(i) + "]" : std::string());
                // These tables are indexed by Type and widen each value to four components. An
                // ivec2 of (3, 7) becomes ivec4(3, 7, 7, 3), and a vec2 is filled up with 0.5 and
                // -0.5.
                static const char *const widen[] = {"vec4(", "vec4(",  "vec4(",
                                                    "(",     "ivec4(", "ivec4("};
                const std::string tail[] = {")", ", 0.5, -0.5)",   ", 2.0)", ")",
                                            ")", ", " + e + ".yx)"};
                const std::string sum = widen[v.type] + e + tail[v.type];
                s += std::string("    ") + (IsInt(v.type) ? "io" : "o") + " += " + sum + ";\n";
            }
        }
        return s;
    }
};

// The two outputs of one run, in the same form for the interpreter and for lavapipe.
struct Values {
    float o[4];
    int32_t io[4];
};

// Indexed by variant, then input a, b or c, then component. All values are multiples of a quarter,
// so the programs start on the grid.
const float kInputs[2][3][4] = {
    {{0.5f, -1.25f, 2.0f, 3.75f}, {-2.0f, 0.25f, 1.5f, -0.75f}, {4.0f, -3.5f, 0.0f, 1.0f}},
    {{-7.5f, 6.25f, -0.5f, 0.0f}, {1.0f, 1.0f, -8.0f, 2.5f}, {-0.25f, 5.0f, -1.75f, 9.0f}},
};

// Owns the shader and destroys it at scope end, so it is passed by pointer; a copy would destroy
// the same shader twice. status starts as a failure until a compile sets it.
struct Compiled {
    qxSHADER *shader = nullptr;
    std::string log;
    int32_t status = -1;
    ~Compiled() { qxSHADER_Destroy(shader); }
};

// Our compile of the vertex form with the given compile flags (0: the
// library entry's defaults).
void CompileOurs(const std::string &source, uint32_t flags, Compiled *out) {
    char *text = nullptr;
    if (flags == 0) {
        out->status =
            qxCompileShader(1, (uint32_t)source.size(), source.c_str(), &out->shader, &text);
    } else {
        sloCOMPILER *compiler = nullptr;
        ASSERT_GE(sloCOMPILER_Construct_General(1, 4, &compiler), 0);
        ASSERT_GE(sloCOMPILER_Construct(1, 4, compiler), 0);
        // The compiler takes char pointers that are not const, so it gets a private copy of the
        // source.
        std::string copy(source);
        char *strings[1] = {&copy[0]};
        out->status = sloCOMPILER_Compile(compiler, flags, 0, 1, strings, &out->shader, &text);
        sloCOMPILER_Destroy(compiler);
        sloCOMPILER_Destroy_General(compiler);
    }
    out->log = text ? text : "";
    qxoOS_Free(nullptr, text);
}

// Runs the shader on one set of inputs and reads o and io. A fault ends the run with a message
// describing the instruction at faultCode, when that lies inside the code.
void RunOurs(const qxSHADER *shader, int variant, Values *out) {
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const char *names[3] = {"a", "b", "c"};
    for (int v = 0; v < 3; ++v) {
        const int32_t index = SymbolIndex(shader, false, names[v]);
        // A negative index means that the shader has no such attribute, as may happen when the
        // program does not read that input; it is then skipped.
        for (int i = 0; index >= 0 && i < 4; ++i)
            st->attributes[index][0][i] = W(kInputs[variant][v][i]);
    }
    const int32_t status = tscInterpRun(shader, st.get(), 1000000);
    if (status != 0) {
        std::string where =
            "fault " + std::to_string(status) + " at " + std::to_string(st->faultCode) + " of " +
            std::to_string(shader->codeCount) + ", temps " + std::to_string(shader->tempRegCount);
        if (st->faultCode >= 0 && (uint32_t)st->faultCode < shader->codeCount) {
            const qxSL_INSTRUCTION &in = shader->code[st->faultCode];
            where += ": opcode " + std::to_string(in.opcode) + " target " +
                     std::to_string(in.targetRegister) + " control " + std::to_string(in.control) +
                     " index register " + std::to_string(in.indexRegister) + ", line " +
                     std::to_string(in.srcLoc >> 16);
            for (uint32_t i = 0; i < in.sourceCount && i < 2; ++i)
                where += "; source kind " + std::to_string(in.source[i].kind) + " index " +
                         std::to_string(in.source[i].index) + " mode " +
                         std::to_string(in.source[i].indexMode) + " register " +
                         std::to_string(in.source[i].indexRegister);
        }
        FAIL() << where;
    }
    uint32_t got[4];
    ASSERT_EQ(tscInterpOutput(shader, st.get(), (uint32_t)OutputIndex(shader, "o"), 0, got), 0);
    for (int i = 0; i < 4; ++i)
        out->o[i] = F(got[i]);
    ASSERT_EQ(tscInterpOutput(shader, st.get(), (uint32_t)OutputIndex(shader, "io"), 0, got), 0);
    // Registers hold raw words, so an int output is only reinterpreted, while the float words
    // above go through F.
    for (int i = 0; i < 4; ++i)
        out->io[i] = (int32_t)got[i];
}

void RunLavapipe(lavapipe::Runner *runner, const std::vector<uint32_t> &spirv, int variant,
                 Values *out) {
    // Matches the Data block of the compute form: words 0 to 11 are a, b and c, words 12 to 15 are
    // o, and words 16 to 19 are io.
    std::vector<uint32_t> data(5 * 4, 0);
    for (int v = 0; v < 3; ++v)
        for (int i = 0; i < 4; ++i)
            data[v * 4 + i] = W(kInputs[variant][v][i]);
    std::string error;
    ASSERT_TRUE(runner->Run(spirv, &data, &error)) << error;
    for (int i = 0; i < 4; ++i) {
        out->o[i] = F(data[3 * 4 + i]);
        out->io[i] = (int32_t)data[4 * 4 + i];
    }
}

// The seeds of one block of programs: the default is small enough for a
// test run; the environment asks for long runs.
std::vector<uint32_t> Seeds(uint32_t block, uint32_t defaultCount) {
    const char *more = std::getenv("SHADECOMP_RANDOM_PROGRAMS");
    const char *first = std::getenv("SHADECOMP_RANDOM_PROGRAMS_FIRST");
    const uint32_t count = more ? (uint32_t)std::strtoul(more, nullptr, 10) : defaultCount;
    const uint32_t start = first ? (uint32_t)std::strtoul(first, nullptr, 10) : 1u;
    std::vector<uint32_t> seeds;
    // Blocks lie a million apart: with the default start of 1, block 2 begins at 2000001. To rerun
    // seed 2000005 alone, set the count to 1 and the first seed to 5, and run block 2.
    for (uint32_t i = 0; i < count; ++i)
        seeds.push_back(start + block * 1000000u + i);
    return seeds;
}

// The interpreter's register file holds tscINTERP_TEMPS registers; a
// program whose compile needs more is replaced by the seed's next attempt
// (a few at most: programs are kept small enough that most fit at once).
const uint32_t kAttempts = 8;
// Registers left free for the compiles with an optimisation flag toggled,
// which may take a few more than the default compile.
const uint32_t kHeadroom = 64;

// The vertex program of seed that our default compile fits in the
// interpreter, compiled into *ours; *attempt says which one it was.
void PickProgram(uint32_t seed, uint32_t flags, Compiled *ours, uint32_t *attempt,
                 std::string *vertex) {
    for (*attempt = 0; *attempt < kAttempts; ++*attempt) {
        *vertex = Generator(seed, *attempt).Program(false);
        // CompileOurs overwrites the pointer, so the shader of the attempt before is released
        // first and cleared, and the destructor cannot release it again.
        qxSHADER_Destroy(ours->shader);
        ours->shader = nullptr;
        ASSERT_NO_FATAL_FAILURE(CompileOurs(*vertex, flags, ours));
        ASSERT_EQ(ours->status, 0) << ours->log << *vertex;
        if (ours->shader->tempRegCount <= tscINTERP_TEMPS - kHeadroom)
            return;
    }
    FAIL() << "no program of seed " << seed << " fits the interpreter's registers";
}

// The parameter is the block number given to Seeds. Each test starts from reset test controls and
// its own initialise and finalise pair.
class RandomPrograms : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

TEST_P(RandomPrograms, InterpreterAgreesWithLavapipe) {
    ASSERT_TRUE(GlslangValidatorFound());
    lavapipe::Runner runner;
    for (uint32_t seed : Seeds(GetParam(), 75)) {
        Compiled ours;
        uint32_t attempt = 0;
        std::string vertex;
        ASSERT_NO_FATAL_FAILURE(PickProgram(seed, 0, &ours, &attempt, &vertex));
        // The same seed and attempt give the same statements as the vertex form; with another
        // attempt the two sides would run different programs.
        const std::string compute = Generator(seed, attempt).Program(true);
        SCOPED_TRACE("seed " + std::to_string(seed) + " attempt " + std::to_string(attempt) + "\n" +
                     vertex);
        std::string log;
        ASSERT_EQ(JudgeGlslang(vertex, "vert", &log), 0) << log;
        const std::vector<uint32_t> spirv = lavapipe::CompileSpirv(compute, &log);
        ASSERT_FALSE(spirv.empty()) << log << compute;
        for (int variant = 0; variant < 2; ++variant) {
            SCOPED_TRACE(variant);
            Values mine, theirs;
            ASSERT_NO_FATAL_FAILURE(RunOurs(ours.shader, variant, &mine));
            ASSERT_NO_FATAL_FAILURE(RunLavapipe(&runner, spirv, variant, &theirs));
            for (int i = 0; i < 4; ++i) {
                // Checked on the reference side first, as a distance in ulps means nothing for an
                // infinity or a NaN.
                ASSERT_TRUE(std::isfinite(theirs.o[i])) << "o[" << i << "]";
                EXPECT_LE(codegen_test::Ulps(mine.o[i], theirs.o[i]), 2u)
                    << "o[" << i << "]: ours " << mine.o[i] << ", lavapipe " << theirs.o[i];
                EXPECT_EQ(mine.io[i], theirs.io[i]) << "io[" << i << "]";
            }
            // Stops at the first program that disagrees, so the trace shows one seed and its
            // source.
            if (HasFailure())
                return;
        }
    }
}

// The optimisation flags of the compile options; each toggled on top of the
// defaults must leave every output bit-identical.
const uint32_t kFlags[] = {0x1u, 0x2u, 0x4u, 0x8u, 0x10u, 0x10000u, 0x20000u, 0x40000u};
// XOR turns off a flag that is set here and turns on one that is not: 0xFFFF ^ 0x10 is 0xFFEF, and
// 0xFFFF ^ 0x10000 is 0x1FFFF. No toggle gives 0, which CompileOurs would take as the library
// entry.
const uint32_t kDefaultFlags = 0xFFFFu;

// Compares our compiles only with each other, so it needs neither glslangValidator nor lavapipe.
TEST_P(RandomPrograms, OptimisationFlagsKeepOutputs) {
    for (uint32_t seed : Seeds(GetParam(), 100)) {
        Compiled base;
        uint32_t attempt = 0;
        std::string vertex;
        ASSERT_NO_FATAL_FAILURE(PickProgram(seed, kDefaultFlags, &base, &attempt, &vertex));
        SCOPED_TRACE("seed " + std::to_string(seed) + " attempt " + std::to_string(attempt) + "\n" +
                     vertex);
        Values expected[2];
        for (int variant = 0; variant < 2; ++variant)
            ASSERT_NO_FATAL_FAILURE(RunOurs(base.shader, variant, &expected[variant]));
        for (uint32_t flag : kFlags) {
            SCOPED_TRACE("flags toggled: " + std::to_string(flag));
            Compiled toggled;
            ASSERT_NO_FATAL_FAILURE(CompileOurs(vertex, kDefaultFlags ^ flag, &toggled));
            ASSERT_EQ(toggled.status, 0) << toggled.log;
            for (int variant = 0; variant < 2; ++variant) {
                Values got;
                ASSERT_NO_FATAL_FAILURE(RunOurs(toggled.shader, variant, &got));
                for (int i = 0; i < 4; ++i) {
                    // Compares words rather than floats, so 0.0 and -0.0 count as different and a
                    // NaN matches only the same bits.
                    EXPECT_EQ(W(got.o[i]), W(expected[variant].o[i])) << "o[" << i << "]";
                    EXPECT_EQ(got.io[i], expected[variant].io[i]) << "io[" << i << "]";
                }
            }
            if (HasFailure())
                return;
        }
    }
}

// Four blocks for each of the two tests: by default 4 * 75 = 300 programs against lavapipe and 4 *
// 100 = 400 for the flags.
INSTANTIATE_TEST_SUITE_P(Blocks, RandomPrograms, ::testing::Values(0u, 1u, 2u, 3u));

} // namespace
