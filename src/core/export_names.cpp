/*
 * Builds the file name an export proposes from a stem, an optional timestamp and an extension; the
 * shorter overload takes the timestamp choice from the settings and uses the current time.
 */
#include "core/export_names.h"

#include "core/settings_manager.h"

namespace orvane {

QString suggested_export_name(const QString& stem, const QString& extension, bool include_timestamp,
                              const QDateTime& now)
{
    QString name = stem;
    if (include_timestamp) {
        name += QLatin1Char('_') + now.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    }
    return name + extension;
}

QString suggested_export_name(const QString& stem, const QString& extension)
{
    return suggested_export_name(stem, extension, SettingsManager::get_instance().get(setting::INCLUDE_TIMESTAMP));
}

} // namespace orvane
