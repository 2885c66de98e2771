/*
 * Gives the fuzz targets a closed-off process and the helpers they share. prepare_process()
 * redirects folders and endpoints through environment variables, so it has to run before a service
 * reads them. Between inputs, reset_services() drops the singletons, while the temporary folder
 * and the application object stay. Harness failures and broken properties both end in abort().
 */
#include "fuzz_support.h"

#include "core/cloud/auth_manager.h"
#include "core/cloud/cache_manager.h"
#include "core/cloud/org_service.h"
#include "core/cloud/user_service.h"
#include "core/diagnostics/privacy_manager.h"
#include "core/diagnostics/telemetry.h"
#include "core/logger.h"
#include "core/settings_manager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace orvane::fuzz {

namespace {

// Nothing listens on the discard port of loopback: a request fails at once.
constexpr const char* CLOSED_PORT = "http://127.0.0.1:9";

QTemporaryDir& home()
{
    // Created on the first call and removed at normal exit; abort() skips that removal.
    static QTemporaryDir dir;
    return dir;
}

} // namespace

void prepare_process()
{
    // The static's initialiser runs on the first call only, so repeated calls change nothing.
    static const bool prepared = [] {
        if (!home().isValid()) {
            std::fprintf(stderr, "fuzz: cannot create a temporary folder\n");
            std::abort();
        }
        const std::string root = home().path().toStdString();
        ::setenv("APPDATA", (root + "/appdata").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The last argument 1 overwrites values already in the environment, so a developer's own
        // settings can't win.
        for (const char* name : {"ORVANE_FIRESTORE_BASE", "ORVANE_IDENTITY_TOOLKIT_BASE", "ORVANE_SECURE_TOKEN_BASE",
                                 "ORVANE_POSTHOG_HOST", "ORVANE_FIREBASE_STORAGE_BASE", "ORVANE_WEB_URL"}) {
            ::setenv(name, CLOSED_PORT, 1);
        }
        ::setenv("ORVANE_UPDATE_URL", "http://127.0.0.1:9/assets/api/crawler-version.json", 1);
        // Qt allows one application object, so an existing one is kept. It holds on to argc and
        // argv, hence the statics.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "orvane-fuzz";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv); // lives as long as the process
        }
        return true;
    }();
    (void)prepared;
}

std::filesystem::path settings_dir()
{
    return SettingsManager::get_instance().settings_dir;
}

void reset_services()
{
    AuthManager::reset_for_tests();
    OrgService::reset_for_tests();
    UserService::reset_for_tests();
    CacheManager::reset_for_tests();
    Telemetry::reset_for_tests();
    PrivacyManager::reset_for_tests();
    OrvaneLogger::reset_for_tests();
    SettingsManager::reset_for_tests();
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    // A folder that can't be created shows up as a failed stream below.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error is seen by the check that follows.
    out.close();
    if (!out) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

void property_failed(const char* expression, const char* file, int line)
{
    std::fprintf(stderr, "fuzz: property broken at %s:%d: %s\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}

std::vector<std::string_view> split_nul(std::string_view input, std::size_t parts)
{
    std::vector<std::string_view> out;
    // With parts = 3, "a\0b\0c\0d" gives "a", "b" and "c\0d": the last field keeps further NULs.
    // Empty input still gives one empty field, so index 0 is valid. The views point into the
    // caller's bytes.
    while (out.size() + 1 < parts) {
        const auto nul = input.find('\0');
        if (nul == std::string_view::npos) {
            break;
        }
        out.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    out.push_back(input);
    return out;
}

} // namespace orvane::fuzz
