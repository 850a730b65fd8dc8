// The shipped driver library loads on its own, with every symbol it needs
// resolved, and keeps its internals hidden.
#include <dlfcn.h>
#include <gtest/gtest.h>

TEST(IcdcoreLibrary, LoadsWithAllSymbolsResolved) {
    void *lib = dlopen(ICDCORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(dlsym(lib, "__vk_CreateInstance"), nullptr) << "core functions are not exported";
    EXPECT_EQ(dlsym(lib, "findChipFeatureRecord"), nullptr) << "the chip table stays private";
    dlclose(lib);
}
