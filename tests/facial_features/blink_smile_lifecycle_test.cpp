// Life cycle, configuration and parameter checks shared by the blink and
// smile engines, run for both through one traits table.
#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "facial_features/tez_blink_detection_internal.h"
#include "facial_features/tez_smile_detection_internal.h"
#include "test_util.h"

namespace {

using tez_test::LogCapture;

// Names the blink functions and expected values for the typed tests, which reach the engine only
// through these members. SmileEngine has to offer the same names, or the shared tests do not
// compile for it.
struct BlinkEngine {
    using handle = tez_blink_detection;
    using params = tez_blink_detection_parameters;
    using internal = tez_blink_detection_internal_t;
    static constexpr const char* description = "TEZ 1.0.1-314 - Blink Detection 1.4.2-OPT1.0";
    static constexpr int32_t default_threshold = 50;
    // Looked up in the error log after a refused create, so it has to match the logged text of the
    // failing call, argument names included.
    static constexpr const char* create_text = "from create_blink_detector(self_config, &self->bd_core)";
    static tez_err get_default_config(tez_config* c) { return tez_blink_detection_get_default_config(c); }
    static tez_err create(const tez_config* c, handle** h) { return tez_blink_detection_create(c, h); }
    static void destroy(handle* h) { tez_blink_detection_destroy(h); }
    static tez_err reset(handle* h) { return tez_blink_detection_reset(h); }
    static tez_err get(handle* h, params* p) { return tez_blink_detection_get_parameters(h, p); }
    static tez_err set(handle* h, const params* p) { return tez_blink_detection_set_parameters(h, p); }
    // Brings a live handle into the state without a core. The pointer is cleared so that later
    // calls find null instead of a destroyed core.
    static void drop_core(internal* self)
    {
        blink_detection_core_destroy(self->bd_core);
        self->bd_core = nullptr;
    }
};

// The smile counterpart of BlinkEngine. The expected default threshold is 48 here against 50
// there, so a mix-up of the two engines' defaults shows.
struct SmileEngine {
    using handle = tez_smile_detection;
    using params = tez_smile_detection_parameters;
    using internal = tez_smile_detection_internal_t;
    static constexpr const char* description = "TEZ 1.0.1-314 - Smile Detection 1.8.2-OPT2.0";
    static constexpr int32_t default_threshold = 48;
    static constexpr const char* create_text = "from create_smile_detection_core(self_config, &self->sd_core)";
    static tez_err get_default_config(tez_config* c) { return tez_smile_detection_get_default_config(c); }
    static tez_err create(const tez_config* c, handle** h) { return tez_smile_detection_create(c, h); }
    static void destroy(handle* h) { tez_smile_detection_destroy(h); }
    static tez_err reset(handle* h) { return tez_smile_detection_reset(h); }
    static tez_err get(handle* h, params* p) { return tez_smile_detection_get_parameters(h, p); }
    static tez_err set(handle* h, const params* p) { return tez_smile_detection_set_parameters(h, p); }
    static void drop_core(internal* self)
    {
        smile_detection_core_destroy(self->sd_core);
        self->sd_core = nullptr;
    }
};

int32_t g_debug_lines = 0;
// Stands in as the debug callback. It counts its calls, and its return value of 7 lets a test see
// that tez_log_debug hands the callback's result back.
int32_t count_debug(const char*, va_list)
{
    ++g_debug_lines;
    return 7;
}

// An empty fixture; each test below is built once per engine in the type list and gets that engine
// as TypeParam.
template <class E>
class BlinkSmileLifecycle : public ::testing::Test {};
using Engines = ::testing::Types<BlinkEngine, SmileEngine>;
TYPED_TEST_SUITE(BlinkSmileLifecycle, Engines);

TYPED_TEST(BlinkSmileLifecycle, DefaultConfigNamesTheEngine)
{
    tez_config c;
    // Filled with a nonzero pattern, so that a flag or callback the function forgets to set does
    // not pass as zero or null.
    std::memset(&c, 0xab, sizeof c);
    ASSERT_EQ(TypeParam::get_default_config(&c), tez_success);
    EXPECT_STREQ(c.version.description, TypeParam::description);
    EXPECT_EQ(c.version.major, 1);
    EXPECT_EQ(c.version.minor, 0);
    EXPECT_EQ(c.version.patch, 1);
    // The OR is zero only when all four flags are zero.
    EXPECT_EQ(c.gpu_supported | c.target2_supported | c.gpu_requested | c.target2_requested, 0u);
    EXPECT_EQ(c.log_debug, nullptr);
    EXPECT_EQ(c.log_info, nullptr);
    LogCapture log;
    EXPECT_EQ(TypeParam::get_default_config(nullptr), tez_err_invalid_argument);
    // Here a null argument is reported by the return value alone, with no error line.
    EXPECT_TRUE(log.errors().empty());
}

TYPED_TEST(BlinkSmileLifecycle, CreatePublishesDefaultsAndDestroyTakesNull)
{
    typename TypeParam::handle* h = nullptr;
    ASSERT_EQ(TypeParam::create(nullptr, &h), tez_success);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->version.description, TypeParam::description);
    EXPECT_EQ(h->default_threshold, TypeParam::default_threshold);
    EXPECT_EQ(h->rip_tolerance, 45);
    typename TypeParam::params p{};
    ASSERT_EQ(TypeParam::get(h, &p), tez_success);
    EXPECT_EQ(p.threshold, TypeParam::default_threshold);
    EXPECT_EQ(TypeParam::reset(h), tez_success);
    TypeParam::destroy(h);
    // Destroying null must be accepted, so callers may clean up a handle that was not created.
    TypeParam::destroy(nullptr);
}

TYPED_TEST(BlinkSmileLifecycle, RejectedConfigsLeaveNoHandleAndNoCallbacks)
{
    struct Case {
        const char* name;
        // The lambdas capture nothing and so convert to plain function pointers. Each changes one
        // field of a default config, which ties the refusal to that field.
        void (*change)(tez_config*);
        tez_err expected;
    };
    const Case cases[] = {
        {"version 1.0.0", [](tez_config* c) { c->version.patch = 0; }, tez_err_not_supported},
        {"version 2.0.1", [](tez_config* c) { c->version.major = 2; }, tez_err_not_supported},
        {"gpu requested, not supported", [](tez_config* c) { c->gpu_requested = 1; }, tez_err_not_supported},
        {"target2 requested, not supported", [](tez_config* c) { c->target2_requested = 1; }, tez_err_not_supported},
    };
    // The callback belongs to the whole process, not to a handle, so one left by an earlier test
    // has to be removed before the probes.
    tez_log_set_external_debug(nullptr);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tez_config c;
        TypeParam::get_default_config(&c);
        k.change(&c);
        c.log_debug = count_debug;
        // Only a marker that is not null: the check after the call can then tell that the failed
        // create itself wrote null.
        typename TypeParam::handle* h = reinterpret_cast<typename TypeParam::handle*>(&c);  // not null before
        {
            LogCapture log;
            EXPECT_EQ(TypeParam::create(&c, &h), k.expected);
            EXPECT_TRUE(log.has_error(TypeParam::create_text));
        }
        EXPECT_EQ(h, nullptr);
        // Reset after the create, so that only the probe is counted and not lines logged while
        // creating.
        g_debug_lines = 0;
        tez_log_debug("probe");
        EXPECT_EQ(g_debug_lines, 0) << "a failed create installed its log callback";
    }
    // Supported and requested together is fine; a successful create installs
    // the callback.
    tez_config c;
    TypeParam::get_default_config(&c);
    c.gpu_supported = 1;
    c.gpu_requested = 1;
    c.log_debug = count_debug;
    typename TypeParam::handle* h = nullptr;
    ASSERT_EQ(TypeParam::create(&c, &h), tez_success);
    g_debug_lines = 0;
    EXPECT_EQ(tez_log_debug("probe"), 7);
    EXPECT_EQ(g_debug_lines, 1);
    // Removed again, or later tests would go on logging into count_debug.
    tez_log_set_external_debug(nullptr);
    TypeParam::destroy(h);
}

TYPED_TEST(BlinkSmileLifecycle, NullArgumentsAndMissingCore)
{
    LogCapture log;
    EXPECT_EQ(TypeParam::create(nullptr, nullptr), tez_err_invalid_argument);
    EXPECT_EQ(TypeParam::reset(nullptr), tez_err_invalid_argument);
    // 60 is a valid threshold, so the null handle is the only reason for the refusals.
    typename TypeParam::params p{60};
    EXPECT_EQ(TypeParam::get(nullptr, &p), tez_err_invalid_argument);
    EXPECT_EQ(TypeParam::set(nullptr, &p), tez_err_invalid_argument);

    typename TypeParam::handle* h = nullptr;
    ASSERT_EQ(TypeParam::create(nullptr, &h), tez_success);
    EXPECT_EQ(TypeParam::get(h, nullptr), tez_err_invalid_argument);
    EXPECT_EQ(TypeParam::set(h, nullptr), tez_err_invalid_argument);
    // A handle whose core is gone reports its status and still refuses a
    // threshold below 1 as an argument error.
    auto* self = reinterpret_cast<typename TypeParam::internal*>(h);
    TypeParam::drop_core(self);
    // Drops the earlier argument errors, so that the text found below comes from the reset call.
    log.clear();
    EXPECT_EQ(TypeParam::reset(h), tez_err_invalid_status);
    EXPECT_TRUE(log.has_error("from check_core_status(self)"));
    EXPECT_EQ(TypeParam::get(h, &p), tez_err_invalid_status);
    EXPECT_EQ(TypeParam::set(h, &p), tez_err_invalid_status);
    typename TypeParam::params zero{0};
    // The engines check in different order: with no core and a threshold of 0, smile reports the
    // bad argument, while blink reports the missing core first.
    const tez_err zero_expected =
        std::is_same<TypeParam, SmileEngine>::value ? tez_err_invalid_argument : tez_err_invalid_status;
    EXPECT_EQ(TypeParam::set(h, &zero), zero_expected);
    // Destroy has to cope with a handle whose core is already gone.
    TypeParam::destroy(h);
}

TYPED_TEST(BlinkSmileLifecycle, ThresholdBelowOneIsRefusedAndKept)
{
    typename TypeParam::handle* h = nullptr;
    ASSERT_EQ(TypeParam::create(nullptr, &h), tez_success);
    for (int32_t bad : {0, -1, INT32_MIN}) {
        LogCapture log;
        typename TypeParam::params p{bad};
        EXPECT_EQ(TypeParam::set(h, &p), tez_err_invalid_argument);
        EXPECT_EQ(log.errors().size(), 1u);
        // Reads into the same struct, so the refused value is overwritten by the threshold the
        // engine kept.
        ASSERT_EQ(TypeParam::get(h, &p), tez_success);
        EXPECT_EQ(p.threshold, TypeParam::default_threshold);
    }
    // There is no upper limit: 1000 is stored as given, although blink scores end at 100 and such
    // a threshold keeps the blink flags at 0.
    for (int32_t good : {1, 100, 1000}) {
        typename TypeParam::params p{good};
        EXPECT_EQ(TypeParam::set(h, &p), tez_success);
        // Cleared so that the comparison cannot pass on the value that was just sent.
        p.threshold = 0;
        ASSERT_EQ(TypeParam::get(h, &p), tez_success);
        EXPECT_EQ(p.threshold, good);
    }
    // The threshold survives reset.
    EXPECT_EQ(TypeParam::reset(h), tez_success);
    typename TypeParam::params p{};
    TypeParam::get(h, &p);
    // 1000 is the last value of the loop above. It differs from both defaults, so a reset that
    // restored the default would show.
    EXPECT_EQ(p.threshold, 1000);
    TypeParam::destroy(h);
}

}  // namespace
