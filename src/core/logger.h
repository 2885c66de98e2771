#pragma once

#include "core/json_metatype.h"
#include "core/log_level.h"
#include "core/privacy_settings.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace orvane {

class LogOutputs;

/**
 * The application's one logger.
 *
 * Every call emits a console line through `log_signal` (unfiltered) and writes a record to the log
 * files under the user's privacy filter: "errors.log" (ERROR and above, always) and "debug.log"
 * (DEBUG and above, debug mode only). Safe to call from any thread; the file outputs can be rebuilt
 * on a mode change while other threads write, without losing or tearing a record.
 */
class OrvaneLogger : public QObject {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    static OrvaneLogger& instance();
    /// Tests only: destroy the logger so the next `instance()` builds a fresh one.
    static void reset_for_tests();

    ~OrvaneLogger() override;

    void log(const QString& message, LogLevel level = LogLevel::Info, const QString& module = {});
    void log(std::string_view message, LogLevel level = LogLevel::Info, std::string_view module = {});
    void log(const char* message, LogLevel level = LogLevel::Info, const char* module = "")
    {
        log(std::string_view(message), level, std::string_view(module));
    }
    void error(const QString& message, std::exception_ptr exc_info = nullptr, const QString& module = {});
    void audit(const QString& action, const Json& details = nullptr);

    void set_privacy_mode(PrivacyMode mode);
    void set_telemetry_enabled(bool enabled);
    void set_crash_reporting_enabled(bool enabled);

    /// Builds a support bundle in the settings folder (see `generate_support_bundle` of
    /// core/diagnostics/support_bundle.h): the archive's path, or nothing when refused or failed.
    std::optional<std::filesystem::path> generate_support_bundle(bool include_pii = false);

    PrivacyMode privacy_mode() const;
    bool telemetry_enabled() const;
    bool crash_reporting_enabled() const;
    QString anonymous_id() const { return anonymous_id_; }
    std::filesystem::path log_dir() const { return log_dir_; }

    /// Replaces sensitive entries of an audit record (see the key fragments in the source).
    static Json _sanitize_dict(const Json& data);

signals:
    void log_signal(const QString& line);
    void audit_signal(const nlohmann::ordered_json& entry);
    void privacy_state_changed(orvane::PrivacyMode mode);

private:
    OrvaneLogger();

    void setup_file_logging();
    void write_record(LogLevel level, const QString& message, int line);
    void emit_console_line(const QString& level_text, const QString& message);
    void _send_anonymous_telemetry(const QString& event);

    PrivacySettings privacy_;
    mutable std::mutex state_mutex_;
    PrivacyMode privacy_mode_ = PrivacyMode::Standard;
    bool telemetry_enabled_ = false;
    bool crash_reporting_enabled_ = true;
    QString anonymous_id_;
    std::filesystem::path log_dir_;
    std::shared_ptr<const LogOutputs> outputs_;
};

/// The process-wide logger.
inline OrvaneLogger& logger()
{
    return OrvaneLogger::instance();
}

} // namespace orvane
