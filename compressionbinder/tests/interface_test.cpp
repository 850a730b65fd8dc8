// The compression interface: stub dispatch, proxy calls, caches, default
// implementation and fromBinder, in one process and between two over the
// binder stand-in. Each case runs in its own process.
#include <aidl/zev/dude/platform/BpCompression.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_testctl.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "echo_service.h"

using namespace aidl::zev::dude::platform;
using test::EchoService;

namespace {

// Drives the compression interface at three depths: the real object in process, a proxy over a
// local binder, and a proxy to a forked server. CheckSixCalls holds the shared expectations for
// the calls, and the transaction logs then show how many calls really crossed the binder and which
// a cache answered. A bare-bones server and a fallback implementation cover codes the other side
// doesn't know. The default implementation and the logs are process-wide state, so exact counts
// and the "no default yet" check hold only when nothing ran earlier in the same process.
int CountLines(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

// The log arrives as a heap string the caller must free, so it is copied into a std::string first.
std::string ClientLog() {
    char *log = binder_testctl_transaction_log();
    std::string text = log;
    std::free(log);
    return text;
}

// Calls all six methods with distinctive values and checks every field of
// every result.
void CheckSixCalls(ICompression &c) {
    // The é takes two bytes in UTF-8, so the engine name is 9 bytes long though it shows 8
    // characters; the 9 in the expected controls is that byte count. Likewise 16 and 8 are the
    // lengths of "com.example.game" and "app-name".
    VulkanAppInfo app{"app-name", 11, "engine-\xc3\xa9", 12, 13};
    VulkanControlParams vk;
    // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on with its own
    // checks.
    ASSERT_TRUE(
        c.getVulkanParams(41, "com.example.game", app, 3, VulkanScenario::VIDEO, 1920, 1080, &vk)
            .isOk());
    EXPECT_EQ(vk.controls, (std::vector<int32_t>{41, 16, 8, 11, 9, 12, 13, 3, 3, 1920, 1080}));
    EXPECT_TRUE(vk.enabled);

    EglCompressionRate rate{};
    ASSERT_TRUE(c.getGlesTextureRate(1, "p", GlesTextureParams{1, 2, 3, 4, 5, 6, 7}, &rate).isOk());
    EXPECT_EQ(static_cast<int32_t>(rate), 29);

    EglPlaneCompressionRates planes;
    EglFormatConfig format{100, 200, 3, 4, 5, 6, true, EglYuvConfig{1, 2, 3, 4, 5, 6}};
    ASSERT_TRUE(c.getEglSurfaceRate(2, "p", format, &planes).isOk());
    EXPECT_EQ(planes.plane0, 2318);
    // The first five yuv fields show up as 1, 20, 300, 4000 and 50000, each with its own decimal
    // weight, so two swapped fields would change the sum.
    EXPECT_EQ(planes.plane1, 100000 + 1 + 20 + 300 + 4000 + 50000 + 120000);

    // From here each successful call must flip b (false, true, false, true), so a result that was
    // never written back shows up as a stale value.
    bool b = false;
    ASSERT_TRUE(c.allowEglImageFxrc(7, "fxrc", &b).isOk());
    EXPECT_TRUE(b);
    ASSERT_TRUE(c.useCompressionGles(4, "", &b).isOk());
    EXPECT_FALSE(b);
    ASSERT_TRUE(c.useCompressionVulkan(1, "", &b).isOk());
    EXPECT_TRUE(b);
    // The previous call left b true; clearing it makes a write by the refused call visible.
    b = false;
    ndk::ScopedAStatus refused = c.useCompressionVulkan(-9, "x", &b);
    EXPECT_EQ(refused.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(refused.getServiceSpecificError(), -9);
    EXPECT_FALSE(b); // untouched
}

TEST(Local, FromBinderGivesTheObjectItself) {
    auto service = ndk::SharedRefBase::make<EchoService>();
    ndk::SpAIBinder binder = service->asBinder();
    EXPECT_TRUE(AIBinder_isVintfStable(binder.get()));
    std::shared_ptr<ICompression> found = ICompression::fromBinder(binder);
    EXPECT_EQ(found.get(), service.get());
    EXPECT_EQ(ICompression::fromBinder(ndk::SpAIBinder()), nullptr);
    // Function names are looked up by transaction code, so this ties code 6 to its method.
    EXPECT_EQ(AIBinder_Class_getFunctionName(ICompression::binderClass(), 6),
              std::string("useCompressionVulkan"));
    EXPECT_EQ(binder_testctl_class_has_dump(ICompression::descriptor), 1);
}

TEST(Local, ProxyOverALocalBinderReachesTheStub) {
    auto service = ndk::SharedRefBase::make<EchoService>();
    // Building the proxy by hand is what forces the calls through parcels and the stub; fromBinder
    // on the same binder would return the service itself and skip both.
    auto proxy = ndk::SharedRefBase::make<BpCompression>(service->asBinder());
    CheckSixCalls(*proxy);
    // The needle runs on into the flags so that "code=1" can't also match the start of longer
    // codes such as 16777214.
    EXPECT_EQ(CountLines(ClientLog(), "send code=1 flags=0x10000000"), 1);
    std::string hash;
    ASSERT_TRUE(proxy->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(hash, "5e3a48152a7a645a514771744208499807dbef84");
    const int calls = service->calls;
    ASSERT_TRUE(proxy->getInterfaceHash(&hash).isOk()); // cached
    EXPECT_EQ(service->calls, calls); // the stub answers without the implementation
    // Two hash requests were made but only one was sent, so the second came from the proxy's
    // cache. 16777214 is 0xfffffe.
    EXPECT_EQ(CountLines(ClientLog(), "send code=16777214"), 1);
}

// A server of the interface's descriptor that knows only the version code.
binder_status_t OnlyVersion(AIBinder *, transaction_code_t code, const AParcel *, AParcel *out) {
    if (code != ICompression::TRANSACTION_getInterfaceVersion)
        return STATUS_UNKNOWN_TRANSACTION;
    ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
    // The status header has to come before the value, because a proxy reads the status first and
    // takes the value only when that is ok.
    AParcel_writeStatusHeader(out, ok.get());
    return AParcel_writeInt32(out, 1);
}

// The class is defined once and shared by later binders; its create and destroy hooks do nothing
// because the binder carries no user data. The returned binder holds one strong reference that the
// caller must own, which is why callers wrap it in SpAIBinder at once.
AIBinder *OldServer() {
    static AIBinder_Class *clazz = AIBinder_Class_define(
        ICompression::descriptor, [](void *a) { return a; }, [](void *) {}, OnlyVersion);
    return AIBinder_new(clazz, nullptr);
}

// Answers with a true result and error 5 together, a pair the old server never gives, so a test
// can tell that the reply came from the default.
class Fallback : public ICompressionDefault {
  public:
    ndk::ScopedAStatus useCompressionVulkan(int32_t, const std::string &, bool *r) override {
        *r = true;
        return ndk::ScopedAStatus::fromServiceSpecificError(5);
    }
};

TEST(Default, UnknownCodesGoToTheDefaultWhenSet) {
    auto proxy = ndk::SharedRefBase::make<BpCompression>(ndk::SpAIBinder(OldServer()));
    bool b = false;
    // This must run before any default is set, since afterwards the same call would be passed on
    // to it.
    EXPECT_EQ(proxy->useCompressionVulkan(1, "x", &b).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_FALSE(ICompression::setDefaultImpl(nullptr));
    ASSERT_TRUE(ICompression::setDefaultImpl(ndk::SharedRefBase::make<Fallback>()));
    ndk::ScopedAStatus s = proxy->useCompressionVulkan(1, "x", &b);
    EXPECT_EQ(s.getServiceSpecificError(), 5);
    EXPECT_TRUE(b);
    EXPECT_FALSE(ICompression::setDefaultImpl(nullptr)); // keeps the earlier default
    EXPECT_NE(ICompression::getDefaultImpl(), nullptr);
    // A plain default answers unknown transaction, version 0, empty hash.
    ICompressionDefault plain;
    EXPECT_EQ(plain.useCompressionGles(0, "", &b).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    int32_t v = -1;
    EXPECT_TRUE(plain.getInterfaceVersion(&v).isOk());
    EXPECT_EQ(v, 0);
    EXPECT_EQ(plain.asBinder().get(), nullptr);
}

TEST(Default, ReplacedWhileProxiesCallIt) {
    auto proxy = ndk::SharedRefBase::make<BpCompression>(ndk::SpAIBinder(OldServer()));
    // A default is installed before any thread starts, so even the first caller finds one and can
    // expect error 5.
    ICompression::setDefaultImpl(ndk::SharedRefBase::make<Fallback>());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop)
            ICompression::setDefaultImpl(ndk::SharedRefBase::make<Fallback>());
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                bool b = false;
                EXPECT_EQ(proxy->useCompressionVulkan(1, "x", &b).getServiceSpecificError(), 5);
                int32_t v = 0;
                EXPECT_TRUE(proxy->getInterfaceVersion(&v).isOk());
                // The server answers version 1 while a plain default would answer 0, so this also
                // shows that a code the server knows doesn't go to the default.
                EXPECT_EQ(v, 1);
            }
        });
    for (std::thread &t : callers)
        t.join();
    // Set only after all callers have joined, so the default keeps being replaced throughout their
    // 1200 rounds.
    stop = true;
    writer.join();
}

// Raw requests against the stub: nothing half-read reaches the
// implementation.
TEST(Stub, MalformedRequestsAreRefused) {
    auto service = ndk::SharedRefBase::make<EchoService>();
    ndk::SpAIBinder binder = service->asBinder();
    struct Case {
        const char *label;
        uint32_t code;
        // Raw int32 words in argument order. For {1, 0, 0, 1, 3} they are the integer argument 1,
        // an empty string (length 0 and its terminator word), the parcelable marker 1 and a block
        // size of 3, which is less than the size word itself.
        std::vector<int32_t> words; // after the token
        bool token;
        binder_status_t expected;
    } cases[] = {
        {"unknown code", 77, {}, true, STATUS_UNKNOWN_TRANSACTION},
        {"wrong token", 4, {1, 0}, false, STATUS_BAD_TYPE},
        {"no arguments", 4, {}, true, STATUS_NOT_ENOUGH_DATA},
        {"huge string", 4, {1, 0x7fffffff}, true, STATUS_NOT_ENOUGH_DATA},
        {"negative string", 5, {1, -3}, true, STATUS_BAD_VALUE},
        {"null string", 5, {1, -1}, true, STATUS_UNEXPECTED_NULL},
        // An empty string is its length 0 and one word holding the terminator.
        {"parcelable marker 0", 2, {1, 0, 0, 0}, true, STATUS_UNEXPECTED_NULL},
        {"parcelable size 3", 2, {1, 0, 0, 1, 3}, true, STATUS_BAD_VALUE},
        {"truncated block", 3, {1, 0, 0, 1, 64, 5}, true, STATUS_NOT_ENOUGH_DATA},
        {"huge string in a block", 1, {1, 0, 0, 1, 100, 0x7fffffff}, true, STATUS_NOT_ENOUGH_DATA},
    };
    for (const Case &c : cases) {
        AParcel *in = nullptr;
        // prepareTransaction writes the valid interface token. The other branch starts from a bare
        // parcel and writes a different interface's name instead, so the request fails before its
        // arguments matter.
        if (c.token) {
            ASSERT_EQ(AIBinder_prepareTransaction(binder.get(), &in), STATUS_OK);
        } else {
            in = AParcel_create();
            AParcel_writeString(in, "zev.dude.platform.IOther", 24);
        }
        for (int32_t w : c.words)
            AParcel_writeInt32(in, w);
        AParcel *out = nullptr;
        // The transaction takes ownership of in whatever the result, so only out is deleted here.
        EXPECT_EQ(AIBinder_transact(binder.get(), c.code, &in, &out, 0), c.expected) << c.label;
        AParcel_delete(out);
    }
    EXPECT_EQ(service->calls, 0);
}

// --- two processes ---------------------------------------------------------

class TwoProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/binder-svc-XXXXXX";
        dir_ = mkdtemp(tmpl);
        // Both variables are set before any fork so that the server inherits them and the two
        // processes use the same directory.
        setenv("BINDER_SERVICE_DIR", dir_.c_str(), 1);
        setenv("BINDER_TRANSACTION_LOG", dir_.c_str(), 1);
    }
    void TearDown() override {
        // The guard matters: server_ is -1 when no server runs, and kill with pid -1 would signal
        // every process the user may signal.
        if (server_ > 0) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    // Starts a server process that publishes `make()` as "compression".
    template <class Make> void StartServer(Make make) {
        // The pipe is the start signal. The child writes one byte once the service is registered
        // and its thread pool runs, and the parent blocks on the read until then, so a test never
        // looks up a service that isn't published yet.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        server_ = fork();
        ASSERT_GE(server_, 0);
        if (server_ == 0) {
            close(ready[0]);
            // make() runs in the child only, so the objects it creates never exist in the test
            // process. The child leaves through _exit on every path, so it never returns into the
            // test runner.
            ndk::SpAIBinder binder = make();
            if (AServiceManager_addService(binder.get(), "compression") != STATUS_OK)
                _exit(3);
            ABinderProcess_startThreadPool();
            if (write(ready[1], "r", 1) != 1)
                _exit(4);
            ABinderProcess_joinThreadPool();
            _exit(0);
        }
        // The parent must drop its copy of the write end; otherwise a child that exits early would
        // leave the read waiting forever instead of returning 0 and failing the assertion.
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
    }
    // The log is named after the server's pid, so this must be called while server_ still holds
    // it. A file that can't be opened gives an empty text.
    std::string ServerLog() const {
        std::ifstream in(dir_ + "/" + std::to_string(server_) + ".log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string dir_;
    pid_t server_ = -1;
};

TEST_F(TwoProcesses, SixCallsCachesAndDeadServer) {
    // The lambda assigns the child's copy of this variable; in the test process it stays null.
    std::shared_ptr<EchoService> service; // lives in the server process
    StartServer([&] {
        service = ndk::SharedRefBase::make<EchoService>();
        return service->asBinder();
    });
    ndk::SpAIBinder binder(AServiceManager_getService("compression"));
    ASSERT_NE(binder.get(), nullptr);
    EXPECT_TRUE(AIBinder_isRemote(binder.get()));
    std::shared_ptr<ICompression> client = ICompression::fromBinder(binder);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->isRemote());
    CheckSixCalls(*client);

    int32_t version = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client->getInterfaceVersion(&version).isOk());
        EXPECT_EQ(version, 2);
    }
    EXPECT_EQ(CountLines(ServerLog(), "handle code=16777215"), 1);
    // Seven requests from CheckSixCalls, which calls useCompressionVulkan twice, plus one version
    // request for the three version calls.
    EXPECT_EQ(CountLines(ServerLog(), "handle code="), 8);
    EXPECT_EQ(CountLines(ClientLog(), "flags=0x10000000"), 8);

    kill(server_, SIGKILL);
    // Waiting until the process is gone makes the next call meet a dead server for certain.
    // Resetting server_ then keeps TearDown from signalling a pid that is no longer ours.
    waitpid(server_, nullptr, 0);
    server_ = -1;
    bool b = false;
    EXPECT_EQ(client->useCompressionGles(1, "", &b).getStatus(), STATUS_DEAD_OBJECT);
    EXPECT_FALSE(AIBinder_isAlive(binder.get()));
}

TEST_F(TwoProcesses, CallerIdentityComesFromTheConnection) {
    // Runs in the server, whose parent is the test process, so getppid() is the pid the binder
    // should report for the caller. The integer and string arguments are ignored, so claiming
    // 12345 changes nothing.
    struct WhoAmI : EchoService {
        ndk::ScopedAStatus useCompressionGles(int32_t, const std::string &, bool *r) override {
            *r = AIBinder_getCallingPid() == getppid() && AIBinder_getCallingUid() == getuid();
            return ndk::ScopedAStatus::ok();
        }
    };
    StartServer([] { return ndk::SharedRefBase::make<WhoAmI>()->asBinder(); });
    auto client =
        ICompression::fromBinder(ndk::SpAIBinder(AServiceManager_getService("compression")));
    ASSERT_NE(client, nullptr);
    bool b = false;
    ASSERT_TRUE(client->useCompressionGles(12345, "spoofed", &b).isOk());
    EXPECT_TRUE(b);
}

TEST_F(TwoProcesses, ServerWithoutCodeSixAnswersUnknown) {
    StartServer([] { return ndk::SpAIBinder(OldServer()); });
    auto client =
        ICompression::fromBinder(ndk::SpAIBinder(AServiceManager_getService("compression")));
    ASSERT_NE(client, nullptr);
    bool b = false;
    EXPECT_EQ(client->useCompressionVulkan(1, "", &b).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    // Set in the client process after the server was forked, so the second answer can only come
    // from the proxy's own side.
    ICompression::setDefaultImpl(ndk::SharedRefBase::make<Fallback>());
    EXPECT_EQ(client->useCompressionVulkan(1, "", &b).getServiceSpecificError(), 5);
}

TEST(FromBinder, AnotherInterfaceGivesNothing) {
    // This class differs in its descriptor and answers OK to every code, so the null result below
    // has to come from the descriptor, not from a failed call.
    static AIBinder_Class *other = AIBinder_Class_define(
        "zev.dude.platform.IOther", [](void *a) { return a; }, [](void *) {},
        [](AIBinder *, transaction_code_t, const AParcel *, AParcel *) -> binder_status_t {
            return STATUS_OK;
        });
    ndk::SpAIBinder binder(AIBinder_new(other, nullptr));
    EXPECT_EQ(ICompression::fromBinder(binder), nullptr);
}

} // namespace
