// Names of table-driven test cases: the case's own name, with '-' (which
// gtest refuses in names) written as '_'.
#ifndef SHADECOMP_TESTS_CODEGEN_CASE_NAME_H
#define SHADECOMP_TESTS_CODEGEN_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

namespace codegen_test {

template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (ch == '-')
            ch = '_';
    return name;
}

} // namespace codegen_test

#endif
