/*
 * Rewrites log messages so that personal data is replaced by fixed placeholders. The filter picks
 * its passes by mode and takes the shared patterns from a table built on the first call. In
 * standard mode each URL match goes through the URL helper, and the rebuilt text then passes
 * through the e-mail and phone replacements.
 */
#include "core/privacy_filter.h"

namespace orvane {

namespace {

QRegularExpression unicode_pattern(const QString& pattern)
{
    QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    expression.optimize();
    return expression;
}

QString replace_all(const QString& text, const QRegularExpression& pattern, const QString& replacement)
{
    QString copy = text;
    return copy.replace(pattern, replacement);
}

} // namespace

const PrivacyPatterns& PrivacyPatterns::get()
{
    // The initialisers follow the field order of the struct: url, phone, email, ipv4.
    static const PrivacyPatterns patterns{
        unicode_pattern(QStringLiteral(R"(https?://[^\s]+)")),
        unicode_pattern(QStringLiteral(R"(\b\d{3}[-.]?\d{3}[-.]?\d{4}\b)")),
        unicode_pattern(QStringLiteral(R"(\b[\w\.-]+@[\w\.-]+\.\w+\b)")),
        unicode_pattern(QStringLiteral(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)")),
    };
    return patterns;
}

QString redact_url_path(const QString& url)
{
    const qsizetype scheme_end = url.indexOf(QStringLiteral("://"));
    // Covers both a missing "://" and one with nothing before it.
    if (scheme_end <= 0) {
        return QStringLiteral("[URL_REDACTED]");
    }
    const QString scheme = url.left(scheme_end).toLower();
    const QString rest = url.mid(scheme_end + 3);
    qsizetype authority_end = rest.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < authority_end) {
            authority_end = at;
        }
    }
    const QString authority = rest.left(authority_end);
    // A bracketed IPv6 host must be closed, or the URL does not parse.
    if (authority.contains(QLatin1Char('[')) != authority.contains(QLatin1Char(']'))) {
        return QStringLiteral("[URL_REDACTED]");
    }
    return scheme + QStringLiteral("://") + authority + QStringLiteral("/[PATH_REDACTED]");
}

QString PrivacyFilter::filter(const QString& message) const
{
    const auto& patterns = PrivacyPatterns::get();
    if (mode_ == PrivacyMode::Strict) {
        // URLs go first, while they are whole; a number or address replaced inside one would
        // otherwise leave its pieces behind.
        QString text = replace_all(message, patterns.url, QStringLiteral("[URL_REDACTED]"));
        text = replace_all(text, patterns.phone, QStringLiteral("[PHONE_REDACTED]"));
        text = replace_all(text, patterns.email, QStringLiteral("[EMAIL_REDACTED]"));
        return replace_all(text, patterns.ipv4, QStringLiteral("[IP_REDACTED]"));
    }
    if (mode_ == PrivacyMode::Standard) {
        QString text;
        qsizetype last = 0;
        auto matches = patterns.url.globalMatch(message);
        while (matches.hasNext()) {
            const auto match = matches.next();
            text += QStringView(message).mid(last, match.capturedStart() - last);
            // Text between matches is copied unchanged and last marks where the previous match
            // ended, so nothing is lost or doubled.
            text += redact_url_path(match.captured());
            last = match.capturedEnd();
        }
        text += QStringView(message).mid(last);
        text = replace_all(text, patterns.email, QStringLiteral("[EMAIL_REDACTED]"));
        return replace_all(text, patterns.phone, QStringLiteral("[PHONE_REDACTED]"));
    }
    return message;
}

} // namespace orvane
