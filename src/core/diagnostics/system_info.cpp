/*
 * Fills a SystemInfo from Qt, plus the Windows API or, elsewhere, uname and sysconf. A source that
 * fails leaves a zero, an empty text or a value from Qt in its place, so the caller gets a usable
 * record with no error to handle.
 */
#include "core/diagnostics/system_info.h"

#include <QDir>
#include <QStorageInfo>
#include <QSysInfo>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace orvane {

namespace {

constexpr double BYTES_PER_GIB = 1073741824.0;

std::string os_name()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("winnt")) {
        return "Windows";
    }
    if (kernel == QLatin1String("linux")) {
        return "Linux";
    }
    if (kernel == QLatin1String("darwin")) {
        return "Darwin";
    }
    return kernel.isEmpty() ? std::string("unknown") : kernel.toStdString();
}

double total_memory_gb()
{
#ifdef Q_OS_WIN
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is set first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? double(status.ullTotalPhys) / BYTES_PER_GIB : 0.0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 for a value it cannot give, which ends in 0.0 here. Converting before
    // multiplying keeps a 32-bit long from overflowing: 4194304 pages of 4096 bytes are
    // 17179869184 bytes, or 16.0.
    return pages > 0 && page_size > 0 ? double(pages) * double(page_size) / BYTES_PER_GIB : 0.0;
#endif
}

double free_disk_gb()
{
    const QStorageInfo volume(QDir::homePath());
    // bytesAvailable is -1 for an invalid volume, and that must not reach the division.
    if (!volume.isValid() || !volume.isReady() || volume.bytesAvailable() < 0) {
        return 0.0;
    }
    return double(volume.bytesAvailable()) / BYTES_PER_GIB;
}

} // namespace

SystemInfo query_system_info()
{
    SystemInfo info;
    info.os_type = os_name();
    info.runtime_version = std::string("Qt ") + qVersion();
#ifdef Q_OS_WIN
    info.os_version = QSysInfo::kernelVersion().toStdString();
    info.os_release = QSysInfo::productVersion().toStdString();
    info.machine_type = QSysInfo::currentCpuArchitecture().toStdString();
#else
    // uname's node name is the machine's name: it is never read here.
    struct utsname names {};
    if (uname(&names) == 0) {
        info.os_version = names.version;
        info.os_release = names.release;
        info.machine_type = names.machine;
    } else {
        // When uname fails, os_version stays empty, while release and architecture come from Qt.
        info.os_release = QSysInfo::kernelVersion().toStdString();
        info.machine_type = QSysInfo::currentCpuArchitecture().toStdString();
    }
#endif
    info.memory_gb = total_memory_gb();
    info.disk_free_gb = free_disk_gb();
    return info;
}

} // namespace orvane
