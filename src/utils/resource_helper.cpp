#include "utils/resource_helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace orvane {

namespace {

const QString PACKAGED_MARKER = QStringLiteral("orvane-crawler.packaged");

std::mutex& override_mutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& application_dir_override()
{
    static QString dir;
    return dir;
}

} // namespace

QString application_dir()
{
    {
        std::lock_guard lock(override_mutex());
        if (!application_dir_override().isEmpty()) {
            return application_dir_override();
        }
    }
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath();
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

bool is_packaged_run()
{
    const QDir dir(application_dir());
    return QFileInfo::exists(dir.filePath(PACKAGED_MARKER)) ||
           QFileInfo(dir.filePath(QStringLiteral("browsers"))).isDir();
}

QString application_resource_dir()
{
    const QDir dir(application_dir());
    const QString resources = dir.filePath(QStringLiteral("resources"));
    return QFileInfo(resources).isDir() ? resources : dir.absolutePath();
}

QString installed_data_dir()
{
    const QString data = QDir(application_dir()).filePath(QStringLiteral("../share/orvane-crawler"));
    return QFileInfo(data).isDir() ? QDir::cleanPath(data) : QString();
}

QString get_resource_path(const QString& relative_path)
{
    if (is_packaged_run()) {
        return QDir(application_resource_dir()).filePath(relative_path);
    }
    // An installed program reads its own data files only, wherever it was started from.
    if (const QString data = installed_data_dir(); !data.isEmpty()) {
        return QDir(data).filePath(relative_path);
    }
    // A development run normally starts in the source tree; from anywhere else (a build folder, a
    // test's temporary folder) the data files are still found in the tree the program was built from.
    const QString in_working_dir = QDir::current().filePath(relative_path);
    if (QFileInfo::exists(in_working_dir)) {
        return in_working_dir;
    }
    return QDir(QStringLiteral(ORVANE_SOURCE_DIR)).filePath(relative_path);
}

QString get_resource_path_qt(const QString& relative_path)
{
    QString path = get_resource_path(relative_path);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

void set_application_dir_for_tests(const QString& dir)
{
    std::lock_guard lock(override_mutex());
    application_dir_override() = dir;
}

} // namespace orvane
