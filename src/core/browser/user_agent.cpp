/*
 * Turns a user-agent string into the parameter object for a DevTools user-agent override.
 * platform_of reads the operating system, device model and processor type from the string, and
 * user_agent_override adds the browser version and brand lists. The string is the main source,
 * with the running browser's version and the build platform as fallbacks. The result has two
 * platform values, one for navigator.platform and one for the client hints, and both come from the
 * same Platform record so that they agree.
 */
#include "core/browser/user_agent.h"

#include <QRegularExpression>

namespace orvane::browser {

namespace {

using Json = nlohmann::ordered_json;

// Fields that a branch of platform_of leaves unset stay empty strings and are sent as such.
struct Platform {
    QString name;      // client-hint platform
    QString version;   // client-hint platform version
    QString navigator; // navigator.platform
    QString architecture;
    QString model;
};

Platform platform_of(const QString& ua)
{
    const bool arm = ua.contains(QLatin1String("arm"), Qt::CaseInsensitive) ||
                     ua.contains(QLatin1String("aarch64"), Qt::CaseInsensitive);
    Platform p;
    p.architecture = arm ? QStringLiteral("arm") : QStringLiteral("x86");
    if (ua.contains(QLatin1String("Android"))) {
        // "Android 13; Pixel 7)" gives version "13" and model "Pixel 7". The model group is
        // optional, so "Android 13)" still yields the version, with an empty model.
        const auto match = QRegularExpression(QStringLiteral("Android ([0-9.]+)(?:; ([^;)]+))?")).match(ua);
        p.name = QStringLiteral("Android");
        p.version = match.captured(1);
        p.model = match.captured(2).trimmed();
        p.navigator = QStringLiteral("Linux armv8l");
        // Overrides the guess made above, since Android strings often name no processor.
        p.architecture = QStringLiteral("arm");
    } else if (ua.contains(QLatin1String("Windows"))) {
        p.name = QStringLiteral("Windows");
        p.version = QStringLiteral("10.0.0");
        p.navigator = QStringLiteral("Win32");
    } else if (ua.contains(QLatin1String("Macintosh")) || ua.contains(QLatin1String("Mac OS X"))) {
        const auto match = QRegularExpression(QStringLiteral("Mac OS X ([0-9_.]+)")).match(ua);
        QStringList parts = match.captured(1).split(QRegularExpression(QStringLiteral("[_.]")), Qt::SkipEmptyParts);
        // Pads the version to three parts: "10_15" becomes "10.15.0", while "10_15_7" only changes
        // its separators. A string without a version stays empty instead of turning into zeros.
        while (!parts.isEmpty() && parts.size() < 3) {
            parts.append(QStringLiteral("0"));
        }
        p.name = QStringLiteral("macOS");
        p.version = parts.join(QLatin1Char('.'));
        p.navigator = QStringLiteral("MacIntel");
    } else if (ua.contains(QLatin1String("CrOS"))) {
        p.name = QStringLiteral("Chrome OS");
        p.navigator = QStringLiteral("Linux x86_64");
    } else {
        // Also the product's own bot identity, which names no platform: report the real one.
#if defined(Q_OS_WIN)
        p.name = QStringLiteral("Windows");
        p.version = QStringLiteral("10.0.0");
        p.navigator = QStringLiteral("Win32");
#elif defined(Q_OS_MACOS)
        p.name = QStringLiteral("macOS");
        p.navigator = QStringLiteral("MacIntel");
#else
        p.name = QStringLiteral("Linux");
        // Only the processor type still comes from the string here; the system name is that of the
        // build.
        p.navigator = arm ? QStringLiteral("Linux aarch64") : QStringLiteral("Linux x86_64");
#endif
    }
    return p;
}

Json brand(const QString& name, const QString& version)
{
    // nlohmann::json reads a braced list of pairs that each start with a string as an object, so
    // this is {"brand": ..., "version": ...}.
    return Json{{"brand", name.toStdString()}, {"version", version.toStdString()}};
}

} // namespace

Json user_agent_override(const QString& user_agent, const QString& browser_version, const QString& accept_language)
{
    const auto chrome =
        QRegularExpression(QStringLiteral("(?:Chrome|Chromium|CriOS)/([0-9][0-9.]*)")).match(user_agent);
    // "Chrome/156.0.8078.149" gives that full version and the major version "156". Without such a
    // token both come from browser_version.
    const QString full_version = chrome.hasMatch() ? chrome.captured(1) : browser_version;
    const QString major = full_version.section(QLatin1Char('.'), 0, 0);
    // A string that names Chrome (and not Edge or Opera, whose hints carry their own brand) is
    // presented as Google Chrome; anything else as the Chromium it really is.
    const bool google_chrome = chrome.hasMatch() && !user_agent.contains(QLatin1String("Edg/")) &&
                               !user_agent.contains(QLatin1String("OPR/")) &&
                               !user_agent.contains(QLatin1String("Chromium/"));

    // The short list carries major versions and the second one full versions. They must name the
    // same brands, so an addition to one belongs in the other too.
    Json brands = Json::array(
        {brand(QStringLiteral("Not)A;Brand"), QStringLiteral("8")), brand(QStringLiteral("Chromium"), major)});
    Json full_versions = Json::array({brand(QStringLiteral("Not)A;Brand"), QStringLiteral("8.0.0.0")),
                                      brand(QStringLiteral("Chromium"), full_version)});
    if (google_chrome) {
        brands.push_back(brand(QStringLiteral("Google Chrome"), major));
        full_versions.push_back(brand(QStringLiteral("Google Chrome"), full_version));
    }

    const Platform platform = platform_of(user_agent);
    // WOW64 means a 32-bit browser on 64-bit Windows, so such a string reports bitness "32"
    // together with wow64 true. An i686 string reports "32" with wow64 false.
    const bool bits32 = user_agent.contains(QLatin1String("WOW64")) || user_agent.contains(QLatin1String("i686"));
    Json metadata = {
        {"brands", brands},
        {"fullVersionList", full_versions},
        {"fullVersion", full_version.toStdString()},
        {"platform", platform.name.toStdString()},
        {"platformVersion", platform.version.toStdString()},
        {"architecture", platform.architecture.toStdString()},
        {"model", platform.model.toStdString()},
        {"mobile", user_agent.contains(QLatin1String("Mobile"))},
        {"bitness", bits32 ? "32" : "64"},
        {"wow64", user_agent.contains(QLatin1String("WOW64"))},
    };
    Json params = {{"userAgent", user_agent.toStdString()}};
    if (!accept_language.isEmpty()) {
        params["acceptLanguage"] = accept_language.toStdString();
    }
    // This is the navigator.platform value, such as "Win32"; the platform inside the metadata is
    // the client-hint name, such as "Windows".
    params["platform"] = platform.navigator.toStdString();
    params["userAgentMetadata"] = std::move(metadata);
    return params;
}

} // namespace orvane::browser
