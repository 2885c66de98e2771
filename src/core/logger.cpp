#include "core/logger.h"

#include "core/config.h"
#include "core/diagnostics/support_bundle.h"
#include "core/json_text.h"
#include "core/privacy_filter.h"
#include "core/settings_manager.h"

#include <QDateTime>
#include <QUuid>

#include <cxxabi.h>

#include <cstdio>
#include <map>
#include <system_error>
#include <typeinfo>
#include <vector>

namespace orvane {

namespace {

constexpr int LEVEL_DEBUG = 10;
constexpr int LEVEL_INFO = 20;
constexpr int LEVEL_WARNING = 30;
constexpr int LEVEL_ERROR = 40;
constexpr int LEVEL_CRITICAL = 50;

QString level_name(int level)
{
    switch (level) {
    case LEVEL_DEBUG:
        return QStringLiteral("DEBUG");
    case LEVEL_WARNING:
        return QStringLiteral("WARNING");
    case LEVEL_ERROR:
        return QStringLiteral("ERROR");
    case LEVEL_CRITICAL:
        return QStringLiteral("CRITICAL");
    default:
        return QStringLiteral("INFO");
    }
}

/// One lock per log file path, shared by every output that ever writes that file, so that an
/// output being replaced and its successor never write or rotate the same file at once.
std::shared_ptr<std::mutex> lock_for_path(const std::filesystem::path& path)
{
    static std::mutex registry_mutex;
    static std::map<std::filesystem::path, std::shared_ptr<std::mutex>> registry;
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[path];
    if (!slot) {
        slot = std::make_shared<std::mutex>();
    }
    return slot;
}

/// A size-limited log file with numbered backups ("name.1" newest).
class RotatingFile {
public:
    RotatingFile(std::filesystem::path path, int min_level, std::uintmax_t max_bytes, int backups)
        : path_(std::move(path)), min_level_(min_level), max_bytes_(max_bytes), backups_(backups),
          lock_(lock_for_path(path_))
    {}

    int min_level() const { return min_level_; }

    /// Appends one line; failures lose the record for this file only.
    void write(const std::string& line) const
    {
        std::lock_guard lock(*lock_);
        std::error_code ec;
        const auto size = std::filesystem::file_size(path_, ec);
        if (!ec && size > 0 && size + line.size() >= max_bytes_) {
            rotate();
        }
        if (std::FILE* file = std::fopen(path_.c_str(), "ab")) {
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        }
    }

private:
    std::filesystem::path backup(int number) const
    {
        auto name = path_;
        name += "." + std::to_string(number);
        return name;
    }

    void rotate() const
    {
        std::error_code ec;
        std::filesystem::remove(backup(backups_), ec);
        for (int number = backups_ - 1; number >= 1; --number) {
            if (std::filesystem::exists(backup(number), ec)) {
                std::filesystem::rename(backup(number), backup(number + 1), ec);
            }
        }
        std::filesystem::rename(path_, backup(1), ec);
    }

    std::filesystem::path path_;
    int min_level_;
    std::uintmax_t max_bytes_;
    int backups_;
    std::shared_ptr<std::mutex> lock_;
};

QString local_timestamp_iso()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000"));
}

std::string exception_trace(const std::exception_ptr& exc)
{
    std::string trace;
    auto describe = [&trace](const std::exception& error) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
        trace += status == 0 && demangled ? demangled : typeid(error).name();
        std::free(demangled);
        trace += ": ";
        trace += error.what();
    };
    try {
        std::rethrow_exception(exc);
    } catch (const std::exception& error) {
        describe(error);
        // Nested exceptions read from the outermost to the cause, one per line.
        std::exception_ptr inner;
        try {
            std::rethrow_if_nested(error);
        } catch (...) {
            inner = std::current_exception();
        }
        if (inner) {
            trace += "\nCaused by: " + exception_trace(inner);
        }
    } catch (...) {
        trace += "unknown exception";
    }
    return trace;
}

} // namespace

/// The file outputs of one privacy mode; replaced whole when the mode changes.
class LogOutputs {
public:
    LogOutputs(const std::filesystem::path& log_dir, const QString& mode)
        : filter(mode), threshold(mode == QLatin1String("debug") ? LEVEL_DEBUG : LEVEL_INFO)
    {
        files.emplace_back(log_dir / "errors.log", LEVEL_ERROR, 5u * 1024 * 1024, 3);
        if (mode == QLatin1String("debug")) {
            files.emplace_back(log_dir / "debug.log", LEVEL_DEBUG, 20u * 1024 * 1024, 2);
            debug_layout_index = 1;
        }
    }

    PrivacyFilter filter;
    int threshold;
    std::vector<RotatingFile> files;
    int debug_layout_index = -1;
};

int log_level_number(const QString& level)
{
    const QString upper = level.toUpper();
    if (upper == QLatin1String("DEBUG")) {
        return LEVEL_DEBUG;
    }
    if (upper == QLatin1String("WARNING")) {
        return LEVEL_WARNING;
    }
    if (upper == QLatin1String("ERROR")) {
        return LEVEL_ERROR;
    }
    if (upper == QLatin1String("CRITICAL")) {
        return LEVEL_CRITICAL;
    }
    return LEVEL_INFO;
}

namespace {

std::unique_ptr<OrvaneLogger>& logger_slot()
{
    static std::unique_ptr<OrvaneLogger> slot;
    return slot;
}

std::mutex& logger_slot_mutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

OrvaneLogger& OrvaneLogger::instance()
{
    std::lock_guard lock(logger_slot_mutex());
    auto& slot = logger_slot();
    if (!slot) {
        slot.reset(new OrvaneLogger());
    }
    return *slot;
}

void OrvaneLogger::reset_for_tests()
{
    std::lock_guard lock(logger_slot_mutex());
    logger_slot().reset();
}

OrvaneLogger::OrvaneLogger() : settings_(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy"))
{
    qRegisterMetaType<nlohmann::ordered_json>();
    privacy_mode_ = settings_.value(QStringLiteral("privacy_mode"), QStringLiteral("standard")).toString();
    telemetry_enabled_ = settings_.value(QStringLiteral("telemetry_enabled"), false).toBool();
    crash_reporting_enabled_ = settings_.value(QStringLiteral("crash_reporting_enabled"), true).toBool();
    anonymous_id_ = settings_.value(QStringLiteral("anonymous_id")).toString();
    if (anonymous_id_.isEmpty()) {
        anonymous_id_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings_.setValue(QStringLiteral("anonymous_id"), anonymous_id_);
        settings_.sync();
    }
    log_dir_ = SettingsManager::get_instance().settings_dir / "logs";
    setup_file_logging();

    Json notice = Json::object();
    notice["event"] = "privacy_notice_acknowledged";
    notice["privacy_mode"] = privacy_mode_.toStdString();
    notice["telemetry_enabled"] = telemetry_enabled_;
    notice["crash_reporting_enabled"] = crash_reporting_enabled_;
    notice["timestamp"] = local_timestamp_iso().toStdString();
    write_record(LEVEL_INFO, QStringLiteral("Privacy settings: ") + QString::fromStdString(json_text(notice)),
                 __LINE__);
}

OrvaneLogger::~OrvaneLogger() = default;

void OrvaneLogger::setup_file_logging()
{
    std::error_code ec;
    if (std::filesystem::create_directories(log_dir_, ec)) {
        std::filesystem::permissions(log_dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    }
    auto outputs = std::make_shared<const LogOutputs>(log_dir_, privacy_mode_);
    std::lock_guard lock(state_mutex_);
    outputs_ = std::move(outputs);
}

void OrvaneLogger::write_record(int level, const QString& message, int line)
{
    std::shared_ptr<const LogOutputs> outputs;
    {
        std::lock_guard lock(state_mutex_);
        outputs = outputs_;
    }
    if (!outputs || level < outputs->threshold) {
        return;
    }
    const QString when = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString name = level_name(level);
    const QString filtered = outputs->filter.filter(message);
    for (std::size_t index = 0; index < outputs->files.size(); ++index) {
        const auto& file = outputs->files[index];
        if (level < file.min_level()) {
            continue;
        }
        QString record;
        if (static_cast<int>(index) == outputs->debug_layout_index) {
            record = when + QStringLiteral(" | ") + name.leftJustified(8) + QStringLiteral(" | logger:") +
                     QString::number(line) + QStringLiteral(" | ") + filtered;
        } else {
            record = when + QStringLiteral(" | ") + name + QStringLiteral(" | ") + filtered;
        }
        record += QLatin1Char('\n');
        file.write(record.toStdString());
    }
}

void OrvaneLogger::log(const QString& message, const QString& level, const QString& module)
{
    const QString console = QStringLiteral("[") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                            QStringLiteral("] [") + level.toUpper() + QStringLiteral("] ") + message;
    emit log_signal(console);
    const QString record = module.isEmpty() ? message : QStringLiteral("[") + module + QStringLiteral("] ") + message;
    write_record(log_level_number(level), record, __LINE__);
}

void OrvaneLogger::log(std::string_view message, std::string_view level, std::string_view module)
{
    auto from_utf8 = [](std::string_view text) {
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    };
    log(from_utf8(message), from_utf8(level), from_utf8(module));
}

void OrvaneLogger::error(const QString& message, std::exception_ptr exc_info, const QString& module)
{
    if (exc_info && crash_reporting_enabled()) {
        _send_anonymous_telemetry(QStringLiteral("crash_occurred"));
    }
    if (!exc_info) {
        log(message, QStringLiteral("ERROR"), module);
        return;
    }
    log(message + QLatin1Char('\n') + QString::fromStdString(exception_trace(exc_info)), QStringLiteral("ERROR"),
        module);
}

void OrvaneLogger::audit(const QString& action, const Json& details)
{
    const Json sanitized = details.is_object() ? _sanitize_dict(details) : Json::object();
    Json entry = Json::object();
    entry["action"] = action.toStdString();
    entry["timestamp"] = local_timestamp_iso().toStdString();
    entry["privacy_mode"] = privacy_mode().toStdString();
    if (!sanitized.empty()) {
        entry["details"] = sanitized;
    }
    emit audit_signal(entry);
    write_record(LEVEL_INFO,
                 QStringLiteral("AUDIT: ") + action + QStringLiteral(" - ") +
                     QString::fromStdString(json_text(sanitized)),
                 __LINE__);
}

OrvaneLogger::Json OrvaneLogger::_sanitize_dict(const Json& data)
{
    static const char* const sensitive[] = {"email", "password", "token", "key", "auth",   "credential",
                                            "phone", "address",  "name",  "ip",  "user_id"};
    const auto& patterns = PrivacyPatterns::get();
    Json result = Json::object();
    for (const auto& [key, value] : data.items()) {
        const QString lowered = QString::fromStdString(key).toLower();
        bool redact = false;
        for (const char* fragment : sensitive) {
            if (lowered.contains(QLatin1String(fragment))) {
                redact = true;
                break;
            }
        }
        if (redact) {
            result[key] = "[REDACTED]";
        } else if (value.is_object()) {
            result[key] = _sanitize_dict(value);
        } else if (value.is_string()) {
            QString text = QString::fromStdString(value.get<std::string>());
            text.replace(patterns.email, QStringLiteral("[EMAIL]"));
            text.replace(patterns.phone, QStringLiteral("[PHONE]"));
            result[key] = text.toStdString();
        } else {
            result[key] = value;
        }
    }
    return result;
}

void OrvaneLogger::set_privacy_mode(const QString& mode)
{
    if (mode != QLatin1String("strict") && mode != QLatin1String("standard") && mode != QLatin1String("debug")) {
        return;
    }
    {
        std::lock_guard lock(state_mutex_);
        privacy_mode_ = mode;
        settings_.setValue(QStringLiteral("privacy_mode"), mode);
        settings_.sync();
    }
    setup_file_logging();
    write_record(LEVEL_INFO, QStringLiteral("Privacy mode changed to: ") + mode, __LINE__);
    emit privacy_state_changed(mode);
}

void OrvaneLogger::set_telemetry_enabled(bool enabled)
{
    {
        std::lock_guard lock(state_mutex_);
        telemetry_enabled_ = enabled;
        settings_.setValue(QStringLiteral("telemetry_enabled"), enabled);
        settings_.sync();
    }
    if (enabled) {
        _send_anonymous_telemetry(QStringLiteral("telemetry_opted_in"));
    } else {
        write_record(LEVEL_INFO, QStringLiteral("Telemetry disabled by user"), __LINE__);
    }
}

void OrvaneLogger::set_crash_reporting_enabled(bool enabled)
{
    std::lock_guard lock(state_mutex_);
    crash_reporting_enabled_ = enabled;
    settings_.setValue(QStringLiteral("crash_reporting_enabled"), enabled);
    settings_.sync();
}

std::optional<std::filesystem::path> OrvaneLogger::generate_support_bundle(bool include_pii)
{
    return orvane::generate_support_bundle(
        {SettingsManager::get_instance().settings_dir, log_dir_, privacy_mode(), include_pii});
}

QString OrvaneLogger::privacy_mode() const
{
    std::lock_guard lock(state_mutex_);
    return privacy_mode_;
}

bool OrvaneLogger::telemetry_enabled() const
{
    std::lock_guard lock(state_mutex_);
    return telemetry_enabled_;
}

bool OrvaneLogger::crash_reporting_enabled() const
{
    std::lock_guard lock(state_mutex_);
    return crash_reporting_enabled_;
}

void OrvaneLogger::_send_anonymous_telemetry(const QString& event)
{
    if (!telemetry_enabled()) {
        return;
    }
    Json line = Json::object();
    line["anonymous_id"] = anonymous_id_.toStdString();
    line["event"] = event.toStdString();
    line["privacy_mode"] = privacy_mode().toStdString();
    line["app_version"] = APP_CONFIG.VERSION.empty() ? std::string("unknown") : APP_CONFIG.VERSION;
    line["timestamp"] = local_timestamp_iso().toStdString();
    write_record(LEVEL_INFO, QStringLiteral("Telemetry (anonymous): ") + QString::fromStdString(json_text(line)),
                 __LINE__);
}

} // namespace orvane
