#pragma once

#include "core/browser/browser.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvane {

/**
 * The browser runtime: finds the Chromium the crawl launches and answers whether one is there.
 *
 * Where Chromium comes from, first match wins:
 *  1. an explicit executable: the environment variable `ORVANE_CHROMIUM_PATH`, then the setting
 *     `chromium_path`;
 *  2. a browsers folder named by `ORVANE_BROWSERS_PATH` (the browser-location setting);
 *  3. the application's own "browsers" folder (packaged run: next to the executable, else in the
 *     resource folder), holding "chromium-*" builds with the executable in "chrome-win",
 *     "chrome-win64" or "chrome";
 *  4. the system's Chromium (Debian's `chromium`).
 *
 * The automation layer never downloads a browser; `ORVANE_SKIP_BROWSER_DOWNLOAD` = "1" records
 * that for anything that might. All functions are stateless.
 */
class PlaywrightManager {
public:
    static constexpr const char* CHROMIUM_PATH_ENV = "ORVANE_CHROMIUM_PATH";
    static constexpr const char* BROWSERS_PATH_ENV = "ORVANE_BROWSERS_PATH";
    static constexpr const char* SKIP_DOWNLOAD_ENV = "ORVANE_SKIP_BROWSER_DOWNLOAD";

    using AlertCallback = std::function<void(const QString& title, const QString& message, bool is_error)>;
    using ProgressCallback = std::function<void(const QString& text)>;

    /// The application browser folder; only in a packaged run.
    static std::optional<QString> get_bundled_browsers_path();
    /// In a packaged run with a browser folder: points the automation layer at it (environment) and
    /// returns it.
    static std::optional<QString> get_playwright_browsers_path();
    static bool are_browsers_installed();
    /**
     * True when a Chromium is available. Otherwise calls `alert` (when given) with what the user
     * must do — reinstall the packaged product, or in a development run install Chromium with the
     * system's package manager — and returns false. Nothing is downloaded.
     */
    static bool ensure_browsers_installed(const AlertCallback& alert = {});
    /// Deletes the "browsers" cache folder in the settings folder, reporting progress texts.
    static bool uninstall_browsers(const ProgressCallback& progress_callback = {});
    static QString get_resource_path(const QString& relative_path);
    static QString get_resource_path_qt(const QString& relative_path);

    /// The Chromium executable to launch (see the class comment), if any.
    static std::optional<QString> find_chromium_executable();
    /// Launch options for the crawl's Chromium: the executable found as above (the application's
    /// browser folder first in a packaged run) and the layer's log lines routed to the logger.
    static browser::LaunchOptions launch_options();
    /// The executable inside a browsers folder: the first "chromium-*" build that has one.
    static std::optional<QString> executable_in_browsers_folder(const QString& browsers_dir);

    /// Tests only: replace the system locations probed last (empty list: none at all); `nullopt`
    /// restores the real ones.
    static void set_system_candidates_for_tests(const std::optional<QStringList>& candidates);
};

} // namespace orvane
