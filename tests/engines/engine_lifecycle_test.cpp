// The life cycle that every engine shares, for all ten engines through one
// trait each: the built-in config, create with and without a config, the
// create rules on versions and capability words, the log callbacks a config
// installs, null handles and pointers, a handle that has lost its engine
// part, and the parameters' defaults, checks and round trips.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "engine_traits.h"

namespace {

using namespace lifecycle;

// ---------------------------------------------------------------- log lines

std::vector<std::string> g_lines;  // error lines, from the process-wide slot and from configs
int32_t collect_line(const char* fmt, va_list args)
{
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    g_lines.push_back(buf);
    return 0;
}

int32_t ignore_line(const char*, va_list) { return 0; }

// The process-wide slots: errors collected, the other levels silent.
void collect_errors_only()
{
    tez_log_set_external_error(collect_line);
    tez_log_set_external_warning(ignore_line);
    tez_log_set_external_info(ignore_line);
    tez_log_set_external_debug(ignore_line);
}

// Collects the error lines while alive; puts every slot back to standard
// output afterwards.
struct Lines {
    Lines()
    {
        g_lines.clear();
        collect_errors_only();
    }
    ~Lines()
    {
        tez_log_set_external_error(nullptr);
        tez_log_set_external_warning(nullptr);
        tez_log_set_external_info(nullptr);
        tez_log_set_external_debug(nullptr);
    }
    const std::vector<std::string>& all() const { return g_lines; }
    void clear() { g_lines.clear(); }
    bool has(const std::string& text) const
    {
        for (const std::string& l : g_lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// Lines are "TEZ_EXCEPTION(...) <from> @ <function>():<line>"; `start` is
// all of it but the line number.
::testing::AssertionResult line_starts(const std::string& line, const std::string& start)
{
    if (line.rfind(start + "():", 0) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << line << "\" does not start with \"" << start << "():\"";
}

// One counting callback per level: which of a config's callbacks are the
// process-wide ones.
int g_counts[4];
int32_t count_debug(const char*, va_list) { return ++g_counts[0], 7; }
int32_t count_error(const char* fmt, va_list args) { return ++g_counts[1], collect_line(fmt, args), 7; }
int32_t count_warning(const char*, va_list) { return ++g_counts[2], 7; }
int32_t count_info(const char*, va_list) { return ++g_counts[3], 7; }

void set_counting_callbacks(tez_config* c)
{
    c->log_debug = count_debug;
    c->log_error = count_error;
    c->log_warning = count_warning;
    c->log_info = count_info;
}

// True when all four counting callbacks take their level's lines now, false
// when none does (a mix fails the test).
bool counting_callbacks_installed()
{
    for (int& n : g_counts) n = 0;
    const int32_t results[4] = {tez_log_debug("probe"), tez_log_error("probe"), tez_log_warning("probe"),
                                tez_log_info("probe")};
    int installed = 0;
    for (int level = 0; level < 4; ++level) {
        installed += g_counts[level];
        if (g_counts[level]) {
            EXPECT_EQ(results[level], 7) << "the callback's result is the log call's";
        }
    }
    EXPECT_TRUE(installed == 0 || installed == 4) << installed << " of the four callbacks installed";
    return installed == 4;
}

// A created engine, destroyed with the object.
template <class E>
struct Created {
    typename E::handle* h = nullptr;
    explicit Created(const tez_config* config = nullptr) { EXPECT_EQ(E::create(config, &h), tez_success); }
    ~Created() { E::destroy(h); }
    Created(const Created&) = delete;
    Created& operator=(const Created&) = delete;
};

template <class E>
tez_config default_config()
{
    tez_config c;
    EXPECT_EQ(E::get_default_config(&c), tez_success);
    return c;
}

using AllEngines = ::testing::Types<FaceDetection, EyeDetection, MouthDetection, BlinkDetection, SmileDetection,
                                    FaceRecognition, Panorama, SkinSmoothing, ImageMontage, ObjectTracking>;
// Those with an engine part that the status check guards (object tracking
// has none).
using EnginesWithStatus = ::testing::Types<FaceDetection, EyeDetection, MouthDetection, BlinkDetection,
                                           SmileDetection, FaceRecognition, Panorama, SkinSmoothing, ImageMontage>;
// Those with parameters (eye and mouth detection have none).
using EnginesWithParameters = ::testing::Types<FaceDetection, BlinkDetection, SmileDetection, FaceRecognition,
                                               Panorama, SkinSmoothing, ImageMontage, ObjectTracking>;

struct EngineName {
    template <class E>
    static std::string GetName(int)
    {
        std::string d = E::description;
        std::string name = d.substr(d.find(" - ") + 3);
        name = name.substr(0, name.find_last_of(' '));
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    }
};

// ---------------------------------------------------------------- life cycle

template <class E>
class EngineLifecycle : public ::testing::Test {};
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

template <class E, class = void>
struct has_parameters : std::false_type {};
template <class E>
struct has_parameters<E, std::void_t<typename E::params>> : std::true_type {};

// The cases of the operations every engine has: reset, and get and set of
// the parameters where there are parameters.
template <class E>
std::vector<ArgumentCase> life_cycle_argument_cases(typename E::handle* h)
{
    const int32_t bad = tez_err_invalid_argument;
    std::vector<ArgumentCase> cases = {{"reset null", [] { return E::reset(nullptr); }, bad, E::reset_func}};
    if constexpr (has_parameters<E>::value) {
        using P = typename E::params;
        const P defaults = E::default_params();
        cases.push_back({"get null handle", [] { P p{}; return E::get(nullptr, &p); }, bad, E::get_func});
        cases.push_back({"get null params", [h] { return E::get(h, nullptr); }, bad, E::get_func});
        cases.push_back({"set null handle", [defaults] { return E::set(nullptr, &defaults); }, bad, E::set_func});
        cases.push_back({"set null params", [h] { return E::set(h, nullptr); }, bad, E::set_func});
        cases.push_back({"get with both null", [] { return E::get(nullptr, nullptr); }, bad, E::get_func});
    }
    return cases;
}

// Null handles and pointers: the documented code, one line from the function
// (none from the result buffers), and a handle that still works.
TYPED_TEST(EngineLifecycle, NullHandlesAndPointersAreRefused)
{
    TypeParam engine;
    Created<TypeParam> e;
    ASSERT_NE(e.h, nullptr);
    std::vector<ArgumentCase> cases = life_cycle_argument_cases<TypeParam>(e.h);
    for (ArgumentCase& k : engine.argument_cases(e.h)) cases.push_back(k);
    for (const ArgumentCase& k : cases) {
        SCOPED_TRACE(k.name);
        Lines lines;
        EXPECT_EQ(k.call(), k.code);
        if (k.func.empty()) {
            EXPECT_TRUE(lines.all().empty());
            continue;
        }
        ASSERT_EQ(lines.all().size(), 1u);
        EXPECT_TRUE(line_starts(lines.all()[0], std::string("TEZ_EXCEPTION(") + tez_err_to_string(k.code) +
                                                     ")  @ " + k.func));
    }
    EXPECT_TRUE(engine.works(e.h));
}

// ---------------------------------------------------------------- status

template <class E>
class EngineStatus : public ::testing::Test {};
TYPED_TEST_SUITE(EngineStatus, EnginesWithStatus, EngineName);

// A handle that has lost its engine part fails every operation but destroy
// with its status, logged from the status check; repaired, it works again,
// and destroy frees a broken one whole.
TYPED_TEST(EngineStatus, AHandleWithoutItsEnginePartFailsEveryCall)
{
    TypeParam engine;
    for (const Breakage<typename TypeParam::handle>& b : engine.breakages()) {
        SCOPED_TRACE(b.name);
        typename TypeParam::handle* fresh = nullptr;
        ASSERT_EQ(TypeParam::create(nullptr, &fresh), tez_success);
        typename TypeParam::handle* h = b.broken(fresh);
        ASSERT_NE(h, nullptr);
        for (const StatusCase& k : b.cases(h)) {
            SCOPED_TRACE(k.name);
            Lines lines;
            EXPECT_EQ(k.call(), k.code);
            EXPECT_FALSE(lines.all().empty());
            if (!k.line.empty()) {
                EXPECT_TRUE(lines.has(k.line)) << k.line;
            }
        }
        if (b.after) b.after(h);
        if (h == fresh && b.after) {
            EXPECT_TRUE(engine.works(fresh));
        }
        TypeParam::destroy(fresh);
    }
}

// ---------------------------------------------------------------- parameters

template <class E>
class EngineParameters : public ::testing::Test {};
TYPED_TEST_SUITE(EngineParameters, EnginesWithParameters, EngineName);

template <class P>
bool same(const P& a, const P& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TYPED_TEST(EngineParameters, DefaultsAfterCreate)
{
    Created<TypeParam> e;
    typename TypeParam::params p;
    std::memset(&p, 0xAB, sizeof p);
    ASSERT_EQ(TypeParam::get(e.h, &p), tez_success);
    EXPECT_TRUE(same(p, TypeParam::default_params()));
}

// Each change from the values of the moment: a refused one keeps them (and
// logs in set_parameters), an accepted one reads back as set (or as the
// engine rounds it).
TYPED_TEST(EngineParameters, ChangesAreCheckedAndReadBack)
{
    using P = typename TypeParam::params;
    Created<TypeParam> e;
    for (const ParamCase<P>& k : TypeParam::parameter_cases()) {
        SCOPED_TRACE(k.name);
        P before;
        ASSERT_EQ(TypeParam::get(e.h, &before), tez_success);
        P p = before;
        k.edit(p);
        Lines lines;
        EXPECT_EQ(TypeParam::set(e.h, &p), k.code);
        P after;
        ASSERT_EQ(TypeParam::get(e.h, &after), tez_success);
        if (k.code == tez_success) {
            if (k.read_back) k.read_back(p);
            EXPECT_TRUE(same(after, p));
            EXPECT_TRUE(lines.all().empty());
        } else {
            EXPECT_TRUE(same(after, before)) << "a refused change keeps the old values";
            EXPECT_TRUE(lines.has(std::string("@ ") + TypeParam::set_func + "()"));
            if (k.lines >= 0) {
                EXPECT_EQ(int(lines.all().size()), k.lines);
            }
            if (!k.line.empty()) {
                EXPECT_TRUE(lines.has(k.line)) << k.line;
            }
        }
    }
}

// Reset after some use (a frame, a photo) keeps the parameters.
TYPED_TEST(EngineParameters, ParametersSurviveReset)
{
    using P = typename TypeParam::params;
    TypeParam engine;
    Created<TypeParam> e;
    P set_to{};
    for (const ParamCase<P>& k : TypeParam::parameter_cases()) {
        if (k.code != tez_success) continue;
        ASSERT_EQ(TypeParam::get(e.h, &set_to), tez_success);
        k.edit(set_to);
        ASSERT_EQ(TypeParam::set(e.h, &set_to), tez_success);
        if (k.read_back) k.read_back(set_to);
        break;
    }
    ASSERT_FALSE(same(set_to, TypeParam::default_params()));
    EXPECT_TRUE(engine.works(e.h));
    ASSERT_EQ(TypeParam::reset(e.h), tez_success);
    P p{};
    ASSERT_EQ(TypeParam::get(e.h, &p), tez_success);
    EXPECT_TRUE(same(p, set_to));
}

}  // namespace
