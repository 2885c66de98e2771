/*
 * Reads a Qt style sheet from disk and installs it on the application, going through the loader,
 * which rewrites resource references on the way, and leaving the current look alone when no text
 * was obtained.
 */
#include "ui/stylesheet.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace orvane {

QString rewrite_resource_urls(const QString& stylesheet, const QString& resources_dir)
{
    QString base = QFileInfo(resources_dir).absoluteFilePath();
    base.replace(u'\\', u'/');
    QString result = stylesheet;
    // With the folder /opt/app/res, url(src/resources/check.svg) becomes
    // url(/opt/app/res/check.svg).
    result.replace(STYLESHEET_RESOURCE_PREFIX, QStringLiteral("url(") + base + u'/');
    return result;
}

std::optional<QString> load_stylesheet(const QString& qss_path, const QString& resources_dir)
{
    QFile file(qss_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return rewrite_resource_urls(QString::fromUtf8(file.readAll()), resources_dir);
}

bool apply_application_stylesheet(QApplication& app, const QString& qss_path, const QString& resources_dir)
{
    // Tested apart from opening the file, so that a missing file and an unreadable one get
    // different warnings.
    if (!QFileInfo::exists(qss_path)) {
        std::fputs("Warning: styles.qss not found. Using default UI.\n", stdout);
        std::fflush(stdout);
        return false;
    }
    const auto stylesheet = load_stylesheet(qss_path, resources_dir);
    if (!stylesheet) {
        std::fputs("Warning: styles.qss could not be read. Using default UI.\n", stdout);
        std::fflush(stdout);
        return false;
    }
    app.setStyleSheet(*stylesheet);
    return true;
}

} // namespace orvane
