/*
 * Works out which Chromium executable a crawl launches, and clears the browsers folder kept under
 * the settings directory. launch_options() tries the packaged folder first and falls back to
 * find_chromium_executable(), which goes from the explicit path through the folder named in the
 * environment and the packaged folder to the system. The lookups are linked through the process
 * environment: get_playwright_browsers_path() sets the folder variable that
 * find_chromium_executable() reads, and ensure_browsers_installed() can unset it. The override of
 * the system candidates is shared too, behind a mutex.
 */
#include "core/crawl/playwright_manager.h"

#include "core/logger.h"
#include "core/settings_manager.h"
#include "utils/resource_helper.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdlib>
#include <mutex>

namespace orvane {

namespace {

// Order matters: within one build folder the first of these that holds an executable wins.
const QStringList BUILD_SUBFOLDERS = {QStringLiteral("chrome-win"), QStringLiteral("chrome-win64"),
                                      QStringLiteral("chrome")};

#ifdef Q_OS_WIN
const QString EXECUTABLE_NAME = QStringLiteral("chrome.exe");
#else
const QString EXECUTABLE_NAME = QStringLiteral("chrome");
#endif

std::mutex& candidates_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// `nullopt` means the real system is probed, while an empty list means no candidates at all. The
// reference is handed out unlocked, so callers hold candidates_mutex() while they use it.
std::optional<QStringList>& candidates_override()
{
    static std::optional<QStringList> candidates;
    return candidates;
}

QStringList system_candidates()
{
    {
        // The list is copied while the lock is held; the scope then ends, so the PATH search below
        // runs unlocked.
        std::lock_guard lock(candidates_mutex());
        if (candidates_override()) {
            return *candidates_override();
        }
    }
    // Debian's real binary first: /usr/bin/chromium is a shell wrapper that adds flags of its own.
    QStringList candidates = {QStringLiteral("/usr/lib/chromium/chromium")};
    for (const char* name : {"chromium", "chromium-browser", "google-chrome-stable", "google-chrome"}) {
        // Gives an empty string when PATH has no such program. The fixed path above is added
        // unchecked, so find_chromium_executable() tests each candidate again.
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty()) {
            candidates << found;
        }
    }
    return candidates;
}

bool is_executable_file(const QString& path)
{
    // isFile() is needed because directories usually carry the execute permission as well.
    // Symbolic links are followed, so a link to a binary passes.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QFileInfoList chromium_builds(const QString& browsers_dir)
{
    // Names sort as text, so "chromium-1091" comes before "chromium-999". A missing folder gives
    // an empty list.
    return QDir(browsers_dir)
        .entryInfoList({QStringLiteral("chromium-*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

std::optional<QString> explicit_executable()
{
    const QString from_env = qEnvironmentVariable(PlaywrightManager::CHROMIUM_PATH_ENV);
    const QString from_settings = QString::fromStdString(SettingsManager::get_instance().get(setting::CHROMIUM_PATH));
    // The environment outranks the setting, but an unusable value only logs a warning: with a bad
    // environment path and a good setting, the setting is returned.
    for (const QString& candidate : {from_env, from_settings}) {
        if (candidate.isEmpty()) {
            continue;
        }
        if (is_executable_file(candidate)) {
            return candidate;
        }
        logger().log(QStringLiteral("Configured Chromium %1 is not an executable file; ignoring it").arg(candidate),
                     LogLevel::Warning, QStringLiteral("Browser"));
    }
    return std::nullopt;
}

void remove_folder(const QString& path)
{
    // Goes on past entries it cannot delete: a partly cleared cache is still cleared as far as it can be.
    QDir(path).removeRecursively();
}

} // namespace

std::optional<QString> PlaywrightManager::get_bundled_browsers_path()
{
    if (!is_packaged_run()) {
        return std::nullopt;
    }
    QString candidate = QDir(application_dir()).filePath(QStringLiteral("browsers"));
    if (!QFileInfo(candidate).isDir()) {
        candidate = QDir(application_resource_dir()).filePath(QStringLiteral("browsers"));
    }
    if (QFileInfo(candidate).isDir()) {
        return candidate;
    }
    return std::nullopt;
}

std::optional<QString> PlaywrightManager::get_playwright_browsers_path()
{
    const auto bundled = get_bundled_browsers_path();
    if (!bundled) {
        return std::nullopt;
    }
    // Changes the environment of the whole process and stays in force after the return. A run
    // without a packaged folder has returned above and leaves both variables untouched.
    qputenv(BROWSERS_PATH_ENV, bundled->toLocal8Bit());
    qputenv(SKIP_DOWNLOAD_ENV, "1");
    return bundled;
}

std::optional<QString> PlaywrightManager::executable_in_browsers_folder(const QString& browsers_dir)
{
    // An unset environment variable arrives here as an empty string, and QDir would take that as
    // the current directory and search it.
    if (browsers_dir.isEmpty()) {
        return std::nullopt;
    }
    for (const QFileInfo& build : chromium_builds(browsers_dir)) {
        // Builds are the outer loop, so an earlier build's "chrome" beats a later build's
        // "chrome-win".
        for (const QString& sub : BUILD_SUBFOLDERS) {
            const QString path = QDir(build.filePath()).filePath(sub + QLatin1Char('/') + EXECUTABLE_NAME);
            if (is_executable_file(path)) {
                return path;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> PlaywrightManager::find_chromium_executable()
{
    if (auto configured = explicit_executable()) {
        return configured;
    }
    if (auto located = executable_in_browsers_folder(qEnvironmentVariable(BROWSERS_PATH_ENV))) {
        return located;
    }
    if (const auto bundled = get_bundled_browsers_path()) {
        if (auto located = executable_in_browsers_folder(*bundled)) {
            return located;
        }
    }
    for (const QString& candidate : system_candidates()) {
        if (is_executable_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

browser::LaunchOptions PlaywrightManager::launch_options()
{
    browser::LaunchOptions options;
    if (const auto folder = get_playwright_browsers_path()) {
        // A folder without a usable executable leaves this empty, which triggers the wider search
        // below.
        options.executable = executable_in_browsers_folder(*folder).value_or(QString());
    }
    if (options.executable.isEmpty()) {
        // Stays empty when nothing is found anywhere; the options are returned all the same.
        options.executable = find_chromium_executable().value_or(QString());
    }
    options.log_sink = [](LogLevel level, const QString& message) {
        logger().log(message, level, QStringLiteral("Browser"));
    };
    return options;
}

bool PlaywrightManager::are_browsers_installed()
{
    // A development run accepts a Chromium from any source. A packaged run goes on to count only
    // its own folder, so a configured or system Chromium does not make the answer true.
    if (!is_packaged_run()) {
        return find_chromium_executable().has_value();
    }
    const auto bundled = get_bundled_browsers_path();
    if (!bundled) {
        return false;
    }
    if (executable_in_browsers_folder(*bundled)) {
        return true;
    }
    // A build folder without an executable still counts: the installer put it there.
    return !chromium_builds(*bundled).isEmpty();
}

bool PlaywrightManager::ensure_browsers_installed(const AlertCallback& alert)
{
    if (are_browsers_installed()) {
        return true;
    }
    if (is_packaged_run()) {
        // Calling an empty std::function throws, hence the test before each alert.
        if (alert) {
            alert(QStringLiteral("Browser Error"),
                  QStringLiteral("Browser files not found. Please reinstall Orvane Crawler."), true);
        }
        return false;
    }
    // A development run has no installer to run: Chromium comes from the system.
    qunsetenv(BROWSERS_PATH_ENV);
    const QString message =
        QStringLiteral("Chromium was not found. Install it with your system's package manager (for example "
                       "\"sudo apt install chromium\"), or set %1 to a Chromium executable.")
            .arg(QString::fromLatin1(CHROMIUM_PATH_ENV));
    logger().log(message, LogLevel::Warning, QStringLiteral("Browser"));
    if (alert) {
        alert(QStringLiteral("Chromium Required"), message, true);
    }
    return false;
}

bool PlaywrightManager::uninstall_browsers(const ProgressCallback& progress_callback)
{
    const auto report = [&progress_callback](const QString& text) {
        if (progress_callback) {
            progress_callback(text);
        }
    };
    // Lies in the settings directory; the folder from get_bundled_browsers_path() is not the
    // target here.
    const QString folder = QString::fromStdString((SettingsManager::get_instance().settings_dir / "browsers").string());
    // Only exceptions, for instance from the progress callback, lead to false. Entries that could
    // not be deleted do not, since remove_folder() drops that result.
    try {
        if (is_packaged_run()) {
            if (!QFileInfo(folder).isDir()) {
                report(QStringLiteral("No browser cache to remove"));
                return true;
            }
            report(QStringLiteral("Removing old browser cache..."));
            remove_folder(folder);
            report(QStringLiteral("Browser cache cleared successfully"));
            return true;
        }
        report(QStringLiteral("Removing browser files..."));
        if (QFileInfo(folder).isDir()) {
            remove_folder(folder);
        }
        report(QStringLiteral("Browser cache cleared successfully"));
        return true;
    } catch (const std::exception& error) {
        report(QStringLiteral("Error: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
}

QString PlaywrightManager::get_resource_path(const QString& relative_path)
{
    // The qualifier selects the free function; unqualified, the name would find this member and
    // recurse without end.
    return orvane::get_resource_path(relative_path);
}

QString PlaywrightManager::get_resource_path_qt(const QString& relative_path)
{
    return orvane::get_resource_path_qt(relative_path);
}

void PlaywrightManager::set_system_candidates_for_tests(const std::optional<QStringList>& candidates)
{
    // Same mutex as in system_candidates(), so the list is never replaced while it is being
    // copied.
    std::lock_guard lock(candidates_mutex());
    candidates_override() = candidates;
}

} // namespace orvane
