#pragma once

#include <string_view>

namespace orvane {

/// The severity of a log record. The numbers order the levels and match the file filter's thresholds.
enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

/// The level's name as log lines and files show it ("DEBUG", "INFO", ...).
constexpr std::string_view log_level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Warning:
        return "WARNING";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Critical:
        return "CRITICAL";
    }
    return "INFO";
}

} // namespace orvane
