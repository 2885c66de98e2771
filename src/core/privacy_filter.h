#pragma once

#include "core/privacy_settings.h"

#include <QRegularExpression>
#include <QString>

namespace orvane {

/// The patterns that find personal data in log text. Word characters, digits and word boundaries
/// have their Unicode meaning.
struct PrivacyPatterns {
    QRegularExpression url;
    QRegularExpression phone;
    QRegularExpression email;
    QRegularExpression ipv4;

    static const PrivacyPatterns& get();
};

/**
 * Redacts personal data from a log record's message according to a privacy mode:
 * strict removes URLs, phone numbers, e-mail addresses and IPv4 addresses; standard keeps
 * each URL's scheme and authority and removes phones and e-mails; debug keeps everything.
 */
class PrivacyFilter {
public:
    explicit PrivacyFilter(PrivacyMode mode) : mode_(mode) {}

    QString filter(const QString& message) const;
    PrivacyMode mode() const { return mode_; }

private:
    PrivacyMode mode_;
};

/// "scheme://authority/[PATH_REDACTED]" for a URL match; "[URL_REDACTED]" when it cannot be parsed.
QString redact_url_path(const QString& url);

} // namespace orvane
