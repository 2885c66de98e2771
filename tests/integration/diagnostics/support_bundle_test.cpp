// Support bundles built by the logger and opened with an independent zip reader (Python's zipfile).

#include "core/diagnostics/support_bundle.h"
#include "core/logger.h"
#include "core/settings_manager.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <fstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;

/// Every entry of an archive as Python's zipfile reads it: name, compression method and text.
struct ZipEntry {
    std::string name;
    int compress_type = -1;
    std::string text;
};

// The defaults describe a failed read: not intact and no entries, so comparisons against such a
// listing fail instead of passing by accident.
struct ZipListing {
    bool intact = false; // zipfile's testzip found no bad CRC or header
    std::vector<ZipEntry> entries;
};

// The script prints one JSON object, which is parsed back here. `infolist` keeps the order of the
// archive's directory, so callers can check the order of entries. Each entry is decoded as UTF-8;
// other bytes make the script fail, which the exit code check reports.
ZipListing read_with_python(const fs::path& archive)
{
    static const char* script = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    entries = [{"name": i.filename, "compress_type": i.compress_type,
                "text": z.read(i.filename).decode("utf-8")} for i in z.infolist()]
print(json.dumps({"intact": bad is None, "entries": entries}))
)";
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(script), QString::fromStdString(archive.string())});
    EXPECT_TRUE(python.waitForFinished(30000)) << "python3 (from scripts/setup.sh) did not run";
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // Parsing without exceptions turns missing or broken output into a discarded value, which the
    // object check below catches.
    const auto parsed = nlohmann::json::parse(python.readAllStandardOutput().toStdString(), nullptr, false);
    ZipListing listing;
    if (!parsed.is_object()) {
        return listing;
    }
    listing.intact = parsed["intact"].get<bool>();
    for (const auto& entry : parsed["entries"]) {
        listing.entries.push_back(
            {entry["name"].get<std::string>(), entry["compress_type"].get<int>(), entry["text"].get<std::string>()});
    }
    return listing;
}

// Keeps the archive's order and any repeated names, so a comparison also notices an entry that was
// written twice.
std::vector<std::string> entry_names(const ZipListing& listing)
{
    std::vector<std::string> names;
    for (const auto& entry : listing.entries) {
        names.push_back(entry.name);
    }
    return names;
}

// The result points into `listing` and is valid only while that listing lives; it is null when no
// entry has the name.
const ZipEntry* find_entry(const ZipListing& listing, const std::string& name)
{
    for (const auto& entry : listing.entries) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Needs the ordered JSON type, which keeps keys as they stand in the text. The plain
// `nlohmann::json` sorts them and would hide a change of order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

// A folder that does not exist gives an empty list through the error code, just like an empty one.
// Directory order is unspecified, so the callers compare at most one name or only the number of
// files.
std::vector<std::string> files_in(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        names.push_back(item.path().filename().string());
    }
    return names;
}

// Replaces the file with records numbered from 1, dropping anything logged there before. Without
// `final_break` the last record has no newline: a count of 3 then gives three records but two
// newlines.
void write_lines(const fs::path& path, int count, bool final_break = true)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int i = 1; i <= count; ++i) {
        out << "2026-01-01 10:00:00 | DEBUG    | logger:1 | line " << i;
        if (i < count || final_break) {
            out << '\n';
        }
    }
}

// Each test has a profile of its own, so logs and bundles from one test do not turn up in
// another's folder listings.
class SupportBundleTest : public ::testing::Test {
protected:
    fs::path logs() const { return profile.settings_dir() / "logs"; }
    fs::path bundles() const { return profile.settings_dir() / "support_bundles"; }

    test::IsolatedProfile profile;
};

TEST_F(SupportBundleTest, StandardBundleHoldsLogsManifestAndSystemFactsInOrder)
{
    auto& log = logger();
    log.error(QStringLiteral("Fetch failed for https://www.shop.test/cart?id=1"));
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // bundle reads it.
    std::ofstream(logs() / "crashes.log") << "Fatal: segmentation fault in renderer\n";
    // Read before bundling, so the comparison below shows that the log is copied unchanged. The
    // redacted address is looked for in this text too, which proves that the path was removed when
    // the line was logged and not while bundling.
    const std::string errors_before = test::read_text(logs() / "errors.log");

    const auto archive = log.generate_support_bundle();
    ASSERT_TRUE(archive);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^support_bundle_\d{8}_\d{6}\.zip$)"))
                    .match(QString::fromStdString(archive->filename().string()))
                    .hasMatch());
    EXPECT_EQ(archive->parent_path(), bundles());
    // The temporary manifest and system files are gone; only the archive stays.
    EXPECT_EQ(files_in(bundles()), std::vector<std::string>{archive->filename().string()});

    const auto listing = read_with_python(*archive);
    EXPECT_TRUE(listing.intact);
    EXPECT_EQ(entry_names(listing),
              (std::vector<std::string>{"errors.log", "PRIVACY_MANIFEST.json", "system_info.json", "crashes.log"}));
    for (const auto& entry : listing.entries) {
        EXPECT_EQ(entry.compress_type, 8) << entry.name << " is deflate-compressed";
    }
    EXPECT_EQ(find_entry(listing, "errors.log")->text, errors_before);
    EXPECT_NE(errors_before.find("https://www.shop.test/[PATH_REDACTED]"), std::string::npos);
    EXPECT_EQ(find_entry(listing, "crashes.log")->text, "Fatal: segmentation fault in renderer\n");

    const std::string manifest_text = find_entry(listing, "PRIVACY_MANIFEST.json")->text;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(manifest_text.rfind("{\n  \"bundle_created\": \"", 0), 0u) << "indented by two";
    const auto manifest = nlohmann::ordered_json::parse(manifest_text);
    EXPECT_EQ(keys_of(manifest),
              (std::vector<std::string>{"bundle_created", "privacy_mode", "includes_pii", "data_included",
                                        "retention_policy", "user_consent_obtained", "anonymization_method"}));
    EXPECT_EQ(manifest["privacy_mode"], "standard");
    EXPECT_EQ(manifest["includes_pii"], false);
    EXPECT_EQ(manifest["user_consent_obtained"], false);
    // The compact dump checks names, values and order at once.
    EXPECT_EQ(manifest["data_included"].dump(),
              R"({"error_logs":true,"crash_reports":true,"system_hardware_info":true,"urls_or_domains":false,)"
              R"("page_content":false,"user_emails":false,"api_keys":false,"authentication_tokens":false})");
    EXPECT_EQ(manifest["retention_policy"],
              "Bundles are stored locally and not automatically uploaded. User must manually share with support.");
    EXPECT_EQ(manifest["anonymization_method"],
              "All PII is redacted using regex patterns. URLs are stripped to domain only in standard mode.");

    const std::string system_text = find_entry(listing, "system_info.json")->text;
    const auto system = nlohmann::ordered_json::parse(system_text);
    EXPECT_EQ(keys_of(system), (std::vector<std::string>{"os_type", "os_version", "runtime_version", "machine_type",
                                                         "memory_gb", "disk_free_gb", "privacy_mode", "app_version"}));
    EXPECT_EQ(system["os_type"], "Linux");
    EXPECT_GT(system["memory_gb"].get<double>(), 0.1);
    EXPECT_TRUE(system["disk_free_gb"].is_number());
    EXPECT_EQ(system["app_version"], "0.9.0");
    // Nothing names the machine, the user or an address.
    for (const QString& identity : {QHostInfo::localHostName(), qEnvironmentVariable("USER"), QDir::homePath()}) {
        // Very short names and root are left out because they can occur in ordinary text: a user
        // called "me" would be found in "memory_gb". An unset variable gives an empty string,
        // which would be found in any text, and is skipped by the same length check.
        if (identity.size() > 2 && identity != QLatin1String("/root") && identity != QLatin1String("root")) {
            EXPECT_EQ(system_text.find(identity.toStdString()), std::string::npos) << identity.toStdString();
            EXPECT_EQ(manifest_text.find(identity.toStdString()), std::string::npos) << identity.toStdString();
        }
    }
    // Looks for four dotted groups of digits, so a version of three groups such as 0.9.0 does not
    // count as an address.
    EXPECT_FALSE(QRegularExpression(QStringLiteral(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)"))
                     .match(QString::fromStdString(system_text))
                     .hasMatch());
}

TEST_F(SupportBundleTest, FreshInstallationHoldsOnlyManifestAndSystemInfo)
{
    // The logger is brought up first so that a log file it may create at the start is gone again
    // before bundling. The error code lets the removal pass when there is none.
    logger();
    std::error_code ec;
    fs::remove(logs() / "errors.log", ec);
    const auto archive = logger().generate_support_bundle();
    ASSERT_TRUE(archive);
    EXPECT_EQ(entry_names(read_with_python(*archive)),
              (std::vector<std::string>{"PRIVACY_MANIFEST.json", "system_info.json"}));

    // A second bundle in the same second takes the same name and replaces the first whole.
    const auto again = logger().generate_support_bundle();
    ASSERT_TRUE(again);
    // When the clock has moved on to the next second the names differ and there is no replacement
    // to check.
    if (*again == *archive) {
        EXPECT_EQ(files_in(bundles()).size(), 1u);
        EXPECT_TRUE(read_with_python(*again).intact);
    }
}

TEST_F(SupportBundleTest, DetailedBundleInDebugModeCarriesTheDebugLogTail)
{
    // `first_kept` is the number of the first record among the last 500, or 1 when there are
    // fewer: 1200 - 500 + 1 = 701, and 501 - 500 + 1 = 2.
    struct Case {
        int lines;
        bool final_break;
        int first_kept;
    };
    for (const Case c : {Case{1200, true, 701}, Case{300, true, 1}, Case{501, false, 2}}) {
        SCOPED_TRACE(c.lines);
        // The mode is set before the file is written, because `write_lines` truncates it and so
        // removes anything logged up to then.
        logger().set_privacy_mode(PrivacyMode::Debug);
        write_lines(logs() / "debug.log", c.lines, c.final_break);
        const auto archive = logger().generate_support_bundle(true);
        ASSERT_TRUE(archive);
        const auto listing = read_with_python(*archive);
        EXPECT_EQ(entry_names(listing),
                  (std::vector<std::string>{"PRIVACY_MANIFEST.json", "debug.log", "system_info.json"}));
        const std::string tail = find_entry(listing, "debug.log")->text;
        const int kept = c.lines - c.first_kept + 1;
        // The three cases keep 500, 300 and 500 records. The last has an unterminated final
        // record, so 501 - 2 + 1 = 500 records hold only 499 newlines.
        EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), c.final_break ? kept : kept - 1);
        EXPECT_EQ(
            tail.rfind("2026-01-01 10:00:00 | DEBUG    | logger:1 | line " + std::to_string(c.first_kept) + "\n", 0),
            0u);
        const auto manifest = nlohmann::json::parse(find_entry(listing, "PRIVACY_MANIFEST.json")->text);
        EXPECT_EQ(manifest["includes_pii"], true);
        EXPECT_EQ(manifest["data_included"]["urls_or_domains"], true);
        // The tail's temporary file must be removed after it has been packed under the name
        // debug.log.
        EXPECT_FALSE(fs::exists(bundles() / "debug_last_500.log"));
        // Rounds within one second share an archive name, so each starts without the previous
        // round's file.
        fs::remove(*archive);
    }
    // A plain bundle in debug mode leaves the debug log out and names no URLs.
    const auto plain = logger().generate_support_bundle(false);
    ASSERT_TRUE(plain);
    const auto listing = read_with_python(*plain);
    EXPECT_EQ(find_entry(listing, "debug.log"), nullptr);
    EXPECT_EQ(
        nlohmann::json::parse(find_entry(listing, "PRIVACY_MANIFEST.json")->text)["data_included"]["urls_or_domains"],
        false);
}

TEST_F(SupportBundleTest, DetailsOutsideDebugModeAreRefusedWithoutTrace)
{
    for (const PrivacyMode mode : {PrivacyMode::Standard, PrivacyMode::Strict}) {
        SCOPED_TRACE(privacy_mode_name(mode).toStdString());
        logger().set_privacy_mode(mode);
        // Read after the mode change, so that only the refused call could make the later
        // comparison fail. The refusal must add no line to the error log.
        const std::string errors_before = test::read_text(logs() / "errors.log");
        EXPECT_FALSE(logger().generate_support_bundle(true));
        EXPECT_TRUE(files_in(bundles()).empty());
        EXPECT_EQ(test::read_text(logs() / "errors.log"), errors_before);
    }
}

TEST_F(SupportBundleTest, UnwritableSupportFolderGivesNullAndAnError)
{
    logger();
    // A file where the folder should be: no one, not even root, can create the folder.
    std::ofstream(bundles()) << "in the way";
    EXPECT_FALSE(logger().generate_support_bundle());
    EXPECT_NE(test::read_text(logs() / "errors.log").find("ERROR | Failed to create support bundle: "),
              std::string::npos);
    // The failure must leave the obstructing file alone: it is neither deleted nor overwritten to
    // make room for the folder.
    EXPECT_EQ(test::read_text(bundles()), "in the way");
}

TEST_F(SupportBundleTest, HundredMegabyteDebugLogIsReadFromItsEndOnly)
{
    logger().set_privacy_mode(PrivacyMode::Debug);
    const fs::path debug_log = logs() / "debug.log";
    {
        std::ofstream out(debug_log, std::ios::binary | std::ios::trunc);
        // 100 MB of old records (sparse, so the test stays light on disk), then the recent ones.
        out.seekp(100 * 1024 * 1024);
        out << "\n";
        for (int i = 1; i <= 600; ++i) {
            out << "recent record " << i << '\n';
        }
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto archive = logger().generate_support_bundle(true);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(archive);
    // Linux gives `ru_maxrss` in KiB, so 32 * 1024 is 32 MiB. The value is a peak that never
    // falls, so loading the whole log even briefly would show up. The Python reader is a child
    // process and is not included.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "peak memory grew by more than 32 MiB";
    // The temporary listing lives until the end of this statement, long enough for the text to be
    // copied out of it.
    const std::string tail = find_entry(read_with_python(*archive), "debug.log")->text;
    // Of 600 records the last 500 begin at 600 - 500 + 1 = 101.
    EXPECT_EQ(tail.rfind("recent record 101\n", 0), 0u);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 500);
}

TEST(CopyLastLines, EdgeCases)
{
    QTemporaryDir dir;
    const fs::path source = fs::path(dir.path().toStdString()) / "in.log";
    const fs::path target = fs::path(dir.path().toStdString()) / "out.log";
    struct Case {
        std::string content;
        std::size_t count;
        std::string expected;
    };
    const std::string long_line(200000, 'x'); // longer than one read chunk
    // A final newline ends the last line and does not begin an empty one, so "a\nb\nc\n" and
    // "a\nb\nc" both keep b and c for a count of 2. Three bare newlines are three empty lines. A
    // count equal to or above the number of lines copies the whole file.
    const Case cases[] = {
        {"", 500, ""},
        {"a\nb\nc\n", 2, "b\nc\n"},
        {"a\nb\nc", 2, "b\nc"},
        {"a\nb\nc\n", 3, "a\nb\nc\n"},
        {"a\nb\nc\n", 10, "a\nb\nc\n"},
        {"\n\n\n", 2, "\n\n"},
        {"a\n" + long_line + "\nz\n", 2, long_line + "\nz\n"},
    };
    for (const auto& c : cases) {
        std::ofstream(source, std::ios::binary | std::ios::trunc) << c.content;
        // The same target serves every round, so each copy must replace the former content; text
        // left from the longer "a\nb\nc\n" would spoil the two newlines expected next.
        ASSERT_TRUE(copy_last_lines(source, target, c.count));
        EXPECT_EQ(test::read_text(target), c.expected) << c.content.substr(0, 20);
    }
    // A source that cannot be opened is reported by the return value and not by an exception.
    EXPECT_FALSE(copy_last_lines(source.parent_path() / "missing.log", target, 5));
}

} // namespace
} // namespace orvane
