// Device layer over the fake dewarp sub-device: node scan, requests and the
// log gate.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DewarpHardware.h"
#include "dewarp_fixture.h"
#include "tlm_log_testctl.h"
#include "v4l2fake_testctl.h"

using namespace dewarp_test;

namespace {

// The environment variable, the fake device list and the recorded log outlive a single test, so
// all three are put back before each one. A test that sets ISP_LOG_LEVEL or adds nodes therefore
// can't change the result of the next.
class HardwareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("ISP_LOG_LEVEL");
        v4l2fake_reset();
        tlm_log_reset();
    }
};

// One fake device node: n is the number in /dev/v4l-subdevN, driver and bus are what its
// capability query reports, and failQuery makes that query fail.
struct NodeSpec {
    int n;
    const char *driver;
    unsigned char bus;
    bool failQuery;
};

// One scan: the nodes present, the unit id given to create() and the node number expected to be
// kept.
struct ScanCase {
    const char *name;
    std::vector<NodeSpec> nodes;
    int id;
    int wantNode; // -1: not found
};

TEST_F(HardwareTest, ScanFindsTheUnitsNode) {
    // A match needs the whole driver name and a bus byte equal to the unit id. Bus '1' is the byte
    // 49, so it doesn't match unit 1. Unit 256 is paired with a node on bus 0 because cutting the
    // id down to one byte would give 0 and a false match.
    const ScanCase cases[] = {
        {"only node", {{0, kDriverName, 0, false}}, 0, 0},
        {"after other drivers",
         {{0, "isp", 0, false}, {3, "csi", 1, false}, {7, kDriverName, 1, false}},
         1,
         7},
        {"wrong unit skipped", {{1, kDriverName, 0, false}, {4, kDriverName, 1, false}}, 1, 4},
        {"failed query skipped", {{2, kDriverName, 0, true}, {6, kDriverName, 0, false}}, 0, 6},
        {"unit compared as a byte, not a digit", {{0, kDriverName, '1', false}}, 1, -1},
        {"name prefix is not enough",
         {{0, "tlm_dewarp7300", 0, false}, {1, "tlm_dewarp73", 0, false}},
         0,
         -1},
        {"node 20 is beyond the scan", {{20, kDriverName, 0, false}}, 0, -1},
        {"last scanned node", {{19, kDriverName, 2, false}}, 2, 19},
        {"unit above 255 never matches", {{0, kDriverName, 0, false}}, 256, -1},
        {"no nodes at all", {}, 0, -1},
    };
    for (const ScanCase &c : cases) {
        // SetUp runs once per test, not once per case. Without this reset the nodes, recorded
        // requests and messages of earlier cases would remain, and both the single-request check
        // and the log search below would see them.
        v4l2fake_reset();
        tlm_log_reset();
        for (const NodeSpec &n : c.nodes) {
            v4l2fake_add_node(n.n, n.driver, n.bus);
            if (n.failQuery)
                v4l2fake_fail_querycap(n.n);
        }
        DewarpHardware hw;
        const bool found = hw.create(c.id);
        EXPECT_EQ(found, c.wantNode >= 0) << c.name;
        // Every node that was tried and not kept is closed again.
        EXPECT_EQ(v4l2fake_open_descriptors(), found ? 1 : 0) << c.name;
        if (found) {
            EXPECT_GE(hw.fd, 0);
            // The block is reset once, on the matching node.
            const auto reqs = requests();
            // ASSERT stops here on a wrong count, since the next lines index the first element.
            ASSERT_EQ(reqs.size(), 1u) << c.name;
            EXPECT_EQ(reqs[0].cmd, kReqReset);
            EXPECT_EQ(reqs[0].node, c.wantNode) << c.name;
            EXPECT_EQ(reqs[0].has_arg, 0);
            hw.destroy();
            // destroy() must put fd back to -1 as well as close it, the same state a failed
            // create() leaves.
            EXPECT_EQ(hw.fd, -1);
            EXPECT_EQ(v4l2fake_open_descriptors(), 0);
        } else {
            // Reported to the caller (the process goes on), with the error.
            EXPECT_EQ(hw.fd, -1);
            // tlm_log_find gives the index of a matching message and a negative value when there
            // is none, so index 0 counts as found.
            EXPECT_GE(tlm_log_find("[DEWARP_HW] can't find dwe subdev!"), 0) << c.name;
        }
    }
}

// One failed create() followed by destroy() passes through error, info and debug messages, so each
// level can be checked by which of them reach the log.
TEST_F(HardwareTest, LogGateFollowsIspLogLevel) {
    struct Case {
        const char *level; // nullptr: unset
        bool error, info, debug;
    };
    // An unset variable lets errors through, while "0" and text that is not a number silence
    // everything. Level 4 adds info and level 5 adds debug.
    const Case cases[] = {
        {nullptr, true, false, false}, {"0", false, false, false}, {"junk", false, false, false},
        {"1", true, false, false},     {"4", true, true, false},   {"5", true, true, true},
    };
    for (const Case &c : cases) {
        if (c.level)
            setenv("ISP_LOG_LEVEL", c.level, 1);
        else
            unsetenv("ISP_LOG_LEVEL");
        tlm_log_reset();
        v4l2fake_reset();
        // The node has a foreign driver name: the scan gets far enough to log the node's type at
        // info level, yet finds no match and logs the error too.
        v4l2fake_add_node(0, "other", 0);
        DewarpHardware hw;
        EXPECT_FALSE(hw.create(0));
        // Called although create() failed: destroy() has to cope with an object that holds no
        // node, and it still logs its entry message.
        hw.destroy();
        const char *what = c.level ? c.level : "unset";
        EXPECT_EQ(tlm_log_find("can't find dwe subdev!") >= 0, c.error) << what;
        EXPECT_EQ(tlm_log_find("[DEWARP_HW] dwe type /dev/v4l-subdev0 0 ") >= 0, c.info) << what;
        EXPECT_EQ(tlm_log_find("[DEWARP_HW] enter create") >= 0, c.debug) << what;
        EXPECT_EQ(tlm_log_find("[DEWARP_HW] enter destroy") >= 0, c.debug) << what;
    }
    unsetenv("ISP_LOG_LEVEL");
    // The default is 2, which matches the unset case above: errors only. The loop changes the
    // variable between calls and the output follows, so the level is not fixed at first use.
    EXPECT_EQ(isp_log_level(), 2);
}

// Every message is an info-priority line with tag "BRQ_ISP"; the level is in
// the text with its colour, and the line ends with a reset and a newline.
TEST_F(HardwareTest, MessageFormat) {
    // Level 5 is needed for the debug line. With no nodes added, this create() logs both its entry
    // and the error.
    setenv("ISP_LOG_LEVEL", "5", 1);
    DewarpHardware hw;
    EXPECT_FALSE(hw.create(0));
    struct Want {
        const char *text;
    };
    const Want wants[] = {
        {"\x1b[1;30;37mDEBUG  : [DEWARP_HW] enter create\x1b[0m\n"},
        {"\x1b[1;30;31mERROR  : [DEWARP_HW] can't find dwe subdev!\x1b[0m\n"},
    };
    for (const Want &w : wants) {
        // The search also accepts part of a message, as the other tests use it, so finding the
        // text is not enough. The index is used to fetch the whole message, and the string
        // comparison below then rules out extra characters around it.
        const int i = tlm_log_find(w.text);
        ASSERT_GE(i, 0) << w.text;
        int prio;
        const char *tag, *msg;
        ASSERT_EQ(tlm_log_get(static_cast<size_t>(i), &prio, &tag, &msg), 0);
        EXPECT_EQ(prio, 4);
        EXPECT_STREQ(tag, "BRQ_ISP");
        EXPECT_STREQ(msg, w.text);
    }
    // The object whose create() failed is used again: once a matching node exists, a second
    // create() must succeed. setParams() then supplies the info line.
    v4l2fake_add_node(0, kDriverName, 0);
    ASSERT_TRUE(hw.create(0));
    dwe_hw_info info{};
    hw.setParams(&info);
    EXPECT_GE(tlm_log_find("\x1b[1;30;32mINFO   : [DEWARP_HW] enter setParams\x1b[0m\n"), 0);
    hw.destroy();
}

TEST_F(HardwareTest, RequestsCarryTheirArguments) {
    v4l2fake_add_node(1, kDriverName, 0);
    DewarpHardware hw;
    ASSERT_TRUE(hw.create(0));
    // create() has already sent its reset request, so the requests of this test are counted from
    // here.
    const size_t base = v4l2fake_request_count();
    // The calls down to readIrq() are in the same order as the want table. Adding or moving one
    // means changing the table, the count of 12 and the indices used below.
    hw.startDmaRead(1920, 1080, 0x1122334455667788ull);
    hw.setDstBufferAddress(1920, 1080, 0x40001000ull);
    hw.setMapLutAddr(1, 0x40100000ull);
    hw.clearIrq();
    hw.enableBus();
    hw.disableBus();
    hw.disableIrq();
    EXPECT_TRUE(hw.start());
    EXPECT_TRUE(hw.stop());
    dwe_hw_info info{};
    info.in_width = 77;
    EXPECT_EQ(hw.setParams(&info), 0);
    EXPECT_EQ(hw.getLutStatus(), 0u);
    EXPECT_EQ(hw.readIrq(), 0u);

    const auto r = requests();
    ASSERT_EQ(r.size(), base + 12);
    const unsigned long want[] = {kReqDmaRead,   kReqDstAddr,    kReqMapLut,     kReqClearIrq,
                                  kReqEnableBus, kReqDisableBus, kReqDisableIrq, kReqStart,
                                  kReqStop,      kReqSetParams,  kReqLutStatus,  kReqReadIrq};
    for (size_t i = 0; i < 12; i++)
        EXPECT_EQ(r[base + i].cmd, want[i]) << i;
    // The eight bytes of this address all differ, so a lost upper half or swapped halves would
    // show.
    EXPECT_EQ(argU64(r[base + 0]), 0x1122334455667788ull);
    EXPECT_EQ(argU64(r[base + 1]), 0x40001000ull);
    // {u32 index, 4 reserved bytes, u64 address}
    EXPECT_EQ(argU32(r[base + 2], 0), 1u);
    EXPECT_EQ(argU64(r[base + 2], 8), 0x40100000ull);
    // The object keeps its own copy of the address, stored under the same index as the request
    // carries.
    EXPECT_EQ(hw.lutAddr[1], 0x40100000ull);
    // Indices 3 to 8 are clearIrq() through stop(), the requests that carry no argument.
    for (size_t i = 3; i < 9; i++)
        EXPECT_EQ(r[base + i].has_arg, 0) << i;
    // in_width sits at byte 56 of the register block, so this also pins the layout of dwe_hw_info
    // that the request passes on.
    EXPECT_EQ(argU32(r[base + 9], 56), 77u);
    hw.destroy();
}

TEST_F(HardwareTest, FailedRequests) {
    v4l2fake_add_node(0, kDriverName, 0);
    DewarpHardware hw;
    ASSERT_TRUE(hw.create(0));
    // The failures are set up only after create(), which needs its own request to succeed.
    v4l2fake_fail_request(kReqMapLut);
    v4l2fake_fail_request(kReqStart);
    v4l2fake_fail_request(kReqSetParams);
    v4l2fake_fail_request(kReqLutStatus);
    v4l2fake_fail_request(kReqReadIrq);
    v4l2fake_fail_request(kReqClearIrq);
    // The LUT address is recorded even when the request fails.
    EXPECT_EQ(hw.setMapLutAddr(0, 0x40200000ull), -1);
    EXPECT_EQ(hw.lutAddr[0], 0x40200000ull);
    // A refused start or register block is reported, not taken as success.
    EXPECT_FALSE(hw.start());
    dwe_hw_info info{};
    EXPECT_EQ(hw.setParams(&info), -1);
    // Stop is not among the failing requests yet, so it succeeds even after the refused start; it
    // is made to fail only on the next line.
    EXPECT_TRUE(hw.stop());
    v4l2fake_fail_request(kReqStop);
    EXPECT_FALSE(hw.stop());
    // Starting from 7 shows that the failing call itself writes 0 and doesn't leave the caller's
    // old value in place.
    uint32_t status = 7;
    EXPECT_EQ(hw.readIrq(&status), -1);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(hw.clearIrq(), -1);
    // An unreadable LUT status counts as busy; an unreadable interrupt
    // status as no interrupt.
    EXPECT_NE(hw.getLutStatus(), 0u);
    EXPECT_EQ(hw.readIrq(), 0u);
    hw.destroy();
}

// The two tables must be inverses of each other. Each has exactly ten entries and all ten pairs
// are looked up, so an extra or missing format fails. at() throws for an unknown key, where
// operator[] would insert one.
TEST_F(HardwareTest, MediaFormatTables) {
    struct Case {
        uint32_t code;
        const char *name;
    };
    const Case cases[] = {{0, "YUV422SP"}, {1, "YUV422I"}, {2, "YUV420SP"}, {3, "YUV400"},
                          {4, "YUV444"},   {5, "RGB888"},  {6, "RGB888P"},  {7, "RAW8"},
                          {8, "RAW10"},    {9, "RAW12"}};
    EXPECT_EQ(mediaFormatStringTable.size(), 10u);
    EXPECT_EQ(mediaFormatToStringTable.size(), 10u);
    for (const Case &c : cases) {
        EXPECT_EQ(mediaFormatStringTable.at(c.name), c.code);
        EXPECT_EQ(mediaFormatToStringTable.at(c.code), c.name);
    }
    EXPECT_EQ(mediaFormatStringTable.max_load_factor(), 1.0f);
}

} // namespace
