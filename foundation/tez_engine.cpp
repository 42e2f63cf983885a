// The engine shell's rules on configs.
#include "foundation/tez_engine.h"

// Applies an engine's rules to the config its create receives. The caller's config or the built-in
// one is chosen first; the pointer then goes to the version and request checks, which read through
// it without a null test. The default config is handed out as a shallow copy, so its description
// still points to the rules' string.
tez_err tez_engine_get_default_config(const tez_engine_rules& rules, tez_config* out)
{
    if (!out) return tez_err_invalid_argument;
    std::memcpy(out, &rules.defaults, sizeof *out);
    return tez_success;
}

const tez_config* tez_engine_config(const tez_engine_rules& rules, const tez_config* config)
{
    const tez_config* chosen = config ? config : &rules.defaults;
    if (rules.logs == tez_engine_logs::before_checks) tez_log_set_externals_from_config(chosen);
    return chosen;
}

bool tez_engine_version_supported(const tez_config* config)
{
    const tez_version& v = config->version;
    return v.major == 1 && v.minor == 0 && v.patch == 1;
}

bool tez_engine_requests_granted(const tez_config* config)
{
    return !(config->gpu_requested == 1 && config->gpu_supported == 0) &&
           !(config->target2_requested == 1 && config->target2_supported == 0);
}

bool tez_engine_config_supported(const tez_engine_rules& rules, const tez_config* config)
{
    // With version_checked false the version is not read, so a config of version 2.0.0 passes on
    // its request words.
    return (!rules.version_checked || tez_engine_version_supported(config)) && tez_engine_requests_granted(config);
}

bool tez_engine_config_supported(const tez_config* config)
{
    return tez_engine_version_supported(config) && tez_engine_requests_granted(config);
}
