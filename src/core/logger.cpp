/*
 * Turns log, error and audit calls into signals for the interface and filtered lines in
 * size-limited files. Public calls end in `write_record`, which takes a snapshot of the current
 * outputs under `state_mutex_`, filters the text once and offers it to the files whose level
 * admits it. A mode change builds a new set of outputs and swaps the pointer, so a writer holding
 * the old set finishes with it undisturbed. `state_mutex_` guards the settings and that pointer,
 * and a lock per path guards the files themselves. The getters and `write_record` take
 * `state_mutex_` themselves, so they must be called without it held.
 */
#include "core/logger.h"

#include "core/config.h"
#include "core/diagnostics/support_bundle.h"
#include "core/json_text.h"
#include "core/privacy_filter.h"
#include "core/settings_manager.h"

#include <QDateTime>

#include <cxxabi.h>

#include <cstdio>
#include <map>
#include <system_error>
#include <typeinfo>
#include <vector>

namespace orvane {

namespace {

QString level_name(LogLevel level)
{
    return QString::fromLatin1(log_level_name(level));
}

/// One lock per log file path, shared by every output that ever writes that file, so that an
/// output being replaced and its successor never write or rotate the same file at once.
std::shared_ptr<std::mutex> lock_for_path(const std::filesystem::path& path)
{
    static std::mutex registry_mutex;
    static std::map<std::filesystem::path, std::shared_ptr<std::mutex>> registry;
    std::lock_guard lock(registry_mutex);
    // The path is compared as written, so two spellings of one file would get two separate locks.
    // Entries stay in the map for good, which lets a later output for the same path find the same
    // mutex.
    auto& slot = registry[path];
    if (!slot) {
        slot = std::make_shared<std::mutex>();
    }
    return slot;
}

/// A size-limited log file with numbered backups ("name.1" newest).
class RotatingFile {
public:
    // The lock is looked up through the member `path_`, because the parameter has already been
    // moved from. This relies on `path_` being declared before `lock_`, since members are
    // initialized in declaration order.
    RotatingFile(std::filesystem::path path, LogLevel min_level, std::uintmax_t max_bytes, int backups)
        : path_(std::move(path)), min_level_(min_level), max_bytes_(max_bytes), backups_(backups),
          lock_(lock_for_path(path_))
    {}

    LogLevel min_level() const { return min_level_; }

    /// Appends one line; failures lose the record for this file only.
    void write(const std::string& line) const
    {
        // Held across the size check, the rotation and the append, so no other output for this
        // path can grow or rename the file between these steps.
        std::lock_guard lock(*lock_);
        std::error_code ec;
        const auto size = std::filesystem::file_size(path_, ec);
        // A missing file sets `ec` and an empty one has nothing to rotate, so a line longer than
        // the limit still goes whole into a fresh file. With a limit of 5242880 bytes, a file of
        // 5242800 and a line of 80 reach the limit exactly and rotate first.
        if (!ec && size > 0 && size + line.size() >= max_bytes_) {
            rotate();
        }
        // Opened anew for each line, so after a rotation the append mode creates a new file under
        // the original name instead of following the renamed one.
        if (std::FILE* file = std::fopen(path_.c_str(), "ab")) {
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        }
    }

private:
    std::filesystem::path backup(int number) const
    {
        auto name = path_;
        // `+=` appends without a path separator: "errors.log" with number 1 becomes "errors.log.1"
        // in the same folder.
        name += "." + std::to_string(number);
        return name;
    }

    // Shifts the backups by one, with the caller holding the path's lock. With three backups, ".3"
    // is removed, ".2" becomes ".3", ".1" becomes ".2" and the live file becomes ".1". Going from
    // the highest number down matters: the other direction would overwrite a backup before it had
    // been moved.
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
    LogLevel min_level_;
    std::uintmax_t max_bytes_;
    int backups_;
    std::shared_ptr<std::mutex> lock_;
};

QString local_timestamp_iso()
{
    // Milliseconds followed by three literal zeros give a six-digit fraction, so 123 ms is written
    // as ".123000". The text carries no zone offset.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000"));
}

// Describes an exception and, by recursion, the ones nested in it. `exc` must not be null, since
// rethrowing a null pointer is undefined; `error` checks this before calling. Something thrown
// that is not a `std::exception` gives "unknown exception" and ends the chain.
std::string exception_trace(const std::exception_ptr& exc)
{
    std::string trace;
    auto describe = [&trace](const std::exception& error) {
        int status = 0;
        // `typeid` on the reference yields the dynamic type, so a derived exception is named as
        // itself. The demangled text is allocated with malloc and must be freed here; on failure
        // the raw type name is used and freeing null does nothing.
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
        // `rethrow_if_nested` does nothing when there is no nested exception, so `inner` stays
        // null and the recursion stops.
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
    LogOutputs(const std::filesystem::path& log_dir, PrivacyMode mode)
        : filter(mode), threshold(mode == PrivacyMode::Debug ? LogLevel::Debug : LogLevel::Info)
    {
        files.emplace_back(log_dir / "errors.log", LogLevel::Error, 5u * 1024 * 1024, 3);
        if (mode == PrivacyMode::Debug) {
            files.emplace_back(log_dir / "debug.log", LogLevel::Debug, 20u * 1024 * 1024, 2);
            // Position of "debug.log" in `files`, which must follow the order of the
            // `emplace_back` calls. Outside debug mode it stays -1 and matches no index.
            debug_layout_index = 1;
        }
    }

    PrivacyFilter filter;
    LogLevel threshold;
    std::vector<RotatingFile> files;
    int debug_layout_index = -1;
};

namespace {

// The caller must hold `logger_slot_mutex()` while using the returned reference.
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
    // Held through construction, so two threads cannot both build a logger. The mutex is not
    // recursive: nothing run by the constructor may call `instance()`, or it would deadlock.
    std::lock_guard lock(logger_slot_mutex());
    auto& slot = logger_slot();
    if (!slot) {
        slot.reset(new OrvaneLogger());
    }
    return *slot;
}

// References obtained earlier from `instance()` dangle after this call.
void OrvaneLogger::reset_for_tests()
{
    std::lock_guard lock(logger_slot_mutex());
    logger_slot().reset();
}

OrvaneLogger::OrvaneLogger()
{
    // Registered so that the signals carrying these types can be delivered through queued
    // connections to other threads.
    qRegisterMetaType<nlohmann::ordered_json>();
    qRegisterMetaType<orvane::PrivacyMode>();
    privacy_mode_ = privacy_.mode();
    telemetry_enabled_ = privacy_.telemetry_enabled();
    crash_reporting_enabled_ = privacy_.crash_reporting_enabled();
    anonymous_id_ = privacy_.anonymous_id();
    log_dir_ = SettingsManager::get_instance().settings_dir / "logs";
    // Needs `privacy_mode_` and `log_dir_` to be set already, and must come before the notice
    // below, because `write_record` drops records while there are no outputs.
    setup_file_logging();

    Json notice = Json::object();
    notice["event"] = "privacy_notice_acknowledged";
    notice["privacy_mode"] = privacy_mode_name(privacy_mode_).toStdString();
    notice["telemetry_enabled"] = telemetry_enabled_;
    notice["crash_reporting_enabled"] = crash_reporting_enabled_;
    notice["timestamp"] = local_timestamp_iso().toStdString();
    write_record(LogLevel::Info, QStringLiteral("Privacy settings: ") + QString::fromStdString(json_text(notice)),
                 __LINE__);
}

OrvaneLogger::~OrvaneLogger() = default;

void OrvaneLogger::setup_file_logging()
{
    std::error_code ec;
    // True only when the folder was created just now, so the permissions of an existing folder are
    // left alone.
    if (std::filesystem::create_directories(log_dir_, ec)) {
        std::filesystem::permissions(log_dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    }
    // Built before taking the lock, which then covers just the pointer swap. The old set is freed
    // when the last writer releases its copy.
    auto outputs = std::make_shared<const LogOutputs>(log_dir_, privacy_mode_);
    std::lock_guard lock(state_mutex_);
    outputs_ = std::move(outputs);
}

// `line` is the source line of the `write_record` call in this file and appears only in the debug
// layout. For messages passed to `log` it therefore points into `log`, not at its caller.
void OrvaneLogger::write_record(LogLevel level, const QString& message, int line)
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
        // An Info record passes the threshold in either mode, but "errors.log" skips it here, so
        // it lands only in "debug.log" when that file exists.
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

void OrvaneLogger::emit_console_line(const QString& level_text, const QString& message)
{
    emit log_signal(QStringLiteral("[") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                    QStringLiteral("] [") + level_text + QStringLiteral("] ") + message);
}

void OrvaneLogger::log(const QString& message, LogLevel level, const QString& module)
{
    // The console line carries the bare message; the module prefix is added only to the file
    // record.
    emit_console_line(level_name(level), message);
    const QString record = module.isEmpty() ? message : QStringLiteral("[") + module + QStringLiteral("] ") + message;
    write_record(level, record, __LINE__);
}

void OrvaneLogger::log(std::string_view message, LogLevel level, std::string_view module)
{
    auto from_utf8 = [](std::string_view text) {
        // The length is passed explicitly because a string view need not end in a null character.
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    };
    log(from_utf8(message), level, from_utf8(module));
}

void OrvaneLogger::error(const QString& message, std::exception_ptr exc_info, const QString& module)
{
    // The event needs both switches on: crash reporting is checked here, and telemetry inside
    // `_send_anonymous_telemetry`.
    if (exc_info && crash_reporting_enabled()) {
        _send_anonymous_telemetry(QStringLiteral("crash_occurred"));
    }
    if (!exc_info) {
        log(message, LogLevel::Error, module);
        return;
    }
    log(message + QLatin1Char('\n') + QString::fromStdString(exception_trace(exc_info)), LogLevel::Error, module);
}

void OrvaneLogger::audit(const QString& action, const Json& details)
{
    // Anything but an object, including the default null, counts as no details: the signal's entry
    // then has no "details" field.
    const Json sanitized = details.is_object() ? _sanitize_dict(details) : Json::object();
    Json entry = Json::object();
    entry["action"] = action.toStdString();
    entry["timestamp"] = local_timestamp_iso().toStdString();
    entry["privacy_mode"] = privacy_mode_name(privacy_mode()).toStdString();
    if (!sanitized.empty()) {
        entry["details"] = sanitized;
    }
    emit audit_signal(entry);
    write_record(LogLevel::Info,
                 QStringLiteral("AUDIT: ") + action + QStringLiteral(" - ") +
                     QString::fromStdString(json_text(sanitized)),
                 __LINE__);
}

// Builds a cleaned copy, leaving `data` unchanged. The key is tested before the value's type, so a
// matching key hides its whole subtree. For example, "Access_Token" is lowered, contains "token"
// and becomes "[REDACTED]", while an object under "request" is descended into and its own keys are
// tested.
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

void OrvaneLogger::set_privacy_mode(PrivacyMode mode)
{
    {
        std::lock_guard lock(state_mutex_);
        privacy_mode_ = mode;
        privacy_.set_mode(mode);
    }
    // Runs after the block above has released `state_mutex_`, which it locks itself. The record
    // that follows is thus written through the new mode's filter and files.
    setup_file_logging();
    write_record(LogLevel::Info, QStringLiteral("Privacy mode changed to: ") + privacy_mode_name(mode), __LINE__);
    // Emitted without the lock, so a directly connected slot can call `privacy_mode()` without
    // deadlock.
    emit privacy_state_changed(mode);
}

void OrvaneLogger::set_telemetry_enabled(bool enabled)
{
    {
        std::lock_guard lock(state_mutex_);
        telemetry_enabled_ = enabled;
        privacy_.set_telemetry_enabled(enabled);
    }
    // The flag is already stored, so the opt-in event passes the telemetry check. The opt-out is
    // written directly, because `_send_anonymous_telemetry` would now return early.
    if (enabled) {
        _send_anonymous_telemetry(QStringLiteral("telemetry_opted_in"));
    } else {
        write_record(LogLevel::Info, QStringLiteral("Telemetry disabled by user"), __LINE__);
    }
}

void OrvaneLogger::set_crash_reporting_enabled(bool enabled)
{
    std::lock_guard lock(state_mutex_);
    crash_reporting_enabled_ = enabled;
    privacy_.set_crash_reporting_enabled(enabled);
}

std::optional<std::filesystem::path> OrvaneLogger::generate_support_bundle(bool include_pii)
{
    return orvane::generate_support_bundle(
        {SettingsManager::get_instance().settings_dir, log_dir_, privacy_mode(), include_pii});
}

PrivacyMode OrvaneLogger::privacy_mode() const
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

// Leaves the event as an Info record through `write_record`, under the same threshold and filter
// as other records; it makes no network call itself.
void OrvaneLogger::_send_anonymous_telemetry(const QString& event)
{
    if (!telemetry_enabled()) {
        return;
    }
    Json line = Json::object();
    line["anonymous_id"] = anonymous_id_.toStdString();
    line["event"] = event.toStdString();
    line["privacy_mode"] = privacy_mode_name(privacy_mode()).toStdString();
    line["app_version"] = APP_CONFIG.VERSION.empty() ? std::string("unknown") : APP_CONFIG.VERSION;
    line["timestamp"] = local_timestamp_iso().toStdString();
    write_record(LogLevel::Info, QStringLiteral("Telemetry (anonymous): ") + QString::fromStdString(json_text(line)),
                 __LINE__);
}

} // namespace orvane
