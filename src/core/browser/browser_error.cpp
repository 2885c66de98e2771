#include "core/browser/browser_error.h"

namespace orvane::browser {

BrowserError target_closed_error(const std::string& label, const QString& reason)
{
    std::string text = label + " failed: Target closed";
    if (!reason.isEmpty()) {
        text += " (" + reason.toStdString() + ")";
    }
    return BrowserError(ErrorKind::TargetClosed, text);
}

BrowserError already_closed_error(const std::string& operation)
{
    return BrowserError(ErrorKind::TargetClosed, operation + ": " + CLOSED_TEXT);
}

} // namespace orvane::browser
