// settings.json loading: the input is the file's bytes. The store is rebuilt on it as at start-up,
// every reader's accessor is asked about every key, and a save followed by a fresh load must give
// the same map back.
#include "fuzz_support.h"

#include "core/json_input.h"
#include "core/settings_manager.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using orvane::SettingsManager;
using Json = nlohmann::ordered_json;

const std::vector<std::string> KNOWN_KEYS = {
    "user_agent",          "user_agent_options",      "block_assets",         "ignore_extensions", "ignore_protocols",
    "infra_patterns",      "noise_patterns",          "default_export_dir",   "auto_open_report",  "include_timestamp",
    "browsers_installed",  "follow_robots",           "max_concurrent_pages", "request_timeout",   "headless_mode",
    "show_browser_window", "basic_telemetry_enabled", "download_url",         "portable_url"};

/// Every accessor gives the stored value when it has the kind asked for, the fallback otherwise.
void read_every_way(const SettingsManager& settings, const std::string& key)
{
    using orvane::SettingKey;
    using orvane::SettingStore;
    const Json value = settings.get(key);
    FUZZ_CHECK(settings.get(SettingKey<bool>{key, SettingStore::SettingsFile, nullptr, true}) ==
               (value.is_boolean() ? value.get<bool>() : true));
    FUZZ_CHECK(settings.get(SettingKey<std::string>{key, SettingStore::SettingsFile, nullptr, "fallback"}) ==
               (value.is_string() ? value.get<std::string>() : "fallback"));

    const long long number = settings.get(SettingKey<long long>{key, SettingStore::SettingsFile, nullptr, 7});
    constexpr double LIMIT = 9223372036854775808.0; // 2^63
    if (value.is_number_unsigned()) {
        const auto stored = value.get<std::uint64_t>();
        FUZZ_CHECK(number == (stored <= std::uint64_t(LLONG_MAX) ? static_cast<long long>(stored) : 7));
    } else if (value.is_number_integer()) {
        FUZZ_CHECK(number == value.get<long long>());
    } else if (value.is_number_float()) {
        const double stored = value.get<double>();
        FUZZ_CHECK(number == (stored >= -LIMIT && stored < LIMIT ? static_cast<long long>(stored) : 7));
    } else {
        FUZZ_CHECK(number == 7);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvane::fuzz::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    orvane::fuzz::reset_services();
    const auto folder = orvane::fuzz::settings_dir();
    orvane::fuzz::write_file(folder / "settings.json", bytes);
    orvane::fuzz::reset_services();

    auto& settings = SettingsManager::get_instance();
    const Json loaded = settings.data();
    FUZZ_CHECK(loaded.is_object());
    // The store reads a half surrogate pair as U+FFFD rather than losing the whole file.
    const Json parsed = orvane::parse_external_json(bytes);
    if (!parsed.is_discarded() && parsed.is_object()) {
        FUZZ_CHECK(loaded == parsed);
    } else {
        FUZZ_CHECK(loaded == settings.get_defaults());
    }

    for (const auto& [key, value] : loaded.items()) {
        read_every_way(settings, key);
    }
    for (const std::string& key : KNOWN_KEYS) {
        read_every_way(settings, key);
    }

    // What the store writes, it reads back unchanged.
    settings.save(Json::object());
    orvane::fuzz::reset_services();
    FUZZ_CHECK(SettingsManager::get_instance().data() == loaded);
    orvane::fuzz::reset_services();
    return 0;
}
