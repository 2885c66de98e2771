#pragma once

#include <QString>

#include <optional>

class QApplication;

namespace orvane {

/// The stylesheet's relative prefix for files below the resource folder.
inline constexpr QLatin1String STYLESHEET_RESOURCE_PREFIX{"url(src/resources/"};

/**
 * Points every `url(src/resources/...)` reference of a stylesheet at `resources_dir`: the folder
 * is made absolute, its backslashes become forward slashes (the only separator Qt's url() accepts
 * everywhere), and the prefix is replaced by "url(" + that path + "/".
 */
QString rewrite_resource_urls(const QString& stylesheet, const QString& resources_dir);

/// Reads the stylesheet as UTF-8 text with its resource references rewritten; nullopt when the
/// file is missing or cannot be read.
std::optional<QString> load_stylesheet(const QString& qss_path, const QString& resources_dir);

/**
 * Applies the stylesheet to the whole application. A missing file writes
 * "Warning: styles.qss not found. Using default UI." to standard output and leaves Qt's default
 * look; a file that exists but cannot be read is reported the same way and also left out.
 * Returns whether a stylesheet was applied.
 */
bool apply_application_stylesheet(QApplication& app, const QString& qss_path, const QString& resources_dir);

} // namespace orvane
