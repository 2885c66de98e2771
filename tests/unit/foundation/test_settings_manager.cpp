/*
 * Tests the settings store against real files in a temporary profile. SettingsManager is a
 * singleton that loads settings.json when it is created, so a test writes the file before its
 * first get_instance() call, or calls reset_for_tests() to force another load. Loaded members
 * replace the defaults as a whole, reads fall back per key, and save() merges the changes into
 * memory before writing everything to disk. Further tests cover byte-exact round trips, the choice
 * of folder, a folder that cannot be created, and reads during saves.
 */
#include "core/settings_manager.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <limits>
#include <set>
#include <thread>

namespace orvane {
namespace {

using Json = SettingsManager::Json;

// Creates the missing parent folders first. Binary mode stops newline translation, which would
// spoil the tests that compare bytes, and the temporary stream is closed when the statement ends,
// so the file is complete on return.
void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SettingsManager, MissingFileGivesDefaultsAndFirstSaveWritesThemAll)
{
    test::IsolatedProfile profile;
    auto& settings = SettingsManager::get_instance();
    EXPECT_EQ(settings.settings_dir, profile.settings_dir());
    EXPECT_FALSE(std::filesystem::exists(settings.settings_path));
    EXPECT_EQ(settings.data(), settings.get_defaults());
    // The fallback of 0 must not show, because without a file the default map supplies the value.
    EXPECT_EQ(settings.get(setting::REQUEST_TIMEOUT, 0), 15000);

    settings.save({{"last_update_check", 1765782352.5}});
    const Json written = Json::parse(test::read_text(settings.settings_path));
    // One more than the defaults: the first save writes the whole map plus the new key, which is
    // appended at the end.
    ASSERT_EQ(written.size(), settings.get_defaults().size() + 1);
    EXPECT_EQ(written.begin().key(), "user_agent");
    EXPECT_EQ(std::prev(written.end()).key(), "last_update_check");
    EXPECT_DOUBLE_EQ(written["last_update_check"].get<double>(), 1765782352.5);
}

TEST(SettingsManager, UnusableFilesFallBackToDefaultsAndAreReplacedOnSave)
{
    // A corrupt file and a valid JSON file whose top level is not an object are treated alike.
    for (const std::string content : {"{not json", "[1, 2, 3]", "\"text\"", "", "\xff\xfe{}"}) {
        // Built anew for each content, so no round sees the file or the settings of the one
        // before.
        test::IsolatedProfile profile;
        write_file(profile.settings_dir() / "settings.json", content);
        auto& settings = SettingsManager::get_instance();
        EXPECT_EQ(settings.data(), settings.get_defaults()) << content;
        EXPECT_EQ(test::read_text(settings.settings_path), content) << "left on disk until the next save";

        settings.save({{"follow_robots", false}});
        const Json written = Json::parse(test::read_text(settings.settings_path));
        EXPECT_EQ(written["follow_robots"], false);
        // Was never in the saved change, so its presence shows that the save started from the
        // defaults.
        EXPECT_EQ(written["max_concurrent_pages"], 1);
    }
}

// Numbers edited into the file by hand that no long long holds give the reader's fallback.
TEST(SettingsManager, IntegersBeyondRangeGiveTheFallback)
{
    test::IsolatedProfile profile;
    write_file(profile.settings_dir() / "settings.json",
               R"({"huge": 18446744073709551615, "float_huge": 1e300, "float_small": -1e19, "fraction": 2.9,)"
               R"( "negative": -5, "text": "5", "min": -9223372036854775808})");
    const auto& settings = SettingsManager::get_instance();
    // Builds a typed key on the spot, so names that are not in the program's key table can be read
    // as integers.
    const auto number = [&settings](std::string_view name) {
        return settings.get(SettingKey<long long>{name, SettingStore::SettingsFile, nullptr, 7});
    };
    EXPECT_EQ(number("huge"), 7);
    EXPECT_EQ(number("float_huge"), 7);
    EXPECT_EQ(number("float_small"), 7);
    EXPECT_EQ(number("fraction"), 2);
    EXPECT_EQ(number("negative"), -5);
    EXPECT_EQ(number("text"), 7);
    EXPECT_EQ(number("min"), std::numeric_limits<long long>::min());
}

// A file written by the released program, read through the typed keys and written back through them,
// comes out byte for byte: names, kinds (integers stay integers, the update time keeps its fraction),
// member order, indentation and the escapes of non-ASCII text.
TEST(SettingsManager, AFileOfTheReleasedProgramRoundTripsThroughTheTypedKeys)
{
    test::IsolatedProfile profile;
    const std::string original = test::read_text(test::fixture_path("settings/settings_written_by_0.9.0.json"));
    write_file(profile.settings_dir() / "settings.json", original);
    auto& settings = SettingsManager::get_instance();

    SettingsChanges changes;
    for (const SettingInfo& key : setting::ALL) {
        // Passes over keys kept in another store and keys that this file does not contain. Writing
        // the latter would add members and break the byte comparison.
        if (key.store != SettingStore::SettingsFile || settings.get(key.name).is_null()) {
            continue;
        }
        // The table stores the kind as a run-time value while the typed keys need a compile-time
        // type, hence one branch per kind. A member whose JSON type did not match its kind would
        // come back as the fallback and show up in the final comparison.
        switch (key.kind) {
        case SettingKind::Boolean:
            changes.set(SettingKey<bool>{key.name, key.store, nullptr, false},
                        settings.get(SettingKey<bool>{key.name, key.store, nullptr, false}));
            break;
        case SettingKind::Integer:
            changes.set(SettingKey<long long>{key.name, key.store, nullptr, 0},
                        settings.get(SettingKey<long long>{key.name, key.store, nullptr, 0}));
            break;
        case SettingKind::Number:
            changes.set(SettingKey<double>{key.name, key.store, nullptr, 0},
                        settings.get(SettingKey<double>{key.name, key.store, nullptr, 0}));
            break;
        case SettingKind::Text:
            changes.set(SettingKey<std::string>{key.name, key.store, nullptr, ""},
                        settings.get(SettingKey<std::string>{key.name, key.store, nullptr, ""}));
            break;
        case SettingKind::TextList:
            changes.set(SettingKey<TextList>{key.name, key.store, nullptr},
                        settings.get(SettingKey<TextList>{key.name, key.store, nullptr}));
            break;
        }
    }
    // Needed beside the byte comparison: save() keeps members it was not given, so a member
    // without a typed key would still be written back and go unnoticed there.
    ASSERT_EQ(changes.json().size(), Json::parse(original).size()) << "every member of the file has a typed key";
    settings.save(changes);
    EXPECT_EQ(test::read_text(settings.settings_path), original);
}

TEST(SettingsManager, TheKeyTableNamesEachKeyOnceAndTheDefaultMapInOrder)
{
    std::set<std::string_view> names;
    for (const SettingInfo& key : setting::ALL) {
        // insert() reports false for a name already in the set, which is how a key listed twice is
        // found.
        EXPECT_TRUE(names.insert(key.name).second) << key.name;
    }
    test::IsolatedProfile profile;
    const Json defaults = SettingsManager::get_instance().get_defaults();
    std::vector<std::string> order;
    for (const auto& [name, value] : defaults.items()) {
        order.push_back(name);
    }
    // Compared as a list because the order matters: it is the order in which a first save writes
    // the members.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "user_agent", "user_agent_options", "block_assets", "ignore_extensions", "ignore_protocols",
                         "infra_patterns", "noise_patterns", "default_export_dir", "auto_open_report",
                         "include_timestamp", "browsers_installed", "follow_robots", "max_concurrent_pages",
                         "request_timeout", "headless_mode", "show_browser_window", "basic_telemetry_enabled"}));
    EXPECT_EQ(defaults["request_timeout"], 15000);
    EXPECT_EQ(defaults["block_assets"], Json({"image", "font", "stylesheet"}));
}

// Keys missing from the file stay missing in memory. Here two members are loaded, so
// request_timeout has no stored value and each reader gets its own fallback: the one passed in, or
// the one the key carries.
TEST(SettingsManager, LoadedFileIsNotMergedWithDefaults)
{
    test::IsolatedProfile profile;
    write_file(profile.settings_dir() / "settings.json", R"({"follow_robots": false, "block_assets": ["image"]})");
    auto& settings = SettingsManager::get_instance();
    EXPECT_EQ(settings.data().size(), 2u);
    // Readers apply their own fallbacks: page capture falls back to 30 s, the dialog to 15 s.
    EXPECT_EQ(settings.get(setting::REQUEST_TIMEOUT, setting::REQUEST_TIMEOUT_CRAWL_FALLBACK), 30000);
    EXPECT_EQ(settings.get(setting::REQUEST_TIMEOUT), 15000);

    // Lists are replaced, not joined: "image" disappears. A changed member keeps its place in the
    // file, and a new one goes last.
    settings.save({{"block_assets", {"font", "media"}}, {"new_key", "value"}});
    EXPECT_EQ(settings.get("block_assets"), Json({"font", "media"}));
    const Json written = Json::parse(test::read_text(settings.settings_path));
    EXPECT_EQ(written.dump(), R"({"follow_robots":false,"block_assets":["font","media"],"new_key":"value"})");
}

TEST(SettingsManager, FileIsIndentedAsciiAndRoundTripsNonAscii)
{
    test::IsolatedProfile profile;
    const std::string folder = "C:/Users/Jos\xc3\xa9/Documents/\xe5\xae\xa1\xe8\xae\xa1 \xf0\x9f\x93\x81";
    SettingsManager::get_instance().save({{"default_export_dir", folder}});
    const std::string text = test::read_text(SettingsManager::get_instance().settings_path);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; }));
    EXPECT_NE(text.find("Jos\\u00e9"), std::string::npos);
    EXPECT_NE(text.find("\\ud83d\\udcc1"), std::string::npos);
    EXPECT_NE(text.find("\n    \"user_agent\": "), std::string::npos);

    // Forces the next call to read the file. Otherwise the value would come from memory and the
    // escapes would never be decoded.
    SettingsManager::reset_for_tests();
    EXPECT_EQ(SettingsManager::get_instance().get(setting::DEFAULT_EXPORT_DIR), folder);
}

TEST(SettingsManager, AFileHoldingHalfASurrogatePairKeepsItsSettings)
{
    // A folder name cut inside an emoji by some other tool: one broken character, not a lost file.
    test::IsolatedProfile profile;
    write_file(profile.settings_dir() / "settings.json",
               R"({"follow_robots": false, "default_export_dir": "C:/Exports/\ud83d", "max_concurrent_pages": 4})");
    auto& settings = SettingsManager::get_instance();
    EXPECT_EQ(settings.get(setting::FOLLOW_ROBOTS), false);
    // The default is 1, so reading 4 shows that the file was used and not dropped in favour of the
    // defaults.
    EXPECT_EQ(settings.get(setting::MAX_CONCURRENT_PAGES), 4);
    EXPECT_EQ(settings.get(setting::DEFAULT_EXPORT_DIR), "C:/Exports/\xEF\xBF\xBD");
}

TEST(SettingsManager, AppdataUnsetUsesTheUsersConfigurationFolderNotTheWorkingDirectory)
{
    QTemporaryDir work;
    QTemporaryDir config;
    const auto old_cwd = std::filesystem::current_path();
    // The working directory becomes an empty temporary folder, so a stray settings file would be
    // noticed there.
    std::filesystem::current_path(work.path().toStdString());
    {
        test::ScopedEnv appdata("APPDATA", nullptr);
        test::ScopedEnv xdg_config("XDG_CONFIG_HOME", config.path().toStdString());
        // The instance must be created after both variables are set, because its folder is derived
        // from them.
        SettingsManager::reset_for_tests();
        auto& settings = SettingsManager::get_instance();
        EXPECT_EQ(settings.settings_dir, std::filesystem::path(config.path().toStdString()) / "OrvaneCrawler");
        EXPECT_TRUE(settings.ensure_access());
        settings.save({{"max_pages", 7}});
        EXPECT_TRUE(std::filesystem::is_regular_file(settings.settings_dir / "settings.json"));
        EXPECT_TRUE(QDir(work.path()).isEmpty()) << "nothing lands in the working directory";
    }
    // The working directory belongs to the whole process, and the temporary folder is deleted when
    // the test returns, so it has to be restored first.
    std::filesystem::current_path(old_cwd);
    // Drops the instance whose folder is about to be removed with the temporary directory.
    SettingsManager::reset_for_tests();
}

TEST(SettingsManager, EnsureAccessReportsAnUnwritableFolder)
{
    test::IsolatedProfile profile;
    // A plain file where the settings folder's parent should be makes the folder impossible to create.
    write_file(profile.root() / "blocked", "x");
    test::ScopedEnv appdata("APPDATA", (profile.root() / "blocked").string());
    SettingsManager::reset_for_tests();
    // Capturing has to start before ensure_access(), which prints its complaint to standard
    // output.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SettingsManager::get_instance().ensure_access());
    const std::string printed = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests for a prefix, since the rest of the message is not fixed here.
    EXPECT_EQ(printed.rfind("CRITICAL: Permission Denied for ", 0), 0u) << printed;
    EXPECT_THROW(SettingsManager::get_instance().save({{"a", 1}}), std::runtime_error);
    // A failed save does not roll back: the value can be read in memory although nothing reached
    // the disk.
    EXPECT_EQ(SettingsManager::get_instance().get("a"), 1) << "the merge happens before the write";
    SettingsManager::reset_for_tests();
}

// Saves alternate between a list of three entries and a list of one while another thread keeps
// reading. The default list also has three entries, so a read before the first save passes too,
// and any other size would mean a half-written value was seen.
TEST(SettingsManager, ConcurrentReadsDuringSavesSeeWholeValues)
{
    test::IsolatedProfile profile;
    auto& settings = SettingsManager::get_instance();
    std::atomic<bool> done = false;
    std::thread reader([&] {
        while (!done) {
            const Json value = settings.get("block_assets", Json::array());
            ASSERT_TRUE(value.is_array());
            ASSERT_TRUE(value.size() == 3 || value.size() == 1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        settings.save({{"block_assets", i % 2 ? Json({"image"}) : Json({"image", "font", "media"})}});
    }
    // The flag ends the reader's loop. The join must follow before the test returns, because the
    // thread uses local variables by reference.
    done = true;
    reader.join();
}

} // namespace
} // namespace orvane
