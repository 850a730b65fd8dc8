// Built-in function signatures against glslangValidator --dump-builtin-symbols
// (package glslang-tools), per supported language version and stage.
//
// Our side: the general built-ins of the stage are loaded as a cached general
// compiler loads them, the compile's enable masks are set as #version sets
// them (with the default extensions of the capability record), and every
// function name that a call could bind to under those masks is listed as
// "<return> <name>(<parameter>,...)", out and inout parameters marked.
// glslang's side: its dump for a shader of the same version and stage,
// without the functions it marks as extension-only ("<GL_...>") and without
// the signatures that use a type this compiler has no token for (its type
// table holds 111 basic types: no 8/16/64-bit types, no image1D, image2DRect
// or multisample images, no separate textures and samplers).
// Precision, memory qualifiers and parameter names are not compared.
//
// Differences are listed in signature_differences.txt, one line per
// signature: "<ours|glslang> <signature> -- <reason>" ("ours": we declare it
// and glslang does not, in at least one version and stage); "<name>(*)" in
// place of a signature covers every signature of a function that only one
// side declares under that name at all. The test fails on
// a difference missing from the list and on a line that matches no
// difference, and prints the exact lines to add or delete.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../glslang_tool.h"
#include "builtins_fixture.h"
#include "qx_glsl_scanner.h"

namespace {

struct Combo {
    uint32_t version;
    bool desktop;
    uint32_t kind;
    const char *stage; // glslang file extension
};

// Every #version this compiler accepts, with the stages that version has.
std::vector<Combo> Combos() {
    struct V {
        uint32_t version;
        bool desktop;
        std::vector<uint32_t> kinds;
    };
    const std::vector<uint32_t> vf = {slmSHADER_VERTEX, slmSHADER_FRAGMENT};
    const std::vector<uint32_t> vfg = {slmSHADER_VERTEX, slmSHADER_FRAGMENT, slmSHADER_GEOMETRY};
    const std::vector<uint32_t> all = {slmSHADER_VERTEX,       slmSHADER_FRAGMENT,
                                       slmSHADER_TESS_CONTROL, slmSHADER_TESS_EVAL,
                                       slmSHADER_GEOMETRY,     slmSHADER_COMPUTE};
    const std::vector<V> versions = {
        {100, false, vf},
        {300, false, vf},
        {310, false, {slmSHADER_VERTEX, slmSHADER_FRAGMENT, slmSHADER_COMPUTE}},
        {320, false, all},
        {110, true, vf},
        {120, true, vf},
        {130, true, vf},
        {140, true, vf},
        {150, true, vfg},
        {330, true, vfg},
        {400,
         true,
         {slmSHADER_VERTEX, slmSHADER_FRAGMENT, slmSHADER_TESS_CONTROL, slmSHADER_TESS_EVAL,
          slmSHADER_GEOMETRY}},
        {430, true, all},
    };
    std::vector<Combo> out;
    for (const V &v : versions)
        for (uint32_t k : v.kinds) {
            const char *stage = k == slmSHADER_VERTEX         ? "vert"
                                : k == slmSHADER_FRAGMENT     ? "frag"
                                : k == slmSHADER_COMPUTE      ? "comp"
                                : k == slmSHADER_TESS_CONTROL ? "tesc"
                                : k == slmSHADER_TESS_EVAL    ? "tese"
                                                              : "geom";
            out.push_back({v.version, v.desktop, k, stage});
        }
    return out;
}

std::string ComboName(const Combo &c) {
    return std::to_string(c.version) + (c.desktop ? "" : "es") + "." + c.stage;
}

// matN is spelled matNxN on both sides, so square matrices compare equal.
std::string CanonicalType(std::string t) {
    for (const char *prefix : {"mat", "dmat"}) {
        std::string p = prefix;
        if (t.size() == p.size() + 1 && t.compare(0, p.size(), p) == 0 && isdigit(t.back()))
            return t + "x" + t.back();
    }
    return t;
}

// Token -> type name, from the scanner's keyword tables.
const std::map<uint32_t, std::string> &TypeNames() {
    static std::map<uint32_t, std::string> names = [] {
        std::map<uint32_t, std::string> m;
        for (slvKEYWORD_TABLE table : {slvKEYWORDS_DESKTOP, slvKEYWORDS_ES}) {
            uint32_t count = 0;
            const slsKEYWORD *rows = slGetKeywordTable(table, &count);
            for (uint32_t i = 0; i < count; ++i)
                if (rows[i].tokenWithMasks > 0)
                    m.emplace(static_cast<uint32_t>(rows[i].tokenWithMasks),
                              CanonicalType(rows[i].text));
        }
        // Generic sampler parameters of the inline-assembly texture helpers.
        m[T_SPARE_TYPE1] = "gsamplerFloat";
        m[T_SPARE_TYPE2] = "gsamplerInt";
        m[T_SPARE_TYPE3] = "gsamplerUint";
        return m;
    }();
    return names;
}

std::string OurType(const slsDATA_TYPE *type) {
    auto it = TypeNames().find(type->type);
    std::string name = it == TypeNames().end() ? "?" + std::to_string(type->type) : it->second;
    if (type->arrayLength > 0)
        name += "[" + std::to_string(type->arrayLength) + "]";
    return name;
}

std::string OurSignature(const slsNAME *function) {
    std::string s = OurType(function->dataType) + " " + function->symbol + "(";
    bool first = true;
    const slsNAME_SPACE *space = function->u.funcInfo.localSpace;
    if (space) {
        for (slsNAME *p = (slsNAME *)space->names.next; (slsLIST_NODE *)p != &space->names;
             p = (slsNAME *)p->node.next) {
            if (p->type != slvNAME_PARAMETER)
                continue;
            if (!first)
                s += ",";
            first = false;
            if (p->dataType->qualifier == 11)
                s += "out ";
            else if (p->dataType->qualifier == 12)
                s += "inout ";
            s += OurType(p->dataType);
        }
    }
    return s + ")";
}

// (side, name) -> the shaders where the difference shows; side is "ours"
// (declared here only) or "glslang".
using Differences = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;

// Compares our names with glslang's for every combination. With the
// environment variable `dumpEnv` naming a file, every difference is written
// there with all the shaders it shows in, one per line.
Differences CompareWithGlslang(const std::vector<Combo> &combos,
                               std::set<std::string> (*ourNames)(const Combo &),
                               std::map<std::string, std::set<std::string>> &theirs,
                               const char *dumpEnv) {
    Differences diffs;
    for (const Combo &c : combos) {
        std::string file = ComboName(c);
        std::set<std::string> ours = ourNames(c);
        const std::set<std::string> &their = theirs[file];
        EXPECT_FALSE(ours.empty()) << file;
        EXPECT_FALSE(their.empty()) << file;
        for (const std::string &s : ours)
            if (!their.count(s))
                diffs[{"ours", s}].push_back(file);
        for (const std::string &s : their)
            if (!ours.count(s))
                diffs[{"glslang", s}].push_back(file);
    }
    if (const char *dump = std::getenv(dumpEnv)) {
        std::ofstream out(dump);
        for (const auto &d : diffs) {
            out << d.first.first << "\t" << d.first.second << "\t";
            for (const std::string &f : d.second)
                out << f << " ";
            out << "\n";
        }
    }
    return diffs;
}

// The first shaders a difference shows in, for the "add" line of a report.
std::string Where(const std::vector<std::string> &files) {
    std::string where;
    for (size_t i = 0; i < files.size() && i < 6; ++i)
        where += (i ? " " : "") + files[i];
    if (files.size() > 6)
        where += " ... (" + std::to_string(files.size()) + " shaders)";
    return where;
}

// The functions a call in a shader of this version and stage can bind to.
std::set<std::string> OurSignatures(const Combo &combo) {
    BuiltinCompiler c(combo.kind, 0, 0, 0, combo.desktop ? 7 : 4);
    EXPECT_EQ(c.loadStatus, 0) << ComboName(combo);
    sloCOMPILER *compiler = c.get();
    // As #version does it: clean masks, the version's bits, default extensions.
    sloCOMPILER_CleanLanguageVersion(compiler);
    sloCOMPILER_CleanExtensions(compiler);
    EXPECT_EQ(sloCOMPILER_SetLanguageVersion(compiler, combo.version, combo.desktop), 0);
    sloCOMPILER_EnableDefaultExtensions(compiler);
    std::set<std::string> out;
    FOR_EACH_BUILTIN_NAME(c.builtin, name) {
        if (name->type != slvNAME_FUNCTION)
            continue;
        const uint32_t pair[2] = {name->extension.extension1, name->extension.extension2};
        bool all = (name->u.funcInfo.funcFlags & slvFUNC_FLAG_EXTENSION_ALL) != 0;
        if (!sloCOMPILER_ExtensionEnabledCheck(compiler, pair, all))
            continue;
        if (sloCOMPILER_BuiltinFuncEnabled(compiler, name->symbol) < 0)
            continue;
        out.insert(OurSignature(name));
    }
    return out;
}

// One of glslang's type texts ("in 2-component vector of float x") as our
// spelling; empty when the type is not one of ours.
std::string GlslangType(const std::string &text, const std::set<std::string> &known) {
    std::istringstream in(text);
    std::vector<std::string> w;
    std::string word;
    while (in >> word)
        w.push_back(word);
    std::string storage;
    size_t i = 0;
    static const std::set<std::string> skipped = {"global",
                                                  "in",
                                                  "const",
                                                  "lowp",
                                                  "mediump",
                                                  "highp",
                                                  "coherent",
                                                  "volatile",
                                                  "readonly",
                                                  "writeonly",
                                                  "restrict",
                                                  "devicecoherent",
                                                  "queuefamilycoherent",
                                                  "workgroupcoherent",
                                                  "subgroupcoherent",
                                                  "nonprivate"};
    for (; i < w.size(); ++i) {
        if (w[i] == "out" || w[i] == "inout")
            storage = w[i] + " ";
        else if (!skipped.count(w[i]))
            break;
    }
    std::string array;
    if (i + 2 < w.size() && w[i].find("-element") != std::string::npos && w[i + 1] == "array" &&
        w[i + 2] == "of") {
        array = "[" + w[i].substr(0, w[i].find('-')) + "]";
        i += 3;
    }
    if (i >= w.size())
        return "";
    std::string type;
    static const std::map<std::string, std::string> prefix = {
        {"float", ""}, {"int", "i"}, {"uint", "u"}, {"bool", "b"}, {"double", "d"}};
    if (w[i].find("-component") != std::string::npos && i + 3 < w.size()) {
        auto p = prefix.find(w[i + 3]);
        if (p == prefix.end())
            return "";
        type = p->second + "vec" + w[i].substr(0, w[i].find('-'));
    } else if (w[i].find('X') != std::string::npos && i + 3 < w.size() && w[i + 1] == "matrix") {
        std::string cols = w[i].substr(0, w[i].find('X')), rows = w[i].substr(w[i].find('X') + 1);
        if (w[i + 3] == "float")
            type = "mat" + cols + "x" + rows;
        else if (w[i + 3] == "double")
            type = "dmat" + cols + "x" + rows;
        else
            return "";
    } else {
        type = CanonicalType(w[i]);
    }
    if (!known.count(type))
        return "";
    return storage + type + array;
}

// One `glslangValidator --dump-builtin-symbols` run over a tiny shader per
// combination (the tool builds its tables once per run); the output names
// each file on a line of its own before that file's table.
bool GlslangDump(const std::vector<Combo> &combos, std::string *text,
                 std::vector<std::string> *files, std::string *problem) {
    const std::string tool = GlslangValidatorPath();
    char dir[] = "/tmp/tlm_builtin_sigs_XXXXXX";
    if (!mkdtemp(dir)) {
        *problem = "cannot make a temporary directory";
        return false;
    }
    std::string cmd = std::string("cd ") + dir + " && '" + tool + "' --dump-builtin-symbols";
    for (const Combo &c : combos) {
        std::string file = ComboName(c);
        std::ofstream(std::string(dir) + "/" + file)
            << "#version " << c.version << (c.desktop || c.version == 100 ? "" : " es")
            << "\nvoid main() {}\n";
        cmd += " " + file;
        files->push_back(file);
    }
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buffer[65536];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
        text->append(buffer, n);
    int rc = p ? pclose(p) : -1;
    for (const std::string &f : *files)
        std::remove((std::string(dir) + "/" + f).c_str());
    rmdir(dir);
    if (rc != 0) {
        *problem = "glslangValidator --dump-builtin-symbols failed:\n" + text->substr(0, 2000);
        return false;
    }
    return true;
}

// glslang's signatures per shader.
bool GlslangSignatures(const std::vector<Combo> &combos,
                       std::map<std::string, std::set<std::string>> *out, std::string *problem) {
    std::string text;
    std::vector<std::string> files;
    if (!GlslangDump(combos, &text, &files, problem))
        return false;

    std::set<std::string> known;
    for (const auto &t : TypeNames())
        known.insert(t.second);
    known.insert("void");
    std::set<std::string> fileSet(files.begin(), files.end());
    std::set<std::string> *current = nullptr;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (fileSet.count(line)) {
            current = &(*out)[line];
            continue;
        }
        // Functions of every level: level 0 holds the common ones, level 1
        // the stage's own (texture2DLod of vertex shaders).
        if (!current)
            continue;
        // "name:  global <return> name( <param> , <param> ) [<extensions>]"
        size_t colon = line.find(':');
        size_t open = line.find('('), close = line.rfind(')');
        if (colon == std::string::npos || open == std::string::npos || close < open)
            continue;
        if (line.find('<', close) != std::string::npos)
            continue; // extension-only function
        std::string name = line.substr(0, colon);
        std::string head = line.substr(colon + 1, open - colon - 1);
        size_t at = head.rfind(" " + name);
        if (at == std::string::npos)
            continue;
        std::string ret = GlslangType(head.substr(0, at), known);
        if (ret.empty())
            continue;
        std::string sig = ret + " " + name + "(";
        std::string params = line.substr(open + 1, close - open - 1);
        std::istringstream ps(params);
        std::string param;
        bool ok = true, first = true;
        while (std::getline(ps, param, ',')) {
            if (param.find_first_not_of(' ') == std::string::npos)
                continue;
            std::string t = GlslangType(param, known);
            if (t.empty()) {
                ok = false;
                break;
            }
            sig += (first ? "" : ",") + t;
            first = false;
        }
        if (ok)
            current->insert(sig + ")");
    }
    for (const std::string &f : files)
        if (!out->count(f)) {
            *problem = "no dump for " + f;
            return false;
        }
    return true;
}

struct Listed {
    std::string side, signature, reason, line;
};

std::vector<Listed> ReadList(const std::string &path) {
    std::vector<Listed> list;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        Listed e;
        e.line = line;
        size_t sp = line.find(' '), dash = line.find(" -- ");
        if (sp != std::string::npos && dash != std::string::npos && dash > sp) {
            e.side = line.substr(0, sp);
            e.signature = line.substr(sp + 1, dash - sp - 1);
            e.reason = line.substr(dash + 4);
        }
        list.push_back(e);
    }
    return list;
}

// A line names one signature, or with "<name>(*)" every signature of a
// function that only one side has.
bool Covers(const Listed &e, const std::string &side, const std::string &signature) {
    if (e.side != side)
        return false;
    if (e.signature == signature)
        return true;
    size_t star = e.signature.find("(*)");
    if (star == std::string::npos || star + 3 != e.signature.size())
        return false;
    std::string name = e.signature.substr(0, star);
    size_t sp = signature.find(' '), open = signature.find('(');
    return sp != std::string::npos && signature.substr(sp + 1, open - sp - 1) == name;
}

TEST(BuiltinSignatures, AgreeWithGlslangExceptListedDifferences) {
    ASSERT_TRUE(GlslangValidatorFound());
    const char *listPath = SHADECOMP_SIGNATURE_LIST;

    std::vector<Combo> combos = Combos();
    std::map<std::string, std::set<std::string>> theirs;
    std::string problem;
    ASSERT_TRUE(GlslangSignatures(combos, &theirs, &problem)) << problem;

    // SHADECOMP_SIGNATURE_DUMP=<file> writes every difference with all the
    // shaders it shows in, one per line, for working on the list.
    Differences diffs =
        CompareWithGlslang(combos, OurSignatures, theirs, "SHADECOMP_SIGNATURE_DUMP");

    std::vector<Listed> list = ReadList(listPath);
    std::set<std::pair<std::string, std::string>> listed;
    std::ostringstream report;
    for (const Listed &e : list) {
        if (e.side != "ours" && e.side != "glslang") {
            report << "malformed (want: ours|glslang <signature> -- <reason>): " << e.line << "\n";
            continue;
        }
        if (e.reason.empty())
            report << "no reason: " << e.line << "\n";
        if (!listed.insert({e.side, e.signature}).second) {
            report << "delete (listed twice): " << e.line << "\n";
            continue;
        }
        bool matches = false;
        for (const auto &d : diffs)
            matches = matches || Covers(e, d.first.first, d.first.second);
        if (!matches)
            report << "delete: " << e.line << "\n";
    }
    size_t added = 0;
    for (const auto &d : diffs) {
        bool covered = false;
        for (const Listed &e : list)
            covered = covered || Covers(e, d.first.first, d.first.second);
        if (covered)
            continue;
        report << "add:    " << d.first.first << " " << d.first.second << " -- <reason>   ["
               << Where(d.second) << "]\n";
        ++added;
    }
    std::printf("signatures: %zu combinations, %zu differing signatures, %zu listed\n",
                combos.size(), diffs.size(), list.size());
    EXPECT_TRUE(report.str().empty())
        << "signature_differences.txt is out of date (" << added << " to add):\n"
        << report.str();
}

// ---- built-in variables and constants ---------------------------------------

// Names of the built-in variables and constants a shader of this version and
// stage sees after the per-compile load: the built-in space's variables and
// the members of its unnamed blocks (gl_PerVertex of the later stages).
std::set<std::string> OurVariables(const Combo &combo) {
    BuiltinCompiler c(combo.kind, 0, 0, 0, combo.desktop ? 7 : 4);
    sloCOMPILER *compiler = c.get();
    sloCOMPILER_CleanLanguageVersion(compiler);
    sloCOMPILER_CleanExtensions(compiler);
    EXPECT_EQ(sloCOMPILER_SetLanguageVersion(compiler, combo.version, combo.desktop), 0);
    sloCOMPILER_EnableDefaultExtensions(compiler);
    EXPECT_EQ(c.LoadPerCompile(), 0) << ComboName(combo);
    std::set<std::string> out;
    FOR_EACH_BUILTIN_NAME(c.builtin, name) {
        if (name->type == slvNAME_VARIABLE && name->symbol && *name->symbol)
            out.insert(name->symbol);
    }
    for (slsNAME_SPACE *sub = (slsNAME_SPACE *)c.builtin->subSpaces.next;
         (slsLIST_NODE *)sub != &c.builtin->subSpaces; sub = (slsNAME_SPACE *)sub->node.next) {
        if (sub->spaceKind != slvNAME_SPACE_BLOCK)
            continue;
        FOR_EACH_BUILTIN_NAME(sub, name) {
            if (name->symbol && std::strncmp(name->symbol, "gl_", 3) == 0)
                out.insert(name->symbol);
        }
    }
    return out;
}

TEST(BuiltinVariables, NamesAgreeWithGlslangExceptListedDifferences) {
    ASSERT_TRUE(GlslangValidatorFound());
    std::vector<Combo> combos = Combos();
    std::string text, problem;
    std::vector<std::string> files;
    ASSERT_TRUE(GlslangDump(combos, &text, &files, &problem)) << problem;

    // glslang: "<name>:  <type text>" lines without a parameter list and
    // without an extension mark.
    std::map<std::string, std::set<std::string>> theirs;
    std::set<std::string> fileSet(files.begin(), files.end());
    std::set<std::string> *current = nullptr;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (fileSet.count(line)) {
            current = &theirs[line];
            continue;
        }
        size_t colon = line.find(":  ");
        if (!current || colon == std::string::npos || line.find('(') != std::string::npos ||
            line.find('<') != std::string::npos || line.compare(0, 3, "gl_") != 0)
            continue;
        current->insert(line.substr(0, colon));
    }

    Differences diffs = CompareWithGlslang(combos, OurVariables, theirs, "SHADECOMP_VARIABLE_DUMP");

    std::vector<Listed> list = ReadList(SHADECOMP_VARIABLE_LIST);
    std::set<std::pair<std::string, std::string>> listed;
    std::ostringstream report;
    for (const Listed &e : list) {
        if ((e.side != "ours" && e.side != "glslang") || e.reason.empty()) {
            report << "malformed (want: ours|glslang <name> -- <reason>): " << e.line << "\n";
            continue;
        }
        if (!listed.insert({e.side, e.signature}).second)
            report << "delete (listed twice): " << e.line << "\n";
        else if (!diffs.count({e.side, e.signature}))
            report << "delete: " << e.line << "\n";
    }
    for (const auto &d : diffs) {
        if (listed.count(d.first))
            continue;
        report << "add:    " << d.first.first << " " << d.first.second << " -- <reason>   ["
               << Where(d.second) << "]\n";
    }
    std::printf("variables: %zu combinations, %zu differing names, %zu listed\n", combos.size(),
                diffs.size(), list.size());
    EXPECT_TRUE(report.str().empty()) << "variable_differences.txt is out of date:\n"
                                      << report.str();
}

} // namespace
