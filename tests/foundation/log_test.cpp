/*
 * Checks the names of error codes, the logging calls with their callbacks and on/off switch, the
 * failure macros and the raw dump to a file. A recording callback leaves what it received in
 * globals, which a test resets before logging and then inspects. Callbacks and the switch outlast
 * a test, so a test that changes them puts them back before it ends; otherwise later tests that
 * capture standard output would find it empty.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/tez_internal.h"
#include "test_util.h"

namespace {

int g_calls = 0;
std::string g_fmt;
int g_arg = 0;

// Reads one int from the argument list, so it fits only log calls whose first argument is an int.
// The result 77 differs from the 0 of a silenced call, which lets a test see that the value came
// from here.
int32_t record_int_call(const char* fmt, va_list args)
{
    ++g_calls;
    g_fmt = fmt;
    g_arg = va_arg(args, int);
    return 77;
}

TEST(StatusNames, EveryValueAndUnknown)
{
    // Besides the named codes, the rows probe just below the last one (-9), a positive value and
    // the lowest int, which share the fallback name.
    const struct { int value; const char* name; } table[] = {
        {0, "tez_success"}, {-1, "tez_err_general"}, {-2, "tez_err_not_supported"},
        {-3, "tez_err_invalid_argument"}, {-4, "tez_err_out_of_bound"}, {-5, "tez_err_interrupted"},
        {-6, "tez_err_invalid_status"}, {-7, "tez_err_nomem"}, {-8, "tez_err_database_full"},
        {-9, "tez_err_unknown"}, {1, "tez_err_unknown"}, {INT32_MIN, "tez_err_unknown"},
    };
    for (const auto& row : table) EXPECT_STREQ(tez_err_to_string(row.value), row.name) << row.value;
}

TEST(Logging, CallbackGetsBareFormatAndArgumentsAndItsResultIsReturned)
{
    g_calls = 0;
    tez_log_set_external_error(record_int_call);
    EXPECT_EQ(tez_log_error("value %d", 3), 77);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_fmt, "value %d");
    EXPECT_EQ(g_arg, 3);
    tez_log_set_external_error(nullptr);
}

// Covers both routes while the switch is off: info has a callback installed, error would go to
// standard output. The dump must obey the switch too, so 7-3.raw must not exist; a leftover file
// of that name in the working directory would fail the test.
TEST(Logging, SwitchOffSilencesCallbacksAndOutput)
{
    g_calls = 0;
    tez_log_set_external_info(record_int_call);
    tez_log_disable();
    EXPECT_EQ(tez_log_info("value %d", 1), 0);
    EXPECT_EQ(tez_log_error("x"), 0);
    tez_log_dump(7, "abc", 3);
    tez_log_enable();
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(std::fopen("7-3.raw", "rb"), nullptr);
    tez_log_set_external_info(nullptr);
}

// The returned count covers prefix and newline: "E] n=5" plus the newline is 7. The limit of 1021
// applies to the message alone, so the 1500-character text yields 3 + 1021 + 1 = 1025 characters.
TEST(Logging, StandardOutputLineHasPrefixAndIsCutAt1021Characters)
{
    testing::internal::CaptureStdout();
    int n = tez_log_error("n=%d", 5);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "E] n=5\n");
    EXPECT_EQ(n, static_cast<int>(out.size()));

    std::string longtext(1500, 'x');
    testing::internal::CaptureStdout();
    tez_log_warning("%s", longtext.c_str());
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "W] " + std::string(1021, 'x') + "\n");
}

TEST(Logging, ConfigInstallsOnlyNonNullCallbacks)
{
    EXPECT_EQ(tez_log_set_externals_from_config(nullptr), tez_err_invalid_argument);
    g_calls = 0;
    tez_log_set_external_error(record_int_call);
    tez_config config;
    // Zeroed so that the callbacks not set below read as null and leave the installed ones alone.
    std::memset(&config, 0, sizeof config);
    config.log_info = record_int_call;
    EXPECT_EQ(tez_log_set_externals_from_config(&config), tez_success);
    EXPECT_EQ(tez_log_info("i %d", 1), 77);
    EXPECT_EQ(tez_log_error("e %d", 2), 77);  // untouched by the config's null word
    EXPECT_EQ(g_calls, 2);
    testing::internal::CaptureStdout();
    tez_log_debug("d");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "D] d\n");
    tez_log_set_external_error(nullptr);
    tez_log_set_external_info(nullptr);
}

tez_err fails_with_nomem() { return tez_err_nomem; }

// TEZ_CHECK logs the failure and returns the callee's code from this function, so the success
// return is not reached here.
tez_err chain_outer()
{
    TEZ_CHECK(fails_with_nomem());
    return tez_success;
}

tez_err raise_here(int x)
{
    if (x < 0) TEZ_RAISE(tez_err_invalid_argument);
    return tez_success;
}

tez_err assert_even(int width)
{
    TEZ_ASSERT((width & 1) == 0);
    return tez_success;
}

// Searching with rfind at position 0 is a starts-with test. The expected text stops at the colon
// because what follows depends on where the macro stands in the source. Each ASSERT on the size
// guards the indexing after it.
TEST(FailureIdiom, LinesNameTheCodeFromTextFunctionAndLine)
{
    tez_test::LogCapture capture;
    EXPECT_EQ(chain_outer(), tez_err_nomem);
    ASSERT_EQ(capture.errors().size(), 1u);
    EXPECT_EQ(capture.errors()[0].rfind("TEZ_EXCEPTION(tez_err_nomem) from fails_with_nomem() @ chain_outer():", 0), 0u);

    capture.clear();
    EXPECT_EQ(raise_here(-1), tez_err_invalid_argument);
    ASSERT_EQ(capture.errors().size(), 1u);
    EXPECT_EQ(capture.errors()[0].rfind("TEZ_EXCEPTION(tez_err_invalid_argument)  @ raise_here():", 0), 0u);

    capture.clear();
    EXPECT_EQ(assert_even(3), tez_err_general);
    ASSERT_EQ(capture.errors().size(), 1u);
    // The parentheses come from the condition as written in assert_even; for width 3, 3 & 1 is 1
    // and the assertion fails.
    EXPECT_EQ(capture.errors()[0].rfind("TEZ_ASSERT(width & 1) == 0 FAILED @ assert_even():", 0), 0u);
}

TEST(RawDump, WritesAndReplacesFileNamedByTagAndSize)
{
    unsigned char bytes[100];
    for (int i = 0; i < 100; ++i) bytes[i] = static_cast<unsigned char>(i);
    std::remove("7-100.raw");
    tez_log_dump(7, bytes, 100);
    bytes[0] = 0xAB;
    tez_log_dump(7, bytes, 100);
    FILE* f = std::fopen("7-100.raw", "rb");
    ASSERT_NE(f, nullptr);
    // Larger than one dump, so that a second dump appended to the first would show up as 200 bytes
    // read instead of 100.
    unsigned char back[200];
    size_t n = std::fread(back, 1, sizeof back, f);
    std::fclose(f);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(std::memcmp(back, bytes, 100), 0);
    std::remove("7-100.raw");

    tez_log_dump(8, bytes, -1);  // a negative size writes nothing
    EXPECT_EQ(std::fopen("8--1.raw", "rb"), nullptr);
}

}  // namespace
