// Applications that run in child processes of their own, forked from a test
// that has not loaded the Vulkan loader, so that each starts as a new
// process of the application would: the loader opened over one driver's
// manifest, and how the child ended with the bytes it wrote.
#ifndef LOADER_CHILD_H
#define LOADER_CHILD_H

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace icdtest {

/* The Vulkan loader of this process, over the one driver of the manifest
 * (implicit layers off): its handle, with *gipa, or null. */
inline void *openLoader(const char *manifest, PFN_vkGetInstanceProcAddr *gipa) {
    setenv("VK_DRIVER_FILES", manifest, 1);
    setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
    void *loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    *gipa =
        loader == nullptr
            ? nullptr
            : reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
    return loader;
}

/* An instance of the Vulkan version over the loader's driver, and its
 * first physical device with that device's memory properties; false when
 * a step fails. lavapipe, when loaded (the judge, or the simulated GPU's
 * shader core), stays loaded: it keeps a few blocks referenced from its own
 * data only, which the leak checker would report as leaks of an unknown
 * module once the loader unloaded it (loader_judge_fixture.h). */
inline bool openInstance(PFN_vkGetInstanceProcAddr gipa, uint32_t apiVersion, VkInstance *instance,
                         VkPhysicalDevice *pd, VkPhysicalDeviceMemoryProperties *memory) {
    VkApplicationInfo info{};
    info.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    info.apiVersion = apiVersion;
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &info;
    if (reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"))(
            &ci, nullptr, instance) != VK_SUCCESS)
        return false;
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    uint32_t n = 1;
    if (reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
            gipa(*instance, "vkEnumeratePhysicalDevices"))(*instance, &n, pd) < 0 ||
        n == 0)
        return false;
    reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        gipa(*instance, "vkGetPhysicalDeviceMemoryProperties"))(*pd, memory);
    return true;
}

/* Writes all size bytes to fd; false when a write fails. */
inline bool writeAll(int fd, const void *bytes, size_t size) {
    const auto *at = static_cast<const uint8_t *>(bytes);
    while (size != 0) {
        const ssize_t n = write(fd, at, size);
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

/* How a child ended: its exit status or the signal that ended it, and the
 * bytes it wrote. */
struct ChildEnding {
    bool exited = false;
    bool timedOut = false; /* killed when its time was up */
    int status = -1;
    int signal = 0;
    std::vector<uint8_t> bytes;

    bool succeeded() const { return exited && status == 0; }
    /* "exit status N" or "signal S (its name)". */
    std::string describe() const {
        if (timedOut)
            return "no end in its time (killed)";
        return exited ? "exit status " + std::to_string(status)
                      : "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
};

/* Runs application(fd) in a forked child, which then returns from it as
 * from main (exit runs the exit handlers, which may still write to fd, and
 * the libraries' finalisers) with its result as the exit status; the bytes
 * written to fd are collected. */
template <typename Application> ChildEnding runInChild(Application application) {
    ChildEnding e;
    int fds[2];
    if (pipe(fds) != 0)
        return e;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::exit(application(fds[1]));
    }
    close(fds[1]);
    uint8_t chunk[4096];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;)
        e.bytes.insert(e.bytes.end(), chunk, chunk + got);
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return e;
    e.exited = WIFEXITED(status);
    e.status = e.exited ? WEXITSTATUS(status) : -1;
    e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return e;
}

/* Runs body() in a forked child, whose result is its exit status; a child
 * still running after seconds is killed. The child leaves without running
 * exit handlers: it is a copy of the test process, whose state is the
 * parent's to tear down. A case that could crash or hang the process runs
 * so: its crash or hang fails the case, not the test program. */
template <typename Body> ChildEnding runBounded(unsigned seconds, Body body) {
    ChildEnding e;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int status = body();
        std::fflush(nullptr);
        _exit(status);
    }
    if (pid < 0)
        return e;
    int status = 0;
    pid_t ended = 0;
    for (unsigned waited = 0; (ended = waitpid(pid, &status, WNOHANG)) == 0;) {
        if (waited >= seconds * 50u) {
            kill(pid, SIGKILL);
            ended = waitpid(pid, &status, 0);
            e.timedOut = true;
            break;
        }
        usleep(20000);
        ++waited;
    }
    if (ended != pid)
        return e;
    e.exited = WIFEXITED(status);
    e.status = e.exited ? WEXITSTATUS(status) : -1;
    e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return e;
}

} // namespace icdtest

#endif
