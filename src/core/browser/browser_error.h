#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace orvane::browser {

/// What went wrong, for callers that branch on the failure rather than on its text.
enum class ErrorKind {
    /// The target (page, session, context or the whole browser) went away while the call was pending
    /// or before it was made. The text always contains "Target closed" or
    /// "context or browser has been closed".
    TargetClosed,
    /// The call or wait ran past its deadline.
    Timeout,
    /// Chromium answered with a protocol error.
    Protocol,
    /// A navigation ended with a network error (the text carries Chromium's errorText).
    Navigation,
    /// Script evaluation threw inside the page.
    Evaluation,
    /// Chromium could not be started or did not answer in time.
    Launch,
};

/**
 * The one exception type of the automation layer. The crawl reports `what()` verbatim, so every
 * message names the operation and, for closed targets, contains the phrases the crawl looks for.
 */
class BrowserError : public std::runtime_error {
public:
    BrowserError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    BrowserError(ErrorKind kind, const QString& message) : BrowserError(kind, message.toStdString()) {}

    ErrorKind kind() const noexcept { return kind_; }
    bool is_target_closed() const noexcept { return kind_ == ErrorKind::TargetClosed; }
    bool is_timeout() const noexcept { return kind_ == ErrorKind::Timeout; }

private:
    ErrorKind kind_;
};

/// The text of calls refused because their page, context or browser was closed beforehand.
inline constexpr const char* CLOSED_TEXT = "Page, context or browser has been closed";

/// "<label> failed: Target closed (<reason>)" — the error of a call whose target went away.
BrowserError target_closed_error(const std::string& label, const QString& reason);

/// The error of an operation started on something already closed.
BrowserError already_closed_error(const std::string& operation);

} // namespace orvane::browser
