#pragma once

#include <QString>
#include <QUrl>

namespace orvane {

/**
 * Every web page, file and folder the application shows outside itself is opened here, through
 * `QDesktopServices::openUrl`: the default browser for web pages, the file manager for folders,
 * the associated program for files. Tests replace the handlers of the schemes used ("http",
 * "https", "file") with `QDesktopServices::setUrlHandler`, so nothing real starts.
 */
bool open_web_page(const QUrl& url);
bool open_local_path(const QString& path);

} // namespace orvane
