// What the life-cycle suites share: the engines' type lists and their names,
// a collector of error lines, counting log callbacks and a created engine.
#ifndef TEZ_TESTS_ENGINES_ENGINE_SUITE_H
#define TEZ_TESTS_ENGINES_ENGINE_SUITE_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_traits.h"

namespace lifecycle {


// ---------------------------------------------------------------- log lines

inline std::vector<std::string> g_lines;  // error lines, from the process-wide slot and from configs
inline int32_t collect_line(const char* fmt, va_list args)
{
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    g_lines.push_back(buf);
    return 0;
}

inline int32_t ignore_line(const char*, va_list) { return 0; }

// The process-wide slots: errors collected, the other levels silent.
inline void collect_errors_only()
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
inline ::testing::AssertionResult line_starts(const std::string& line, const std::string& start)
{
    if (line.rfind(start + "():", 0) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << line << "\" does not start with \"" << start << "():\"";
}

// One counting callback per level: which of a config's callbacks are the
// process-wide ones.
inline int g_counts[4];
inline int32_t count_debug(const char*, va_list) { return ++g_counts[0], 7; }
inline int32_t count_error(const char* fmt, va_list args) { return ++g_counts[1], collect_line(fmt, args), 7; }
inline int32_t count_warning(const char*, va_list) { return ++g_counts[2], 7; }
inline int32_t count_info(const char*, va_list) { return ++g_counts[3], 7; }

inline void set_counting_callbacks(tez_config* c)
{
    c->log_debug = count_debug;
    c->log_error = count_error;
    c->log_warning = count_warning;
    c->log_info = count_info;
}

// True when all four counting callbacks take their level's lines now, false
// when none does (a mix fails the test).
inline bool counting_callbacks_installed()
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

// The life-cycle suite's fixture, shared by the files its tests are in.
template <class E>
class EngineLifecycle : public ::testing::Test {};

}  // namespace lifecycle

#endif
