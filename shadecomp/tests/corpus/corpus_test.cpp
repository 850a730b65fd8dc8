// Accept/reject agreement with glslangValidator over a corpus of small
// shaders (shaders/<area>/<ok|bad>-<what>.<stage>).
//
// Every shader is compiled in this one process through the library's client
// entry qxCompileShader, the way a driver calls it, and by glslangValidator.
// The two verdicts must agree except for the differences listed in
// expected_differences.txt, one line per shader:
//
//     <path below shaders/> <our verdict> <glslang's verdict> <reason>
//
// The test fails on a difference that is not listed and on a listed line that
// no longer holds, and prints exactly the line to add or to delete. With
// SHADECOMP_CORPUS_UPDATE=1 it rewrites the list instead: lines that still
// hold are kept with their reasons, stale lines are dropped, and a new
// difference is added only when its reason can be told from our log (a
// construct the front end does not build yet); any other new difference still
// fails and needs a line written by hand.
//
// The name's prefix says what the shader is meant to be (ok- valid, bad-
// invalid); glslang must agree with it, so the corpus itself stays honest.
//
// Our verdict is the front end's: a shader is accepted when the compile
// succeeds or when it failed only because code generation is not in the
// library yet (the front end found no error and handed the tree on).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kal_os.h"
#include "kal_testctl.h"
#include "qx_glsl_entry.h"

namespace {

constexpr const char *kCodeGenMissing = "code generation is not built into this library";
constexpr const char *kNotBuilt = "not supported yet: ";

struct Shader {
    std::string rel;  // path below shaders/
    std::string path; // full path
    uint32_t kind = 0;
    bool desktop = false;
    bool meantValid = false;
    bool ours = false, theirs = false;
    std::string ourFirstError, theirFirstError, notBuilt;
};

struct Entry {
    std::string rel, ours, theirs, reason, line;
};

const char *Verdict(bool accept) {
    return accept ? "accept" : "reject";
}

std::string Env(const char *name, const char *fallback) {
    const char *v = std::getenv(name);
    return v && *v ? v : fallback;
}

bool ReadFile(const std::string &path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

uint32_t KindOf(const std::string &name) {
    static const std::map<std::string, uint32_t> kinds = {{"vert", 1}, {"frag", 2},  {"comp", 3},
                                                          {"tesc", 9}, {"tese", 10}, {"geom", 11}};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return 0;
    auto it = kinds.find(name.substr(dot + 1));
    return it == kinds.end() ? 0 : it->second;
}

// Desktop GLSL unless the #version line says "es" or 100; no #version is
// ESSL 1.00 (glslang's default as well).
bool IsDesktop(const std::string &source) {
    std::istringstream in(source);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w, number, profile;
        words >> w;
        if (w == "#version") {
            words >> number >> profile;
            return number != "100" && profile != "es";
        }
    }
    return false;
}

void Collect(const std::string &root, const std::string &rel, std::vector<Shader> *out) {
    DIR *dir = opendir((root + "/" + rel).c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (stat((root + "/" + r).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            Collect(root, r, out);
            continue;
        }
        Shader s;
        s.rel = r;
        s.path = root + "/" + r;
        s.kind = KindOf(n);
        s.meantValid = n.rfind("ok-", 0) == 0;
        out->push_back(s);
    }
}

std::string FirstLineWith(const std::string &text, const char *needle) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos)
            return line;
    return "";
}

// A crash inside the compiler ends this whole process; the handler names the
// shader being compiled first, then hands the signal on (to the sanitizer's
// handler or the default action) by restoring the previous action: a fault
// repeats when the handler returns, and abort() raises again.
char g_crashNote[512];
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[sizeof kCrashSignals / sizeof kCrashSignals[0]];

void OnCrash(int sig) {
    ssize_t unused = write(2, g_crashNote, std::strlen(g_crashNote));
    (void)unused;
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        if (kCrashSignals[i] == sig)
            sigaction(sig, &g_previous[i], nullptr);
}

struct CrashNote {
    explicit CrashNote(const std::string &shader) {
        std::snprintf(g_crashNote, sizeof g_crashNote,
                      "\n*** the compiler crashed on corpus shader %s ***\n", shader.c_str());
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnCrash;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_NODEFER;
        for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
            sigaction(kCrashSignals[i], &action, &g_previous[i]);
    }
    ~CrashNote() {
        for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
            sigaction(kCrashSignals[i], &g_previous[i], nullptr);
    }
};

// Our front end's verdict on one shader.
void CompileOurs(Shader *s, const std::string &source) {
    CrashNote note(s->rel);
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    qxeSTATUS status = qxCompileShader(s->kind, static_cast<uint32_t>(source.size()),
                                       source.c_str(), &shader, &log);
    std::string text = log ? log : "";
    qxoOS_Free(nullptr, log);
    qxSHADER_Destroy(shader);
    std::istringstream in(text);
    std::string line;
    int errors = 0;
    bool codeGenMissing = false;
    while (std::getline(in, line)) {
        // "(line:string) : <kind> : message", the location left out for
        // line 0; the kinds are "fatal error", "internal error", "error"
        // and "warning".
        bool error = line.find("error : ") != std::string::npos;
        if (!error)
            continue;
        if (line.find(kCodeGenMissing) != std::string::npos) {
            codeGenMissing = true;
            continue;
        }
        if (errors++ == 0)
            s->ourFirstError = line;
    }
    s->ours = status >= 0 || (codeGenMissing && errors == 0);
    if (!s->ours && s->ourFirstError.empty())
        s->ourFirstError = "status " + std::to_string(status) + " with no error in the log";
    std::string nb = FirstLineWith(text, kNotBuilt);
    if (!nb.empty())
        s->notBuilt = nb.substr(nb.find(kNotBuilt) + std::strlen(kNotBuilt));
}

// glslangValidator's verdicts, from one run over all shaders (the tool builds
// its built-in symbol tables once per run, which costs far more than a
// compile). Without -l every file is a compilation unit of its own; the tool
// prints each file's name on a line, followed by that file's messages. A file
// is rejected when one of its messages is an ERROR line.
bool CompileGlslang(std::vector<Shader> *shaders, const std::string &root, const std::string &tool,
                    std::string *problem) {
    std::string cmd = "cd '" + root + "' && '" + tool + "'";
    for (const Shader &s : *shaders)
        cmd += " '" + s.rel + "'";
    cmd += " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *problem = "cannot run " + tool;
        return false;
    }
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);

    std::map<std::string, Shader *> byName;
    for (Shader &s : *shaders)
        byName[s.rel] = &s;
    std::map<std::string, bool> seen;
    std::istringstream in(out);
    std::string line;
    Shader *current = nullptr;
    while (std::getline(in, line)) {
        auto it = byName.find(line);
        if (it != byName.end() && !seen[line]) {
            current = it->second;
            seen[line] = true;
            current->theirs = true;
            continue;
        }
        if (current && line.rfind("ERROR", 0) == 0) {
            if (current->theirs)
                current->theirFirstError = line;
            current->theirs = false;
        }
    }
    for (const Shader &s : *shaders)
        if (!seen[s.rel]) {
            *problem = "glslangValidator printed nothing for " + s.rel + ":\n" + out;
            return false;
        }
    return true;
}

std::vector<Entry> ReadList(const std::string &path) {
    std::vector<Entry> list;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#')
            continue;
        std::istringstream words(line);
        Entry e;
        words >> e.rel >> e.ours >> e.theirs;
        std::getline(words, e.reason);
        size_t r = e.reason.find_first_not_of(" \t");
        e.reason = r == std::string::npos ? "" : e.reason.substr(r);
        e.line = line;
        list.push_back(e);
    }
    return list;
}

std::string ListHeader(const std::string &path) {
    std::ifstream in(path);
    std::string line, header;
    while (std::getline(in, line) && !line.empty() && line[0] == '#')
        header += line + "\n";
    return header;
}

std::string LineFor(const Shader &s, const std::string &reason) {
    return s.rel + " " + Verdict(s.ours) + " " + Verdict(s.theirs) + " " + reason;
}

class Corpus : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = SHADECOMP_CORPUS_DIR;
        tool_ = Env("GLSLANG_VALIDATOR", "glslangValidator");
        Collect(root_ + "/shaders", "", &shaders_);
        ASSERT_FALSE(shaders_.empty()) << "no shader under " << root_ << "/shaders";
    }

    // Compiles every shader with both compilers: ESSL shaders under an ES
    // client API, desktop shaders under the desktop API, each group with
    // fresh cached compilers (their general built-ins depend on the API).
    void CompileAll() {
        // The chip these compiles run for has rectangle textures (hardware
        // feature 62), so the corpus judges the language's rules on them;
        // the scanner test covers the chip without.
        kal_testctl_set_feature(62, 1);
        for (int desktop = 0; desktop < 2; ++desktop) {
            ASSERT_GE(qxInitializeCompiler(0, nullptr, nullptr), 0);
            qxSetClientApiVersion(desktop ? 7 : 4);
            for (Shader &s : shaders_) {
                std::string source;
                ASSERT_TRUE(ReadFile(s.path, &source)) << s.path;
                s.desktop = IsDesktop(source);
                if (s.desktop != (desktop != 0))
                    continue;
                CompileOurs(&s, source);
            }
            ASSERT_GE(qxFinalizeCompiler(), 0);
        }
        std::string problem;
        ASSERT_TRUE(CompileGlslang(&shaders_, root_ + "/shaders", tool_, &problem)) << problem;
    }

    std::string root_, tool_;
    std::vector<Shader> shaders_;
};

TEST_F(Corpus, EveryShaderHasAStageAndAnIntent) {
    for (const Shader &s : shaders_) {
        std::string base = s.rel.substr(s.rel.rfind('/') + 1);
        EXPECT_NE(s.kind, 0u) << s.rel << ": extension must name a stage "
                              << "(vert, frag, comp, tesc, tese, geom)";
        EXPECT_TRUE(base.rfind("ok-", 0) == 0 || base.rfind("bad-", 0) == 0)
            << s.rel << ": name must start with ok- or bad-";
    }
}

TEST_F(Corpus, VerdictsAgreeWithGlslangExceptListedDifferences) {
    ASSERT_EQ(system(("'" + tool_ + "' --version >/dev/null 2>&1").c_str()), 0)
        << tool_ << " does not run (package glslang-tools, installed by scripts/deps.sh): "
        << "the corpus cannot be judged";
    CompileAll();
    if (HasFatalFailure())
        return;

    const std::string listPath = root_ + "/expected_differences.txt";
    std::vector<Entry> list = ReadList(listPath);
    std::map<std::string, const Entry *> byFile;
    for (const Entry &e : list) {
        EXPECT_TRUE(byFile.emplace(e.rel, &e).second) << "listed twice: " << e.line;
        EXPECT_TRUE((e.ours == "accept" || e.ours == "reject") &&
                    (e.theirs == "accept" || e.theirs == "reject") && !e.reason.empty())
            << "malformed line (want: <file> accept|reject accept|reject <reason>): " << e.line;
    }

    std::ostringstream report;
    std::vector<std::string> kept;
    int added = 0, deleted = 0, unexplained = 0, refreshed = 0;
    const bool update = Env("SHADECOMP_CORPUS_UPDATE", "") == "1";
    for (const Shader &s : shaders_) {
        if (s.theirs != s.meantValid)
            ADD_FAILURE() << s.rel << ": named as " << (s.meantValid ? "valid" : "invalid")
                          << " but glslangValidator says " << Verdict(s.theirs) << " ("
                          << s.theirFirstError << "); fix the shader or its name";
        auto it = byFile.find(s.rel);
        const Entry *e = it == byFile.end() ? nullptr : it->second;
        if (e)
            byFile.erase(it);
        bool differs = s.ours != s.theirs;
        bool holds = e && differs && e->ours == Verdict(s.ours) && e->theirs == Verdict(s.theirs);
        if (holds) {
            // A shader that now stops at another construct not built yet
            // keeps its line; the update run refreshes the reason.
            if (e->reason.rfind("not built yet: ", 0) == 0 && !s.notBuilt.empty() &&
                e->reason != "not built yet: " + s.notBuilt) {
                std::printf("note: %s now stops at 'not built yet: %s' (listed: '%s')\n",
                            s.rel.c_str(), s.notBuilt.c_str(), e->reason.c_str());
                if (update) {
                    kept.push_back(LineFor(s, "not built yet: " + s.notBuilt));
                    ++refreshed;
                    continue;
                }
            }
            kept.push_back(e->line);
            continue;
        }
        if (e) {
            report << "delete: " << e->line << "\n";
            ++deleted;
        }
        if (!differs)
            continue;
        std::string why = s.ours ? "glslang: " + s.theirFirstError : "ours: " + s.ourFirstError;
        if (!s.notBuilt.empty() && !s.ours) {
            std::string line = LineFor(s, "not built yet: " + s.notBuilt);
            report << "add:    " << line << "\n";
            kept.push_back(line);
        } else {
            report << "add:    " << LineFor(s, "<reason>") << "\n        (" << why << ")\n";
            ++unexplained;
        }
        ++added;
    }
    for (const auto &rest : byFile) {
        report << "delete: " << rest.second->line << "   (no such shader)\n";
        ++deleted;
    }

    int agree = 0;
    for (const Shader &s : shaders_)
        agree += s.ours == s.theirs;
    std::printf("corpus: %zu shaders, %d agree with glslangValidator, %zu listed differences\n",
                shaders_.size(), agree, kept.size());

    if (added + deleted + refreshed == 0)
        return;
    if (update) {
        std::sort(kept.begin(), kept.end());
        std::string header = ListHeader(listPath);
        std::ofstream out(listPath, std::ios::trunc);
        out << header;
        for (const std::string &l : kept)
            out << l << "\n";
        std::printf("%s rewritten\n%s", listPath.c_str(), report.str().c_str());
        EXPECT_EQ(unexplained, 0) << "differences that need a reason written by hand:\n"
                                  << report.str();
        return;
    }
    ADD_FAILURE() << "expected_differences.txt is out of date; change these lines "
                  << "(or run the test with SHADECOMP_CORPUS_UPDATE=1):\n"
                  << report.str();
}

} // namespace
