#pragma once

#include <QString>

namespace orvane {

/// The folder of the running executable.
QString application_dir();

/**
 * True for the installed product, false for a development run from the source tree.
 *
 * The installer leaves a marker file "orvane-crawler.packaged" next to the executable, and the
 * packaged product ships its Chromium in a "browsers" folder there; either one makes a packaged run.
 */
bool is_packaged_run();

/// The installed data files (stylesheet, icons, browsers): "resources" next to the executable
/// when that folder exists, the executable's folder otherwise. Meaningful in a packaged run.
QString application_resource_dir();

/// The data folder of an installed program, "../share/orvane-crawler" from the executable's
/// folder; empty when there is none (a development run from the build folder).
QString installed_data_dir();

/// A data file's absolute path: below the resource folder in a packaged run, below the installed
/// data folder in an installed one (the same relative paths as in the source tree); in a
/// development run below the current working directory when the file is there, else below the
/// source tree.
QString get_resource_path(const QString& relative_path);

/// The same with forward slashes only, as Qt style sheets, icons and pixmaps expect.
QString get_resource_path_qt(const QString& relative_path);

/// Tests only: pretend the executable lives in `dir` (empty restores the real folder).
void set_application_dir_for_tests(const QString& dir);

} // namespace orvane
