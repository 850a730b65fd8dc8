// A compiler context with a preprocessor, for driving the preprocessor the
// way the scanner does: one token text per sloPREPROCESSOR_Parse call.
#ifndef SHADECOMP_TESTS_PP_FIXTURE_H
#define SHADECOMP_TESTS_PP_FIXTURE_H

#include <string>
#include <vector>

#include "../compiler/compiler_fixture.h"
#include "qx_glsl_language.h"
#include "qx_glsl_preprocessor.h"
#include "tsc.h"

// The context pairs a bare compiler with a preprocessor and feeds it source strings, and Run()
// calls Parse until the input ends or a call fails. Texts and line numbers land in a PPRun, while
// diagnostics stay in the compiler and are read through Log(). The chosen API decides the starting
// version and extension masks. The preprocessor gets raw pointers into the context's own strings,
// so a context belongs to one place and should not be copied.
constexpr uint32_t kApiES2 = 3, kApiES3 = 4, kApiES31 = 5, kApiGL = 7;

struct PPRun {
    int32_t status = 0;             // first failing Parse status, else 0
    std::vector<std::string> texts; // written texts, blanks included
    std::vector<uint32_t> lines;    // line handed to the scanner per token
    std::string Joined() const {
        std::string s;
        for (auto &t : texts)
            s += t;
        return s;
    }
    // Texts without their blanks, joined by one blank.
    std::string Words() const {
        std::string s;
        for (auto &t : texts) {
            size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
            // A text made only of blanks adds no word, and skipping it also avoids a doubled
            // separator.
            if (b == std::string::npos)
                continue;
            if (!s.empty())
                s += ' ';
            s += t.substr(b, e - b + 1);
        }
        return s;
    }
};

struct PPContext {
    BareCompiler c;
    ppoPREPROCESSOR *pp = nullptr;
    // Owns the characters that the entries of pointers refer to, so both must stay unchanged until
    // parsing is over.
    std::vector<std::string> sources;
    std::vector<char *> pointers;

    explicit PPContext(uint32_t api = kApiES2, uint32_t shaderType = 1) {
        c->clientApiVersion = api;
        c->shaderType = shaderType;
        // Whatever the ES level, the context starts at version 1.00; tests that need a later one
        // set langVersion or use a #version line.
        c->langVersion = api == kApiGL ? slmVERSION_GL110 : slmVERSION_ES100;
        c->extension1 = api == kApiGL ? 0x10000040u : 0x40u;
        c->extension2 = api == kApiGL ? 0x100u : 0u;
        c->optimize = 1;
        sloPREPROCESSOR_Construct(c.get(), &pp);
        c->preprocessor = pp;
    }
    ~PPContext() {
        // This runs before the members are destroyed, so the compiler c still exists when the
        // preprocessor is given back.
        if (pp)
            sloPREPROCESSOR_Destroy(c.get(), pp);
    }

    int32_t SetSources(std::vector<std::string> s) {
        sources = std::move(s);
        // Replacing sources makes the old pointers stale, so the list is rebuilt from the new
        // strings each time.
        pointers.clear();
        for (auto &t : sources)
            pointers.push_back(const_cast<char *>(t.c_str()));
        return sloPREPROCESSOR_SetSourceStrings(pp, (uint32_t)pointers.size(), pointers.data());
    }

    PPRun Run(std::vector<std::string> s, int32_t bufferSize = 2048) {
        PPRun r;
        r.status = SetSources(std::move(s));
        if (r.status < 0)
            return r;
        std::vector<char> buffer((size_t)bufferSize);
        // The bound ends a test whose preprocessor never reports the end of input, where an open
        // loop would hang.
        for (int guard = 0; guard < 1000000; guard++) {
            int32_t length = 0;
            int32_t status = sloPREPROCESSOR_Parse(pp, bufferSize, buffer.data(), &length);
            if (status < 0) {
                r.status = status;
                break;
            }
            // Length 0 with a status that is not negative marks the end of the input.
            if (length == 0)
                break;
            r.texts.emplace_back(buffer.data(), (size_t)length);
            // The line must be read right after the call, because the next Parse moves it on.
            r.lines.push_back(c->currentLineNo);
        }
        return r;
    }
    PPRun Run(const std::string &one) { return Run(std::vector<std::string>{one}); }
    std::string Log() const { return c.Log(); }
};

#endif
