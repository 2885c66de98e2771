/*
 * Keeps tests away from the real user's folders by redirecting environment variables and Qt
 * settings. use_private_user_folders does this once for the process, and IsolatedProfile lays a
 * fresh folder over it for one test, dropping the process-wide services on both sides.
 */
#include "support/test_support.h"

#include "core/diagnostics/privacy_manager.h"
#include "core/diagnostics/telemetry.h"
#include "core/logger.h"
#include "core/settings_manager.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvane::test {

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    // Copied before the change, since setenv may invalidate the pointer. A variable set to an
    // empty text is remembered as such, apart from one that was not set.
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
}

// Chosen for a literal nullptr, which would otherwise be turned into a std::string from a null
// pointer.
ScopedEnv::ScopedEnv(const char* name, std::nullptr_t) : name_(name)
{
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// Needs `dir_` declared before `appdata_`: the folder must exist when its path is read.
IsolatedProfile::IsolatedProfile() : appdata_("APPDATA", dir_.path().toStdString())
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath(QStringLiteral("qt-settings")));
    reset_services();
}

IsolatedProfile::~IsolatedProfile()
{
    // Runs before the members are destroyed, so the services go while their folder and APPDATA are
    // still in place.
    reset_services();
}

void IsolatedProfile::reset_services()
{
    Telemetry::reset_for_tests();
    PrivacyManager::reset_for_tests();
    OrvaneLogger::reset_for_tests();
    SettingsManager::reset_for_tests();
}

std::filesystem::path IsolatedProfile::root() const
{
    return dir_.path().toStdString();
}

std::filesystem::path IsolatedProfile::settings_dir() const
{
    return root() / "OrvaneCrawler";
}

void use_private_user_folders(const QTemporaryDir& home)
{
    const QByteArray root = home.path().toUtf8();
    ::setenv("APPDATA", (root + "/appdata").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    // A runtime folder that is already set is kept; a new one gets owner-only access, as the XDG
    // rules demand.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        QDir().mkpath(home.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath(QStringLiteral("config")));
    // A window under test checks for updates at its first start: nothing listens on loopback's
    // discard port, so that check fails at once instead of reaching the real web app.
    ::setenv("ORVANE_UPDATE_URL", "http://127.0.0.1:9/assets/api/crawler-version.json", 0);
}

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::filesystem::path fixture_path(const std::string& relative)
{
    // An absolute `relative` would replace the fixtures folder instead of extending it.
    return std::filesystem::path(ORVANE_TEST_FIXTURES) / relative;
}

} // namespace orvane::test
