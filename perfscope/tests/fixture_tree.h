// A temporary fixture tree for the Dude GPU stand-in, named to it through
// DUDEFAKE_ROOT for the life of the object.
#ifndef PERFSCOPE_TESTS_FIXTURE_TREE_H
#define PERFSCOPE_TESTS_FIXTURE_TREE_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dudefake_testctl.h"

class FixtureTree {
  public:
    FixtureTree() {
        char tmpl[] = "/tmp/dudefake-XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv(DUDEFAKE_ROOT_ENV, root_.c_str(), 1);
    }
    ~FixtureTree() {
        unsetenv(DUDEFAKE_ROOT_ENV);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Writes ROOT/rel (parents made), replacing what was there.
    void Write(const std::string &rel, const std::string &data) const {
        std::filesystem::path p = Path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
    }
    void Mkdir(const std::string &rel) const { std::filesystem::create_directories(Path(rel)); }
    std::string Read(const std::string &rel) const {
        std::ifstream in(Path(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path Path(const std::string &rel) const {
        return std::filesystem::path(root_) / (rel[0] == '/' ? rel.substr(1) : rel);
    }
    const std::string &root() const { return root_; }

  private:
    std::string root_;
};

#endif
