/*
 * Exercises the logger through what leaves it: Qt signals for the console and audit entries, and
 * the files errors.log and debug.log in the profile's logs folder. The privacy mode decides both
 * which file a record reaches and how much of it is redacted, so most tests set a mode, log a few
 * records and then read the files back. The fixture supplies an isolated profile, and the tests
 * about stored choices call reset_for_tests() so that the next logger() call loads them again. The
 * last test writes from several threads while the mode changes.
 */
#include "core/logger.h"

#include "core/settings_manager.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

// Splits a file at newlines. A final line without a newline still counts, and an empty file gives
// an empty list.
std::vector<std::string> lines_of(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(test::read_text(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Counts matching lines, not occurrences, so a needle found twice in one line counts once. A
// needle that contains a newline can never match.
std::size_t count_containing(const std::filesystem::path& path, const std::string& needle)
{
    const auto lines = lines_of(path);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

// GoogleTest builds a new fixture object for each test, so each gets its own profile and the exact
// line counts below do not depend on what other tests logged.
class LoggerTest : public ::testing::Test {
protected:
    test::IsolatedProfile profile;
    std::filesystem::path logs() const { return profile.settings_dir() / "logs"; }
};

TEST_F(LoggerTest, ConsoleLineAndLevelRouting)
{
    auto& log = logger();
    // A spy records signals from its construction onwards, so it has to exist before the first log
    // call.
    QSignalSpy console(&log, &OrvaneLogger::log_signal);
    log.log(QStringLiteral("careful"), LogLevel::Warning, QStringLiteral("Crawler"));
    log.log("broken https://x.example/a?b=1", LogLevel::Error, "Crawler");

    ASSERT_EQ(console.count(), 2);
    const QString first = console.at(0).at(0).toString();
    EXPECT_TRUE(first.endsWith(QStringLiteral("] [WARNING] careful"))) << first.toStdString();
    // The clock time differs on each run, so its width is checked by total length: 10 characters
    // of time, 9 of level, 7 of text and two spaces make 28.
    EXPECT_EQ(first.size(), QStringLiteral("[00:00:00] [WARNING] careful").size());
    EXPECT_TRUE(console.at(1).at(0).toString().contains(QStringLiteral("https://x.example/a?b=1")))
        << "console unfiltered";

    const auto errors = lines_of(logs() / "errors.log");
    ASSERT_EQ(errors.size(), 1u) << "outside debug mode only ERROR reaches a file";
    // The first 19 characters change with the time of writing and are cut off, so the rest can be
    // compared exactly. The path and query are gone here although the console line above kept
    // them.
    EXPECT_EQ(errors[0].substr(19), " | ERROR | [Crawler] broken https://x.example/[PATH_REDACTED]");
    EXPECT_FALSE(std::filesystem::exists(logs() / "debug.log"));
#ifndef _WIN32
    // The mask drops special bits such as set-group-ID, leaving the nine permission bits: the
    // owner has full access, group and others none.
    EXPECT_EQ(std::filesystem::status(logs()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
#endif
}

// Follows records through Debug, Standard and Strict in turn. "first" is kept unredacted in
// debug.log, "second" goes to errors.log alone, "third" is a debug record outside debug mode and
// must be missing from debug.log, and "fourth" loses its whole URL and its IP address.
TEST_F(LoggerTest, DebugModeWritesDebugLogUntilTheModeChanges)
{
    auto& log = logger();
    QSignalSpy changed(&log, &OrvaneLogger::privacy_state_changed);
    EXPECT_EQ(log.privacy_mode(), PrivacyMode::Standard);

    log.set_privacy_mode(PrivacyMode::Debug);
    log.log("first https://a.example/path 192.168.0.1", LogLevel::Debug);
    log.log("an error", LogLevel::Error);
    log.set_privacy_mode(PrivacyMode::Standard);
    log.log("second", LogLevel::Error);
    log.log("third", LogLevel::Debug);
    log.set_privacy_mode(PrivacyMode::Strict);
    log.log("fourth https://a.example/path 192.168.0.1", LogLevel::Error);

    ASSERT_EQ(changed.count(), 3);
    const auto debug = lines_of(logs() / "debug.log");
    // Fatal because the second line is read by index below.
    ASSERT_GE(debug.size(), 2u);
    EXPECT_EQ(count_containing(logs() / "debug.log", "first https://a.example/path 192.168.0.1"), 1u);
    EXPECT_EQ(count_containing(logs() / "debug.log", "second"), 0u);
    EXPECT_EQ(count_containing(logs() / "debug.log", "third"), 0u);
    const std::string sample = debug[1];
    // The level is padded to eight characters in debug.log, while errors.log writes " | ERROR | "
    // without padding.
    EXPECT_NE(sample.find(" | DEBUG    | logger:"), std::string::npos) << sample;

    EXPECT_EQ(count_containing(logs() / "errors.log", "an error"), 1u);
    EXPECT_EQ(count_containing(logs() / "errors.log", "second"), 1u);
    EXPECT_EQ(count_containing(logs() / "errors.log", "fourth [URL_REDACTED] [IP_REDACTED]"), 1u);
}

TEST_F(LoggerTest, ErrorsLogRotatesWithThreeBackups)
{
    auto& log = logger();
    // With 102,400 bytes of payload, a file below 5 MiB holds at most 51 records. Four files
    // therefore keep at most 204 of the 250 written, and the oldest must be dropped.
    const std::string payload(100 * 1024, 'x');
    for (int i = 0; i < 5 * 10 * 5; ++i) { // about 25 MiB: five files' worth
        log.log(QStringLiteral("r%1 ").arg(i) + QString::fromStdString(payload), LogLevel::Error);
    }
    for (const char* name : {"errors.log", "errors.log.1", "errors.log.2", "errors.log.3"}) {
        ASSERT_TRUE(std::filesystem::exists(logs() / name)) << name;
        EXPECT_LT(std::filesystem::file_size(logs() / name), 5u * 1024 * 1024) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(logs() / "errors.log.4"));
    // The trailing space ends the number, and the payload of x characters cannot match the needle.
    EXPECT_EQ(count_containing(logs() / "errors.log", "r249 "), 1u) << "newest record in the current file";
    const auto newest_backup = lines_of(logs() / "errors.log.1");
    const auto current = lines_of(logs() / "errors.log");
    ASSERT_FALSE(newest_backup.empty());
    EXPECT_EQ(current.size() + newest_backup.size() > 50, true);
}

// Details are cleaned in two ways: some keys have their whole value replaced, and other texts have
// just the matching parts replaced. Nested objects are treated the same way, so "note" one level
// down is cleaned too. The marks are shorter than those in the log files, [EMAIL] rather than
// [EMAIL_REDACTED].
TEST_F(LoggerTest, AuditSanitisesDetails)
{
    auto& log = logger();
    QSignalSpy audits(&log, &OrvaneLogger::audit_signal);
    log.audit(QStringLiteral("login_failed"),
              {{"email", "jane@example.com"},
               {"reason", "no user jane@example.com, call 555-123-4567"},
               {"script_count", 12},
               {"nested", {{"display_name", "Jane"}, {"note", "x@y.io"}, {"list", {"a@b.io"}}}},
               {"pages", 3}});
    log.audit(QStringLiteral("logout"));

    ASSERT_EQ(audits.count(), 2);
    const Json entry = audits.at(0).at(0).value<Json>();
    EXPECT_EQ(entry["action"], "login_failed");
    EXPECT_EQ(entry["privacy_mode"], "standard");
    const Json& details = entry["details"];
    EXPECT_EQ(details["email"], "[REDACTED]");
    EXPECT_EQ(details["reason"], "no user [EMAIL], call [PHONE]");
    // Replacement by key ignores the value's type, so the number 12 turns into a string, while
    // "pages" stays a number.
    EXPECT_EQ(details["script_count"], "[REDACTED]");
    EXPECT_EQ(details["nested"]["display_name"], "[REDACTED]");
    EXPECT_EQ(details["nested"]["note"], "[EMAIL]");
    EXPECT_EQ(details["nested"]["list"], Json({"a@b.io"})) << "lists are not searched";
    EXPECT_EQ(details["pages"], 3);

    const Json bare = audits.at(1).at(0).value<Json>();
    // Without details the member is left out of the signal's entry, although the debug.log line
    // for such an entry shows {}.
    EXPECT_FALSE(bare.contains("details"));
    EXPECT_EQ(std::vector<std::string>({"action", "timestamp", "privacy_mode"}),
              std::vector<std::string>(
                  {bare.begin().key(), std::next(bare.begin()).key(), std::next(bare.begin(), 2).key()}));
}

TEST_F(LoggerTest, AuditAndTelemetryRecordsInDebugMode)
{
    auto& log = logger();
    log.set_privacy_mode(PrivacyMode::Debug);
    log.audit(QStringLiteral("logout"));
    log.audit(QStringLiteral("saved"), {{"count", 2}, {"site", "caf\xc3\xa9"}});
    try {
        // Thrown and caught at once so that std::current_exception() has a real exception to hand
        // to error().
        throw std::runtime_error("boom");
    } catch (...) {
        log.error(QStringLiteral("crawl crashed"), std::current_exception());
    }
    // Must come before telemetry is switched on, because switching it on writes a telemetry record
    // of its own.
    EXPECT_EQ(count_containing(logs() / "debug.log", "Telemetry (anonymous)"), 0u) << "telemetry is off";
    log.set_telemetry_enabled(true);
    log.set_telemetry_enabled(false);

    // Read as one string, since the crash record spans two lines and a search line by line would
    // miss it.
    const std::string debug = test::read_text(logs() / "debug.log");
    EXPECT_NE(debug.find("AUDIT: logout - {}"), std::string::npos);
    EXPECT_NE(debug.find(R"(AUDIT: saved - {"count": 2, "site": "caf\u00e9"})"), std::string::npos);
    EXPECT_NE(debug.find("crawl crashed\nstd::runtime_error: boom"), std::string::npos);
    EXPECT_NE(
        debug.find("Telemetry (anonymous): {\"anonymous_id\": \"" + log.anonymous_id().toStdString() +
                   "\", \"event\": \"telemetry_opted_in\", \"privacy_mode\": \"debug\", \"app_version\": \"0.9.0\""),
        std::string::npos);
    EXPECT_NE(debug.find("Telemetry disabled by user"), std::string::npos);
}

TEST_F(LoggerTest, PrivacyChoicesPersistAcrossRestarts)
{
    auto& first = logger();
    const QString id = first.anonymous_id();
    // 36 characters is the length of a UUID in text form without braces.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toLower());
    EXPECT_TRUE(first.crash_reporting_enabled());
    first.set_telemetry_enabled(false);
    first.set_crash_reporting_enabled(false);
    first.set_privacy_mode(PrivacyMode::Strict);

    // Stands in for a restart: the next logger() call has to load the choices from the store. The
    // identifier was copied out beforehand, and the first reference is not used again.
    OrvaneLogger::reset_for_tests();
    auto& second = logger();
    EXPECT_EQ(second.anonymous_id(), id);
    EXPECT_FALSE(second.telemetry_enabled());
    EXPECT_FALSE(second.crash_reporting_enabled());
    EXPECT_EQ(second.privacy_mode(), PrivacyMode::Strict);
}

// A mode name the program never writes (an edited or foreign store) used to switch redaction off
// entirely; it now counts as the default, standard, as the settings views already showed it.
TEST_F(LoggerTest, AnUnknownStoredModeRedactsAsStandard)
{
    OrvaneLogger::reset_for_tests();
    // The temporary QSettings is destroyed at the end of the statement, which writes the value out
    // before logger() reads it.
    QSettings(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy"))
        .setValue(QStringLiteral("privacy_mode"), QStringLiteral("verbose"));
    auto& log = logger();
    EXPECT_EQ(log.privacy_mode(), PrivacyMode::Standard);
    log.log("failed https://shop.example/cart?card=4111 for jane@example.com", LogLevel::Error);
    EXPECT_EQ(
        count_containing(logs() / "errors.log", "failed https://shop.example/[PATH_REDACTED] for [EMAIL_REDACTED]"),
        1u);
    EXPECT_FALSE(std::filesystem::exists(logs() / "debug.log"));
}

// Four threads write 400 records each while this thread switches the mode 60 times. ERROR records
// belong in errors.log in each of the modes, so that file must end up with 1600 distinct, whole
// records. They are short enough to stay far below the size at which the file rotates.
TEST_F(LoggerTest, ConcurrentWritersWhileTheModeChangesLoseNoRecord)
{
    auto& log = logger();
    constexpr int writers = 4;
    constexpr int per_writer = 400;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // The writer number is captured by value because the loop variable changes and ends before
        // the thread may read it.
        threads.emplace_back([&, w] {
            // Threads wait for the flag so that they start writing together and overlap with the
            // mode changes.
            while (!go) {
                std::this_thread::yield();
            }
            for (int i = 0; i < per_writer; ++i) {
                log.log("writer " + std::to_string(w) + " record " + std::to_string(i) + " end", LogLevel::Error);
            }
        });
    }
    go = true;
    const PrivacyMode modes[] = {PrivacyMode::Debug, PrivacyMode::Standard, PrivacyMode::Strict};
    for (int i = 0; i < 60; ++i) {
        log.set_privacy_mode(modes[i % 3]);
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::set<std::string> seen;
    for (const auto& line : lines_of(logs() / "errors.log")) {
        const auto at = line.find(" | ERROR | writer ");
        if (at == std::string::npos) {
            continue;
        }
        ASSERT_EQ(line.substr(line.size() - 4), " end") << "torn line: " << line;
        // The key starts after the timestamp, so a record written twice at different times is
        // still caught as a duplicate.
        EXPECT_TRUE(seen.insert(line.substr(at)).second) << "duplicate: " << line;
    }
    EXPECT_EQ(seen.size(), std::size_t(writers * per_writer));
}

} // namespace
} // namespace orvane
