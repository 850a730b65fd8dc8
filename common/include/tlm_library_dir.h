// The folder from which a stand-in loads other libraries: the one its test
// control set, else the one an environment variable names, else the folder
// of the stand-in library itself (the build puts libraries side by side).
#ifndef TLM_LIBRARY_DIR_H
#define TLM_LIBRARY_DIR_H

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

class tlm_library_dir {
  public:
    // `env`: the variable's name. The object must be a static of the
    // stand-in library: its own address tells which library that is.
    explicit tlm_library_dir(const char *env) : env_(env) {}
    tlm_library_dir(const tlm_library_dir &) = delete;
    tlm_library_dir &operator=(const tlm_library_dir &) = delete;

    // The folder from now on; NULL or "" goes back to the variable.
    void set(const char *dir) {
        std::lock_guard<std::mutex> guard(lock_);
        dir_ = dir != nullptr ? dir : "";
    }

    std::string get() const {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!dir_.empty())
                return dir_;
        }
        const char *env = getenv(env_);
        if (env != nullptr && env[0] != '\0')
            return env;
        Dl_info info;
        if (dladdr(this, &info) != 0 && info.dli_fname != nullptr) {
            const std::string path = info.dli_fname;
            const size_t slash = path.rfind('/');
            if (slash != std::string::npos)
                return path.substr(0, slash);
        }
        return ".";
    }

  private:
    const char *env_;
    mutable std::mutex lock_;
    std::string dir_;
};

#endif
