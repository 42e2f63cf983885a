// The life cycle that every engine shares, for all ten engines through one
// trait each: the built-in config, create with and without a config, the
// create rules on versions and capability words, the log callbacks a config
// installs. Null handles and pointers are in engine_arguments_test.cpp, a
// handle that has lost its engine part in engine_status_test.cpp, the
// parameters in engine_parameters_test.cpp (one file each, so that they
// compile in parallel).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine_suite.h"

namespace {

using namespace lifecycle;

// ---------------------------------------------------------------- life cycle

TYPED_TEST_SUITE(EngineLifecycle, AllEngines, EngineName);

TYPED_TEST(EngineLifecycle, DefaultConfigIsTheEnginesVersion101)
{
    tez_config c;
    std::memset(&c, 0xAB, sizeof c);
    ASSERT_EQ(TypeParam::get_default_config(&c), tez_success);
    EXPECT_EQ(c.version.major, 1);
    EXPECT_EQ(c.version.minor, 0);
    EXPECT_EQ(c.version.patch, 1);
    EXPECT_STREQ(c.version.description, TypeParam::description);
    EXPECT_EQ(c.gpu_supported, TypeParam::gpu_supported);
    EXPECT_EQ(c.target2_supported | c.gpu_requested | c.target2_requested, 0u);
    EXPECT_EQ(c.log_debug, nullptr);
    EXPECT_EQ(c.log_error, nullptr);
    EXPECT_EQ(c.log_warning, nullptr);
    EXPECT_EQ(c.log_info, nullptr);
    for (uint8_t b : c.reserved0) EXPECT_EQ(b, 0);
    for (uint8_t b : c.reserved1) EXPECT_EQ(b, 0);
    Lines lines;
    EXPECT_EQ(TypeParam::get_default_config(nullptr), tez_err_invalid_argument);
    EXPECT_TRUE(lines.all().empty()) << "a null record is refused without a log line";
}

// A null config is the built-in one: both handles publish the same record,
// which carries the config's version and the engine's limits; a fresh handle
// resets; destroy takes null.
TYPED_TEST(EngineLifecycle, CreateWithoutAConfigTakesTheBuiltInOne)
{
    const tez_config c = default_config<TypeParam>();
    Created<TypeParam> by_default, by_config(&c);
    ASSERT_NE(by_default.h, nullptr);
    ASSERT_NE(by_config.h, nullptr);
    EXPECT_EQ(by_default.h->version.major, 1);
    EXPECT_EQ(by_default.h->version.minor, 0);
    EXPECT_EQ(by_default.h->version.patch, 1);
    EXPECT_STREQ(by_default.h->version.description, TypeParam::description);
    EXPECT_EQ(std::memcmp(by_default.h, by_config.h, sizeof *by_default.h), 0);
    TypeParam::check_published(by_default.h);
    EXPECT_EQ(TypeParam::reset(by_default.h), tez_success);
    TypeParam::destroy(nullptr);
}

// Every config the create rules refuse: tez_err_not_supported, a null handle
// and exactly the engine's failure chain. Object tracking takes any version.
TYPED_TEST(EngineLifecycle, CreateRefusesVersionsAndRequestsWithoutCapability)
{
    struct Case {
        const char* name;
        void (*edit)(tez_config*);
        bool is_version;
    };
    const Case cases[] = {
        {"version 1.0.0", [](tez_config* c) { c->version.patch = 0; }, true},
        {"version 1.0.2", [](tez_config* c) { c->version.patch = 2; }, true},
        {"version 1.1.1", [](tez_config* c) { c->version.minor = 1; }, true},
        {"version 2.0.1", [](tez_config* c) { c->version.major = 2; }, true},
        {"version 0.9.0", [](tez_config* c) { c->version = {0, 9, 0, 0, "old"}; }, true},
        {"gpu requested, not supported",
         [](tez_config* c) {
             c->gpu_supported = 0;
             c->gpu_requested = 1;
         },
         false},
        {"target2 requested, not supported", [](tez_config* c) { c->target2_requested = 1; }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tez_config c = default_config<TypeParam>();
        k.edit(&c);
        typename TypeParam::handle* h = reinterpret_cast<typename TypeParam::handle*>(&c);  // anything but null
        Lines lines;
        const tez_err err = TypeParam::create(&c, &h);
        if (k.is_version && !TypeParam::version_checked) {
            ASSERT_EQ(err, tez_success);
            EXPECT_EQ(h->version.major, c.version.major);
            EXPECT_EQ(h->version.minor, c.version.minor);
            EXPECT_STREQ(h->version.description, c.version.description);
            TypeParam::destroy(h);
            continue;
        }
        EXPECT_EQ(err, tez_err_not_supported);
        EXPECT_EQ(h, nullptr);
        const std::vector<std::string> expected = TypeParam::refusal_lines();
        ASSERT_EQ(lines.all().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(line_starts(lines.all()[i], expected[i]));
    }
}

// A request that its capability word allows is accepted (panorama and skin
// smoothing then build their GPU engines, on the CPU runtime beside the
// library).
TYPED_TEST(EngineLifecycle, RequestsWithTheirCapabilityAreAccepted)
{
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which ? "target2" : "gpu");
        tez_config c = default_config<TypeParam>();
        (which ? c.target2_supported : c.gpu_supported) = 1;
        (which ? c.target2_requested : c.gpu_requested) = 1;
        Created<TypeParam> e(&c);
        ASSERT_NE(e.h, nullptr);
        TypeParam::check_published(e.h);
    }
}

TYPED_TEST(EngineLifecycle, CreateNeedsAnOutPointer)
{
    const tez_config c = default_config<TypeParam>();
    for (const tez_config* config : {&c, static_cast<const tez_config*>(nullptr)}) {
        Lines lines;
        EXPECT_EQ(TypeParam::create(config, nullptr), tez_err_invalid_argument);
        ASSERT_EQ(lines.all().size(), 1u);
        EXPECT_TRUE(line_starts(lines.all()[0], std::string("TEZ_EXCEPTION(tez_err_invalid_argument)  @ ") +
                                                     TypeParam::create_func));
    }
}

// The config's non-null callbacks become the process-wide ones: before the
// checks (so that they stay installed, and see the failure, when create
// fails) or only when create succeeds (eye, mouth, blink and smile).
TYPED_TEST(EngineLifecycle, CreateInstallsTheConfigsLogCallbacks)
{
    Lines lines;
    tez_config refused = default_config<TypeParam>();
    refused.target2_requested = 1;
    set_counting_callbacks(&refused);
    for (int& n : g_counts) n = 0;
    typename TypeParam::handle* h = nullptr;
    EXPECT_EQ(TypeParam::create(&refused, &h), tez_err_not_supported);
    EXPECT_EQ(g_counts[1] > 0, TypeParam::logs_before_checks) << "the failing create's lines went to the config's";
    EXPECT_FALSE(lines.all().empty());
    EXPECT_EQ(counting_callbacks_installed(), TypeParam::logs_before_checks);

    // Back to the collector, then a create that succeeds.
    collect_errors_only();
    tez_config accepted = default_config<TypeParam>();
    set_counting_callbacks(&accepted);
    Created<TypeParam> e(&accepted);
    EXPECT_TRUE(counting_callbacks_installed());
    // Only the non-null ones: a config without callbacks changes nothing.
    tez_config bare = default_config<TypeParam>();
    Created<TypeParam> other(&bare);
    EXPECT_TRUE(counting_callbacks_installed());
}

}  // namespace
