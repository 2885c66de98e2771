#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

/// Where a setting is kept.
enum class SettingStore {
    /// `settings.json` in the settings folder (`SettingsManager`).
    SettingsFile,
    /// The native Qt settings store of the privacy choices (`PrivacySettings`).
    PrivacyStore,
};

/// How a setting's value is stored.
enum class SettingKind { Boolean, Integer, Number, Text, TextList };

using TextList = std::vector<std::string>;

template <typename T>
struct SettingTraits;
template <>
struct SettingTraits<bool> {
    using Fallback = bool;
    static constexpr SettingKind kind = SettingKind::Boolean;
};
template <>
struct SettingTraits<long long> {
    using Fallback = long long;
    static constexpr SettingKind kind = SettingKind::Integer;
};
template <>
struct SettingTraits<double> {
    using Fallback = double;
    static constexpr SettingKind kind = SettingKind::Number;
};
template <>
struct SettingTraits<std::string> {
    using Fallback = std::string_view;
    static constexpr SettingKind kind = SettingKind::Text;
};
template <>
struct SettingTraits<TextList> {
    /// Lists fall back to empty; a reader with another fallback (a catalogue list) passes it.
    struct Fallback {};
    static constexpr SettingKind kind = SettingKind::TextList;
};

/// The value a key holds in the default map of `settings.json`; null for a key that exists only
/// once its first writer has saved it.
using SettingDefault = nlohmann::ordered_json (*)();

/**
 * One setting: its stored name, store and kind (from T), its value in the default map, and the
 * fallback a reader gets when the key is absent. A reader whose documented fallback differs
 * passes its own, named next to the key below.
 */
template <typename T>
struct SettingKey {
    using Value = T;
    static constexpr SettingKind kind = SettingTraits<T>::kind;

    std::string_view name;
    SettingStore store;
    SettingDefault default_value;
    typename SettingTraits<T>::Fallback fallback{};
};

/// A key without its type, for walking the whole table.
struct SettingInfo {
    std::string_view name;
    SettingKind kind;
    SettingStore store;
    SettingDefault default_value;
};

template <typename T>
constexpr SettingInfo setting_info(const SettingKey<T>& key)
{
    return {key.name, SettingKey<T>::kind, key.store, key.default_value};
}

/// The catalogue-derived and computed defaults of the default map.
namespace setting_default {
nlohmann::ordered_json user_agent();
nlohmann::ordered_json user_agent_options();
nlohmann::ordered_json block_assets();
nlohmann::ordered_json ignore_extensions();
nlohmann::ordered_json ignore_protocols();
nlohmann::ordered_json infra_patterns();
nlohmann::ordered_json noise_patterns();
nlohmann::ordered_json default_export_dir();
nlohmann::ordered_json follow_robots();
nlohmann::ordered_json max_concurrent_pages();
nlohmann::ordered_json request_timeout();
nlohmann::ordered_json headless_mode();
inline nlohmann::ordered_json yes()
{
    return true;
}
inline nlohmann::ordered_json no()
{
    return false;
}
} // namespace setting_default

/**
 * Every setting the program reads or writes. No other file spells a setting's name: readers and
 * writers name these keys (a configure-time check holds the sources to that).
 */
namespace setting {

using enum SettingStore;
namespace d = setting_default;

// settings.json, in the member order of the default map (the file keeps that order).
inline constexpr SettingKey<std::string> USER_AGENT{"user_agent", SettingsFile, d::user_agent, ""};
inline constexpr SettingKey<TextList> USER_AGENT_OPTIONS{"user_agent_options", SettingsFile, d::user_agent_options};
inline constexpr SettingKey<TextList> BLOCK_ASSETS{"block_assets", SettingsFile, d::block_assets};
inline constexpr SettingKey<TextList> IGNORE_EXTENSIONS{"ignore_extensions", SettingsFile, d::ignore_extensions};
inline constexpr SettingKey<TextList> IGNORE_PROTOCOLS{"ignore_protocols", SettingsFile, d::ignore_protocols};
inline constexpr SettingKey<TextList> INFRA_PATTERNS{"infra_patterns", SettingsFile, d::infra_patterns};
inline constexpr SettingKey<TextList> NOISE_PATTERNS{"noise_patterns", SettingsFile, d::noise_patterns};
inline constexpr SettingKey<std::string> DEFAULT_EXPORT_DIR{"default_export_dir", SettingsFile, d::default_export_dir,
                                                            ""};
/// The CSV export of the table tabs writes to the working folder when no folder is set.
inline constexpr std::string_view DEFAULT_EXPORT_DIR_EXPORT_FALLBACK = "./";
inline constexpr SettingKey<bool> AUTO_OPEN_REPORT{"auto_open_report", SettingsFile, d::no, false};
inline constexpr SettingKey<bool> INCLUDE_TIMESTAMP{"include_timestamp", SettingsFile, d::yes, true};
inline constexpr SettingKey<bool> BROWSERS_INSTALLED{"browsers_installed", SettingsFile, d::no, false};
inline constexpr SettingKey<bool> FOLLOW_ROBOTS{"follow_robots", SettingsFile, d::follow_robots, true};
inline constexpr SettingKey<long long> MAX_CONCURRENT_PAGES{"max_concurrent_pages", SettingsFile,
                                                            d::max_concurrent_pages, 1};
inline constexpr SettingKey<long long> REQUEST_TIMEOUT{"request_timeout", SettingsFile, d::request_timeout, 15000};
/// Page capture loads pages with 30 s when the file lacks the key, while the settings dialog shows 15 s.
inline constexpr long long REQUEST_TIMEOUT_CRAWL_FALLBACK = 30000;
inline constexpr SettingKey<bool> HEADLESS_MODE{"headless_mode", SettingsFile, d::headless_mode, true};
inline constexpr SettingKey<bool> SHOW_BROWSER_WINDOW{"show_browser_window", SettingsFile, d::no, false};
inline constexpr SettingKey<bool> BASIC_TELEMETRY_ENABLED{"basic_telemetry_enabled", SettingsFile, d::yes, true};
// Not in the default map: present once their first writer has saved them.
inline constexpr SettingKey<bool> BYPASS_CONSENT{"bypass_consent", SettingsFile, nullptr, true};
inline constexpr SettingKey<std::string> INSTALL_ID{"install_id", SettingsFile, nullptr, ""};
inline constexpr SettingKey<double> LAST_UPDATE_CHECK{"last_update_check", SettingsFile, nullptr, 0.0};
inline constexpr SettingKey<std::string> DOWNLOAD_URL{"download_url", SettingsFile, nullptr, ""};
inline constexpr SettingKey<std::string> PORTABLE_URL{"portable_url", SettingsFile, nullptr, ""};
inline constexpr SettingKey<std::string> WINDOW_GEOMETRY{"window_geometry", SettingsFile, nullptr, ""};
inline constexpr SettingKey<std::string> WINDOW_STATE{"window_state", SettingsFile, nullptr, ""};
/// A Chromium executable chosen by the user (after ORVANE_CHROMIUM_PATH, before the shipped builds).
inline constexpr SettingKey<std::string> CHROMIUM_PATH{"chromium_path", SettingsFile, nullptr, ""};

// The privacy store (`PrivacySettings` is its only reader and writer).
inline constexpr SettingKey<bool> PRIVACY_CONSENT_GIVEN{"privacy_consent_given", PrivacyStore, nullptr, false};
inline constexpr SettingKey<std::string> PRIVACY_MODE{"privacy_mode", PrivacyStore, nullptr, "standard"};
inline constexpr SettingKey<bool> TELEMETRY_ENABLED{"telemetry_enabled", PrivacyStore, nullptr, false};
inline constexpr SettingKey<bool> CRASH_REPORTING_ENABLED{"crash_reporting_enabled", PrivacyStore, nullptr, true};
inline constexpr SettingKey<std::string> ANONYMOUS_ID{"anonymous_id", PrivacyStore, nullptr, ""};

/// The privacy store's identity in the native settings store.
inline constexpr std::string_view PRIVACY_STORE_ORGANISATION = "Orvane-Crawler";
inline constexpr std::string_view PRIVACY_STORE_APPLICATION = "Privacy";

inline constexpr SettingInfo ALL[] = {
    setting_info(USER_AGENT),           setting_info(USER_AGENT_OPTIONS),      setting_info(BLOCK_ASSETS),
    setting_info(IGNORE_EXTENSIONS),    setting_info(IGNORE_PROTOCOLS),        setting_info(INFRA_PATTERNS),
    setting_info(NOISE_PATTERNS),       setting_info(DEFAULT_EXPORT_DIR),      setting_info(AUTO_OPEN_REPORT),
    setting_info(INCLUDE_TIMESTAMP),    setting_info(BROWSERS_INSTALLED),      setting_info(FOLLOW_ROBOTS),
    setting_info(MAX_CONCURRENT_PAGES), setting_info(REQUEST_TIMEOUT),         setting_info(HEADLESS_MODE),
    setting_info(SHOW_BROWSER_WINDOW),  setting_info(BASIC_TELEMETRY_ENABLED), setting_info(BYPASS_CONSENT),
    setting_info(INSTALL_ID),           setting_info(LAST_UPDATE_CHECK),       setting_info(DOWNLOAD_URL),
    setting_info(PORTABLE_URL),         setting_info(WINDOW_GEOMETRY),         setting_info(WINDOW_STATE),
    setting_info(CHROMIUM_PATH),        setting_info(PRIVACY_CONSENT_GIVEN),   setting_info(PRIVACY_MODE),
    setting_info(TELEMETRY_ENABLED),    setting_info(CRASH_REPORTING_ENABLED), setting_info(ANONYMOUS_ID),
};

} // namespace setting

/**
 * A set of changes for one `SettingsManager::save`, in the order they are set (new keys enter the
 * file in that order).
 */
class SettingsChanges {
public:
    template <typename T>
    SettingsChanges& set(const SettingKey<T>& key, const T& value)
    {
        values_[std::string(key.name)] = value;
        return *this;
    }
    SettingsChanges& set(const SettingKey<std::string>& key, std::string_view value)
    {
        values_[std::string(key.name)] = std::string(value);
        return *this;
    }
    SettingsChanges& set(const SettingKey<long long>& key, int value)
    {
        values_[std::string(key.name)] = value;
        return *this;
    }

    const nlohmann::ordered_json& json() const { return values_; }

private:
    nlohmann::ordered_json values_ = nlohmann::ordered_json::object();
};

} // namespace orvane
