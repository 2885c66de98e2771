#pragma once

#include <QDateTime>
#include <QString>

namespace orvane {

/**
 * The file name an export suggests: `stem`, then "_" and the local date and time as
 * "yyyyMMdd_HHmmss" when `include_timestamp`, then `extension` (with its dot).
 */
QString suggested_export_name(const QString& stem, const QString& extension, bool include_timestamp,
                              const QDateTime& now = QDateTime::currentDateTime());

/// The same with the user's `setting::INCLUDE_TIMESTAMP` (true when absent).
QString suggested_export_name(const QString& stem, const QString& extension);

} // namespace orvane
