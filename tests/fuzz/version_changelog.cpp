// Version parsing and ordering, and the changelog sanitiser. The input is three version texts,
// then a changelog entry, each after a NUL; when the whole input is a JSON document it is also read
// as a version document.
#include "fuzz_support.h"

#include "core/update/changelog_html.h"
#include "core/update/update_manager.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace {

using orvane::ReleaseVersion;
using Json = nlohmann::ordered_json;

/// The sanitiser's promise: every tag in its output is one of the allowed bare tags (or the list
/// markup `changelog_html` wraps entries in), tags nest properly and all are closed, and no
/// character with a meaning in HTML appears outside a tag.
void check_markup(const QString& html, bool wrapped)
{
    // Names are compared whole, so a tag with an attribute such as <b class="x"> yields the name b
    // class="x", which is not in this list, and fails the check.
    static const QStringList inline_tags = {QStringLiteral("b"),  QStringLiteral("strong"), QStringLiteral("i"),
                                            QStringLiteral("em"), QStringLiteral("u"),      QStringLiteral("ul"),
                                            QStringLiteral("ol"), QStringLiteral("li")};
    // These two texts must equal the styled tags of `changelog_html` character for character; a
    // changed style there falls through to the bare tag check and fails.
    static const QString list_open = QStringLiteral("<ul style=\"color: #475569; font-size: 13px; margin-left: -20px;\">");
    static const QString item_open = QStringLiteral("<li style=\"margin-bottom: 8px; line-height: 140%;\">");
    std::vector<QString> open;
    qsizetype at = 0;
    while (at < html.size()) {
        const QChar c = html[at];
        // Tags are skipped whole further down, so the quotes inside the styled list tags never
        // reach this check.
        FUZZ_CHECK(c != QLatin1Char('>') && c != QLatin1Char('"'));
        if (c != QLatin1Char('<')) {
            ++at;
            continue;
        }
        // An unclosed "<" makes indexOf return -1, which the next check rejects.
        const qsizetype end = html.indexOf(QLatin1Char('>'), at);
        FUZZ_CHECK(end > at);
        const QString tag = html.mid(at, end - at + 1);
        at = end + 1;
        // The styled tag is pushed under its bare name so that a plain "</ul>" closes it. With
        // `wrapped` false it is refused like any other tag with attributes.
        if (wrapped && tag == list_open) {
            open.push_back(QStringLiteral("ul"));
        } else if (wrapped && tag == item_open) {
            open.push_back(QStringLiteral("li"));
        } else if (tag == QLatin1String("<br/>")) {
        } else if (tag.startsWith(QLatin1String("</"))) {
            // Drops "</" and ">": "</em>" has 5 characters, so 2 are taken from index 2, giving
            // "em". The name must match the innermost open tag, which rules out crossed tags like
            // <b><i></b></i>.
            const QString name = tag.mid(2, tag.size() - 3);
            FUZZ_CHECK(!open.empty() && open.back() == name);
            open.pop_back();
        } else {
            const QString name = tag.mid(1, tag.size() - 2);
            FUZZ_CHECK(inline_tags.contains(name));
            open.push_back(name);
        }
    }
    FUZZ_CHECK(open.empty());
}

// Both vectors run in parallel: `versions[i]` is what `texts[i]` parsed to, empty if it did not
// parse.
void check_versions(const std::vector<std::optional<ReleaseVersion>>& versions,
                    const std::vector<std::string_view>& texts)
{
    for (std::size_t i = 0; i < versions.size(); ++i) {
        if (!versions[i]) {
            continue;
        }
        const ReleaseVersion& a = *versions[i];
        FUZZ_CHECK(a == a);
        // A leading "v" and surrounding blanks change nothing.
        const auto prefixed = ReleaseVersion::parse(" v" + std::string(texts[i]) + "\n");
        // Limited to texts that start with a digit, since one with its own "v" would turn into "
        // vv1.2".
        if (!texts[i].empty() && std::isdigit(static_cast<unsigned char>(texts[i].front()))) {
            FUZZ_CHECK(prefixed && *prefixed == a);
        }
        for (std::size_t j = 0; j < versions.size(); ++j) {
            if (!versions[j]) {
                continue;
            }
            const ReleaseVersion& b = *versions[j];
            const auto ab = a <=> b;
            const auto ba = b <=> a;
            // Swapping the operands must mirror the result. The pair i == j is included, so a
            // version must also compare equal to itself.
            FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
            // Two parsable texts must give a definite true or false; an empty optional would not
            // equal the expected value.
            FUZZ_CHECK(orvane::is_newer_version(texts[i], texts[j]) == std::optional<bool>(ab > 0));
            // Transitivity: a <= b and b <= c must give a <= c, tried on every triple of the
            // parsed versions.
            for (std::size_t k = 0; k < versions.size(); ++k) {
                if (versions[k] && ab <= 0 && b <= *versions[k]) {
                    FUZZ_CHECK(a <= *versions[k]);
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvane::fuzz::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto parts = orvane::fuzz::split_nul(input, 4);
    std::vector<std::string_view> texts;
    std::vector<std::optional<ReleaseVersion>> versions;
    // Fewer parts mean fewer versions. `parts.back()` is the changelog entry below, so a short
    // input uses its last text both as version and as entry.
    for (std::size_t i = 0; i < 3 && i < parts.size(); ++i) {
        texts.push_back(parts[i]);
        versions.push_back(ReleaseVersion::parse(parts[i]));
        // With a text that does not parse, the comparison must give no answer at all, not merely
        // false.
        if (!versions.back()) {
            FUZZ_CHECK(!orvane::is_newer_version(parts[i], "1.0.0"));
        }
    }
    check_versions(versions, texts);

    const QString entry = QString::fromUtf8(parts.back().data(), static_cast<qsizetype>(parts.back().size()));
    check_markup(orvane::safe_inline_html(entry), false);

    // With exceptions switched off, text that is not JSON comes back as a discarded value and
    // takes the else branch.
    const Json document = Json::parse(input, nullptr, false);
    if (!document.is_discarded()) {
        check_markup(orvane::changelog_html(document), true);
        if (document.is_object()) {
            for (const char* key : {"downloadUrl", "portableUrl"}) {
                const auto link = document.find(key);
                if (link == document.end() || !link->is_string()) {
                    continue;
                }
                const QUrl url(QString::fromStdString(link->get<std::string>()));
                // Only accepted links are checked: each needs a host and a web scheme. A refused
                // link is no failure.
                if (orvane::is_safe_download_url(url)) {
                    const QString scheme = url.scheme().toLower();
                    FUZZ_CHECK(!url.host().isEmpty());
                    FUZZ_CHECK(scheme == QLatin1String("https") || scheme == QLatin1String("http"));
                }
            }
        }
    } else {
        // Input that is not JSON still exercises the list markup, wrapped in a small version
        // document.
        Json synthetic = {{"latest", std::string(parts[0])}, {"changelog", Json::array()}};
        // A strict dump throws on invalid UTF-8, so the entry is dumped with replacement
        // characters and parsed back into a valid string.
        synthetic["changelog"].push_back(
            Json::parse(Json(std::string(parts.back())).dump(-1, ' ', false, Json::error_handler_t::replace)));
        check_markup(orvane::changelog_html(synthetic), true);
    }
    return 0;
}
