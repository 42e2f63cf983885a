/*
 * Checks the slot-based profiler: start and stop calls gather times per slot, and a report prints
 * them through a log callback. Most tests run on a fake clock that moves only when they add to its
 * tick, so the times in the report are exact. Report lines are collected in a global list, and the
 * fixture clears the slots around each test because they are shared. The last test uses the real
 * clock.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/tez_prof_internal.h"
#include "tez.h"

namespace {

int64_t g_tick = 0;
int64_t fake_now() { return g_tick; }

std::vector<std::string> g_lines;
// Has the signature of a log callback, so it can serve both as the report's own output function
// and as the info callback.
int32_t collect(const char* fmt, va_list args)
{
    char text[2048];
    std::vsnprintf(text, sizeof text, fmt, args);
    g_lines.emplace_back(text);
    return 0;
}

// Fake ticks at 1000 per second (one per millisecond); slots cleared.
class Prof : public ::testing::Test {
protected:
    void SetUp() override
    {
        tez_prof_set_tick_source(fake_now, 1000);
        for (int s = 0; s < 1000; ++s) tez_prof_set(s);
        g_lines.clear();
    }
    void TearDown() override
    {
        // Null brings back the real clock, which the last test needs if it runs after these.
        tez_prof_set_tick_source(nullptr, 0);
        for (int s = 0; s < 1000; ++s) tez_prof_set(s);
    }
    static void measure(int slot, int64_t ms)
    {
        tez_prof_go(slot);
        g_tick += ms;
        tez_prof_stop(slot);
    }
};

// The times 2, 5 and 3 ms add up to 10, with an average of 3.333. The label is given only with the
// first start and must survive the later plain ones.
TEST_F(Prof, ReportOfThreeMeasurements)
{
    tez_prof_go_label(7, "detect");
    g_tick += 2;
    EXPECT_EQ(tez_prof_stop(7), 1);
    measure(7, 5);
    measure(7, 3);
    tez_prof_go(8);  // never stopped: not reported
    ASSERT_EQ(tez_prof_print_logfunc(collect), 0);
    ASSERT_EQ(g_lines.size(), 4u);
    EXPECT_EQ(g_lines[0], "performance frequency(1000)");
    EXPECT_EQ(g_lines[1], "================= prof log func =================");
    EXPECT_EQ(g_lines[2],
              "[  7] CALL_CNT(    3) ACC_TIME(   10.000), MIN(    2.000), MAX(    5.000) AVG(    3.333ms) - detect");
    EXPECT_EQ(g_lines[3], "=================================================");
}

TEST_F(Prof, PrintGoesThroughTheInfoLevel)
{
    measure(0, 4);
    tez_prof_set(3);
    measure(3, 1);
    tez_prof_set(3);  // cleared: not reported
    tez_log_set_external_info(collect);
    EXPECT_EQ(tez_prof_print(), 0);
    tez_log_disable();
    tez_prof_print();  // obeys the log switch
    tez_log_enable();
    tez_log_set_external_info(nullptr);
    // Frequency, title, one row and footer: the cleared slot 3 and the print made while logging
    // was off add nothing.
    ASSERT_EQ(g_lines.size(), 4u);
    EXPECT_EQ(g_lines[1], "================= prof =================");
    EXPECT_EQ(g_lines[2].substr(0, 22), "[  0] CALL_CNT(    1) ");
    EXPECT_EQ(g_lines[3], "========================================");
}

TEST_F(Prof, LongLabelIsCutAndBadSlotsAreIgnored)
{
    std::string label(400, 'x');
    tez_prof_go_label(5, label.c_str());
    g_tick += 1;
    tez_prof_stop(5);
    // Just outside the valid range 0 to 999 on both sides, then the int extremes. The report must
    // still hold a single row.
    for (int slot : {-1, 1000, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(tez_prof_set(slot), 0);
        EXPECT_EQ(tez_prof_go(slot), 0);
        EXPECT_EQ(tez_prof_go_label(slot, "bad"), 0);
        EXPECT_EQ(tez_prof_stop(slot), 0);
    }
    tez_prof_print_logfunc(collect);
    ASSERT_EQ(g_lines.size(), 4u);
    const std::string& line = g_lines[2];
    EXPECT_EQ(line.substr(line.find(" - ") + 3), std::string(299, 'x'));
    EXPECT_EQ(tez_prof_print_logfunc(nullptr), 0);
}

// Does not use the fixture, so it clears its own slot before and after.
TEST(ProfClock, RealCounterMeasuresASleep)
{
    tez_prof_set(999);
    tez_prof_go(999);
    tez_platform_sleep(2);
    tez_prof_stop(999);
    g_lines.clear();
    tez_prof_print_logfunc(collect);
    tez_prof_set(999);
    ASSERT_EQ(g_lines.size(), 4u);
    EXPECT_EQ(g_lines[0], "performance frequency(1000000000)");
    double acc = 0;
    ASSERT_EQ(std::sscanf(g_lines[2].c_str(), "[999] CALL_CNT(    1) ACC_TIME(%lf)", &acc), 1);
    // The lower bound is the time slept; the upper one is loose to allow for a busy machine, yet
    // still catches a wrong time unit.
    EXPECT_GE(acc, 2.0);
    EXPECT_LT(acc, 1000.0);
}

}  // namespace
