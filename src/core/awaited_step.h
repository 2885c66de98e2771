#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace orvane {

/// What an awaited step produced: its value, or the text of the exception it ended with.
template <typename T>
struct StepOutcome {
    std::optional<T> value;
    QString error;

    bool ok() const { return value.has_value(); }
};

/**
 * Awaits `task` and turns an exception it ends with into a failed outcome, so that the caller
 * reports it as that step's failure. Every wait on a cloud step goes through here: an exception
 * escaping a task that is driven by `QCoro::waitFor` never wakes the waiting loop (the caller
 * hangs for good), and one escaping a discarded coroutine is lost without a trace.
 */
template <typename T>
QCoro::Task<StepOutcome<T>> caught(QCoro::Task<T> task)
{
    StepOutcome<T> outcome;
    try {
        outcome.value.emplace(co_await std::move(task));
    } catch (const std::exception& error) {
        outcome.error = QString::fromUtf8(error.what());
    } catch (...) {
        outcome.error = QStringLiteral("Unknown error");
    }
    if (!outcome.ok() && outcome.error.isEmpty()) {
        outcome.error = QStringLiteral("Unknown error");
    }
    co_return outcome;
}

} // namespace orvane
