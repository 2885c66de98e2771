/*
 * Loads the settings file into one in-memory JSON map and serves typed reads from it. The first
 * request for the instance settles the folder, probes it and loads the file, or builds defaults
 * from the key table and the application configuration. Typed getters all go through the untyped
 * one, which copies the value under the lock, and then check its kind. Saving changes the map and
 * rewrites the file under that same lock, which is not recursive, so code holding it must not call
 * a getter.
 */
#include "core/settings_manager.h"

#include "core/config.h"
#include "core/json_input.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace orvane {

namespace {

/// APPDATA where it is set (Windows, and the tests); elsewhere the user's configuration folder
/// (~/.config on Linux), never the folder the program happened to be started from.
std::filesystem::path compute_settings_dir()
{
    // An empty variable counts as unset; otherwise the path would become relative to the working
    // folder.
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) {
        return std::filesystem::path(appdata) / APP_CONFIG.APP_NAME;
    }
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return std::filesystem::path(base.toStdString()) / APP_CONFIG.APP_NAME;
}

// A pointer inside a function-local static, so the store is built on demand and can be dropped and
// rebuilt. Callers hold instance_mutex() while they touch it.
std::unique_ptr<SettingsManager>& instance_slot()
{
    static std::unique_ptr<SettingsManager> slot;
    return slot;
}

std::mutex& instance_mutex()
{
    static std::mutex mutex;
    return mutex;
}

nlohmann::ordered_json string_list(const std::vector<std::string>& items)
{
    // Starting from an explicit array makes an empty list serialise as [] instead of null, which
    // the list getter would treat as not a list.
    auto list = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        list.push_back(item);
    }
    return list;
}

// HOME wins over USERPROFILE; with neither set, the result is relative to the working folder.
std::string home_folder()
{
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const char* profile = std::getenv("USERPROFILE"); profile && *profile) {
        return profile;
    }
    return ".";
}

} // namespace

namespace setting_default {

using Json = nlohmann::ordered_json;

Json user_agent()
{
    const auto& crawler = APP_CONFIG.CRAWLER;
    return crawler.USER_AGENTS.empty() ? crawler.DEFAULT_USER_AGENT : crawler.USER_AGENTS.front();
}
Json user_agent_options()
{
    return string_list(APP_CONFIG.CRAWLER.USER_AGENTS);
}
Json block_assets()
{
    return string_list(APP_CONFIG.CRAWLER.BLOCK_ASSETS);
}
Json ignore_extensions()
{
    return string_list(APP_CONFIG.CRAWLER.IGNORE_EXTENSIONS);
}
Json ignore_protocols()
{
    return string_list(APP_CONFIG.CRAWLER.IGNORE_PROTOCOLS);
}
Json infra_patterns()
{
    return string_list(APP_CONFIG.CRAWLER.INFRA_PATTERNS);
}
Json noise_patterns()
{
    return string_list(APP_CONFIG.CRAWLER.NOISE_PATTERNS);
}
Json default_export_dir()
{
    // Only builds the path text; no folder is created here.
    return (std::filesystem::path(home_folder()) / "Documents" / "Orvane_Audits").string();
}
Json follow_robots()
{
    return APP_CONFIG.CRAWLER.FOLLOW_ROBOT_TEXT;
}
Json max_concurrent_pages()
{
    return APP_CONFIG.CRAWLER.MAX_CONCURRENT_PAGES;
}
Json request_timeout()
{
    return APP_CONFIG.CRAWLER.REQUEST_TIMEOUT;
}
Json headless_mode()
{
    return APP_CONFIG.CRAWLER.HEADLESS_MODE;
}

} // namespace setting_default

std::string settings_json_text(const nlohmann::ordered_json& value)
{
    return value.dump(4, ' ', true);
}

// The lock covers the check and the construction, so two threads asking first still share one
// store. The reference stays valid until reset_for_tests() destroys it.
SettingsManager& SettingsManager::get_instance()
{
    std::lock_guard lock(instance_mutex());
    auto& slot = instance_slot();
    if (!slot) {
        slot.reset(new SettingsManager());
    }
    return *slot;
}

void SettingsManager::reset_for_tests()
{
    std::lock_guard lock(instance_mutex());
    instance_slot().reset();
}

SettingsManager::SettingsManager() : settings_dir(compute_settings_dir()), settings_path(settings_dir / "settings.json")
{
    // The result is not used: construction goes on with an unwritable folder, and a later save()
    // reports the failure by throwing.
    ensure_access();
    data_ = load_settings();
}

bool SettingsManager::ensure_access() const
{
    // One error code carries the first failure through the steps, each of which runs only while it
    // is clear. A folder that already exists is not an error.
    std::error_code ec;
    std::filesystem::create_directories(settings_dir, ec);
    if (!ec) {
        const auto probe = settings_dir / ".write_test";
        {
            std::ofstream out(probe, std::ios::binary | std::ios::trunc);
            out << "test";
            // Buffered bytes may be written only at close, so the stream is tested after it; it
            // must also be closed before removal, since Windows can refuse to delete an open file.
            out.close();
            if (!out) {
                ec = std::make_error_code(std::errc::permission_denied);
            }
        }
        if (!ec) {
            std::filesystem::remove(probe, ec);
        }
    }
    if (ec) {
        std::cout << "CRITICAL: Permission Denied for " << settings_dir.string() << ". " << ec.message() << std::endl;
        return false;
    }
    return true;
}

SettingsManager::Json SettingsManager::load_settings() const
{
    std::ifstream in(settings_path, std::ios::binary);
    if (!in) {
        return get_defaults();
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    Json parsed = parse_external_json(buffer.str());
    // Every reader expects an object: anything else counts as a corrupt file.
    if (parsed.is_discarded() || !parsed.is_object()) {
        return get_defaults();
    }
    return parsed;
}

SettingsManager::Json SettingsManager::get_defaults() const
{
    Json defaults = Json::object();
    for (const SettingInfo& key : setting::ALL) {
        // Skips keys of the other store and those with a null default function, such as
        // INSTALL_ID, which must not be called. The order of ALL becomes the member order of the
        // map.
        if (key.store == SettingStore::SettingsFile && key.default_value) {
            defaults[std::string(key.name)] = key.default_value();
        }
    }
    return defaults;
}

void SettingsManager::save(const Json& new_data)
{
    std::lock_guard lock(mutex_);
    if (new_data.is_object()) {
        for (const auto& [key, value] : new_data.items()) {
            // A value is replaced whole, so a new list does not merge with the old one. Existing
            // keys keep their place and new ones go to the end.
            data_[key] = value;
        }
    }
    // Serialised before the file is opened, because opening truncates it: if dump throws, the old
    // file is still intact.
    const std::string text = settings_json_text(data_);
    std::ofstream out(settings_path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("Cannot open " + settings_path.string() + " for writing");
    }
    out << text;
    out.close();
    if (!out) {
        throw std::runtime_error("Cannot write " + settings_path.string());
    }
}

SettingsManager::Json SettingsManager::get(std::string_view key, const Json& fallback) const
{
    std::lock_guard lock(mutex_);
    const auto it = data_.find(key);
    // A key stored as null is present, so null is returned for it and not the fallback.
    return it == data_.end() ? fallback : *it;
}

SettingsManager::Json SettingsManager::data() const
{
    std::lock_guard lock(mutex_);
    return data_;
}

bool SettingsManager::get(const SettingKey<bool>& key, bool fallback) const
{
    // An absent key arrives as null, so absence and a wrong kind take the same path below. Nothing
    // is converted: 1 or "true" gives the fallback.
    const Json value = get(key.name);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

long long SettingsManager::get(const SettingKey<long long>& key, long long fallback) const
{
    const Json value = get(key.name);
    // A number no long long can hold (edited by hand, or written by another program) is unreadable.
    if (value.is_number_unsigned()) {
        const auto number = value.get<unsigned long long>();
        constexpr auto MAX = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
        return number <= MAX ? static_cast<long long>(number) : fallback;
    }
    if (value.is_number_integer()) {
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        // Truncated as a cast would; NaN and values beyond the range have no integer.
        const double number = value.get<double>();
        constexpr double LIMIT = 9223372036854775808.0; // 2^63
        // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does. NaN
        // fails both comparisons. 2.9 becomes 2 and -2.9 becomes -2.
        return number >= -LIMIT && number < LIMIT ? static_cast<long long>(number) : fallback;
    }
    return fallback;
}

double SettingsManager::get(const SettingKey<double>& key, double fallback) const
{
    const Json value = get(key.name);
    // Integers are accepted too, so a stored 5 reads as 5.0.
    return value.is_number() ? value.get<double>() : fallback;
}

std::string SettingsManager::get(const SettingKey<std::string>& key, std::string_view fallback) const
{
    const Json value = get(key.name);
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

TextList SettingsManager::get(const SettingKey<TextList>& key, const TextList& fallback) const
{
    const Json value = get(key.name);
    if (!value.is_array()) {
        return fallback;
    }
    // An array never leads to the fallback, even when nothing in it is text: ["a", 1, "b"] gives a
    // and b, and [1] gives an empty list.
    TextList items;
    for (const auto& item : value) {
        if (item.is_string()) {
            items.push_back(item.get<std::string>());
        }
    }
    return items;
}

} // namespace orvane
