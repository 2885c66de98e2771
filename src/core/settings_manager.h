#pragma once

#include "core/settings_keys.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace orvane {

/**
 * The user's preferences and small persisted state, kept in `settings.json` in the settings folder.
 *
 * One store per process. `data` is read one key at a time through `get`; it changes only through
 * `save`, a shallow merge followed by a rewrite of the whole file. Both are serialised by one lock,
 * so a crawl thread reading while the GUI thread saves sees either the old or the new value.
 * Defaults are not merged into a loaded file: each reader supplies its own fallback.
 */
class SettingsManager {
public:
    using Json = nlohmann::ordered_json;

    static SettingsManager& get_instance();

    const std::filesystem::path settings_dir;
    const std::filesystem::path settings_path;

    /// Creates the folder if needed and probes that a file can be written and removed there.
    bool ensure_access() const;
    /// The map read from the file, or a fresh default map when the file is missing or unreadable.
    Json load_settings() const;
    /// A new default map.
    Json get_defaults() const;
    /// Merges `new_data` into `data` key by key and rewrites the file; throws std::runtime_error
    /// when the file cannot be written (the merge has already happened by then).
    void save(const Json& new_data);
    void save(const SettingsChanges& changes) { save(changes.json()); }

    /// The value stored under `key` as it is in the file, or `fallback` when absent.
    Json get(std::string_view key, const Json& fallback = nullptr) const;
    /// A copy of the whole map.
    Json data() const;

    /// A setting's value; the key's fallback (or the reader's own) when absent or of another kind.
    /// Whole numbers lose any fraction; a number no long long can hold counts as absent.
    bool get(const SettingKey<bool>& key) const { return get(key, key.fallback); }
    bool get(const SettingKey<bool>& key, bool fallback) const;
    long long get(const SettingKey<long long>& key) const { return get(key, key.fallback); }
    long long get(const SettingKey<long long>& key, long long fallback) const;
    double get(const SettingKey<double>& key) const { return get(key, key.fallback); }
    double get(const SettingKey<double>& key, double fallback) const;
    std::string get(const SettingKey<std::string>& key) const { return get(key, key.fallback); }
    std::string get(const SettingKey<std::string>& key, std::string_view fallback) const;
    /// A list's text items (other items skipped); `fallback` when the key is absent or not a list.
    TextList get(const SettingKey<TextList>& key, const TextList& fallback = {}) const;

    /// Tests only: drop the process-wide store so the next `get_instance` re-reads `APPDATA`.
    static void reset_for_tests();

private:
    SettingsManager();

    mutable std::mutex mutex_;
    Json data_;
};

/// Writes a JSON value as this program writes its files: four-space indentation, ASCII only.
std::string settings_json_text(const nlohmann::ordered_json& value);

} // namespace orvane
