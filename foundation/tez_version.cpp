// Version comparison and the choice of an entry from a version variety.
#include "foundation/tez_internal.h"

int32_t tez_version_compare(const tez_version* a, const tez_version* b)
{
    // 0 also stands for a missing version, so it does not prove equality. Patch is left out: 1.2.3
    // and 1.2.9 compare as 0.
    if (!a || !b) return 0;
    if (a->major != b->major) return a->major > b->major ? 1 : -1;
    if (a->minor != b->minor) return a->minor > b->minor ? 1 : -1;
    return 0;
}

tez_bool tez_version_is_matching(const tez_version* a, const tez_version* b)
{
    // Two null versions do not match either, so the search below passes over entries without a
    // version.
    if (!a || !b) return tez_false;
    return a->major == b->major && a->minor == b->minor && a->patch == b->patch ? tez_true : tez_false;
}

const tez_version_variety* tez_version_variety_get_matching(const tez_version* version,
                                                           const tez_version_variety* variety, int32_t count)
{
    if (!version || !variety || count < 1) return nullptr;
    // The first exact match wins, and the result points into the caller's array.
    for (int32_t i = 0; i < count; ++i)
        if (tez_version_is_matching(version, variety[i].version)) return &variety[i];
    return nullptr;
}

const tez_version_variety* tez_version_variety_get_latest(const tez_version_variety* variety, int32_t count)
{
    if (!variety || count < 1) return nullptr;
    // Only a greater (major, minor) replaces the best: patch never decides and
    // the earliest of equal entries wins. Entries without a version never win.
    const tez_version_variety* best = &variety[0];
    for (int32_t i = 1; i < count; ++i) {
        const tez_version* v = variety[i].version;
        const tez_version* b = best->version;
        if (!v) continue;
        // The !b case lets a versioned entry replace a first entry that has none. Among 1.2.0,
        // 1.3.1 and 1.3.5 the result is 1.3.1.
        if (!b || v->major > b->major || (v->major == b->major && v->minor > b->minor)) best = &variety[i];
    }
    return best;
}

const tez_version_variety* tez_version_variety_get_matching_or_latest(const tez_version* version,
                                                                     const tez_version_variety* variety, int32_t count)
{
    if (!variety || count < 1) return nullptr;
    // A null version goes straight to the latest entry. Past the check above the result is never
    // null, since the latest search falls back to entry 0.
    const tez_version_variety* match = version ? tez_version_variety_get_matching(version, variety, count) : nullptr;
    return match ? match : tez_version_variety_get_latest(variety, count);
}
