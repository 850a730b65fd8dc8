// A compiler set up as a compile sets it up before parsing (name spaces,
// default extensions, current name space the global one), for driving the
// scanner and the parser directly.
#ifndef SHADECOMP_TESTS_PARSE_FIXTURE_H
#define SHADECOMP_TESTS_PARSE_FIXTURE_H

#include <string>
#include <vector>

#include "kal_testctl.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_language.h"
#include "qx_glsl_scanner.h"
#include "qx_glsl_subsystems.h"

constexpr uint32_t kVertex = 1, kFragment = 2;
constexpr uint32_t kApiES2 = 3, kApiGL = 7;

struct Token {
    int32_t token;
    slsTOKEN_VALUE value;
};

class ParseContext {
  public:
    explicit ParseContext(uint32_t kind = kVertex, uint32_t api = kApiES2) {
        ok_ = sloCOMPILER_Construct_General(kind, api, &c_) >= 0 && c_ &&
              sloCOMPILER_Construct(kind, api, c_) >= 0;
        if (!ok_)
            return;
        c_->extension1 = 0x40;
        c_->extension2 = 0;
        c_->scannerState = 0;
        if (api == kApiGL) {
            c_->extension1 = 0x10000040;
            c_->extension2 = 0x100;
        }
        sloCOMPILER_EnableDefaultExtensions(c_);
        c_->currentSpace = c_->globalSpace;
    }
    ~ParseContext() {
        if (c_) {
            sloCOMPILER_Destroy(c_);
            sloCOMPILER_Destroy_General(c_);
        }
    }
    bool ok() const { return ok_; }
    sloCOMPILER *get() { return c_; }
    sloCOMPILER *operator->() { return c_; }
    std::string Log() const { return c_ && c_->log ? c_->log : ""; }

    // Scans the whole source through the preprocessor; the list ends before
    // the first 0 token.
    std::vector<Token> Scan(const std::string &source) {
        source_ = source;
        strings_[0] = &source_[0];
        std::vector<Token> out;
        if (sloCOMPILER_MakeCurrent(c_, 1, strings_) < 0)
            return out;
        slScanRestart(c_);
        for (int guard = 0; guard < 100000; guard++) {
            Token t{};
            t.token = yylex(&t.value, c_);
            if (t.token == 0)
                break;
            out.push_back(t);
        }
        slScanDeleteBuffer(c_);
        return out;
    }

    // Parses the source; the status of sloCOMPILER_Parse.
    qxeSTATUS Parse(const std::string &source) {
        source_ = source;
        strings_[0] = &source_[0];
        return sloCOMPILER_Parse(c_, 1, strings_);
    }

  private:
    sloCOMPILER *c_ = nullptr;
    bool ok_ = false;
    std::string source_;
    char *strings_[1] = {nullptr};
};

#endif
