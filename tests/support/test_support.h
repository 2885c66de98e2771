#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::test {

/// Sets an environment variable for the lifetime of the object, restoring the old value after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ScopedEnv(const char* name, std::nullptr_t);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

/// A fresh settings folder: points APPDATA and the Qt settings at a temporary folder and resets
/// the settings store, logger, privacy manager and telemetry singletons around the test.
class IsolatedProfile {
public:
    IsolatedProfile();
    ~IsolatedProfile();

    std::filesystem::path root() const;
    std::filesystem::path settings_dir() const;

    /// Drops the process-wide services so that the next use builds them on the current folders.
    static void reset_services();

private:
    QTemporaryDir dir_;
    ScopedEnv appdata_;
};

/// Points every per-user store of the process (APPDATA, XDG config and runtime folders, the Qt
/// settings) into `home`, so a test binary never touches the real profile of whoever runs it.
/// Called by the test mains before the application object is created.
void use_private_user_folders(const QTemporaryDir& home);

/// Reads a whole file as text (empty when missing).
std::string read_text(const std::filesystem::path& path);

/// The path of a fixture file in the repository's tests/fixtures folder.
std::filesystem::path fixture_path(const std::string& relative);

} // namespace orvane::test
