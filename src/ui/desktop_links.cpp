/*
 * Hands web pages and local paths to the desktop, logging a warning and returning false when the
 * request fails.
 */
#include "ui/desktop_links.h"

#include "core/logger.h"

#include <QDesktopServices>

namespace orvane {

bool open_web_page(const QUrl& url)
{
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened) {
        logger().log(QStringLiteral("Could not open a web page in the default browser"), LogLevel::Warning);
    }
    return opened;
}

bool open_local_path(const QString& path)
{
    // The conversion builds a `file` URL, so characters such as `#` in a path stay part of it.
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    if (!opened) {
        logger().log(QStringLiteral("Could not open %1").arg(path), LogLevel::Warning);
    }
    return opened;
}

} // namespace orvane
