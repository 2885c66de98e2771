/*
 * Turns the changelog of a version document into an HTML list. changelog_html passes each entry
 * through safe_inline_html, which escapes the text between recognised tags and keeps a stack of
 * open ones, so that an entry comes out balanced. The tags it writes are rebuilt from the
 * lower-cased name, not copied from the entry.
 */
#include "core/update/changelog_html.h"

#include "core/json_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;

const QStringList INLINE_TAGS = {QStringLiteral("b"),  QStringLiteral("strong"), QStringLiteral("i"),
                                 QStringLiteral("em"), QStringLiteral("u"),      QStringLiteral("ul"),
                                 QStringLiteral("ol"), QStringLiteral("li")};

} // namespace

QString safe_inline_html(const QString& entry)
{
    // Only bare tags are recognised: "<b>", "</b>", "<br>", "<br/>"; a tag with attributes is text.
    static const QRegularExpression tag(QStringLiteral(R"(<(/?)([a-zA-Z]+)\s*(/?)>)"));
    QString html;
    std::vector<QString> open;
    qsizetype position = 0;
    auto matches = tag.globalMatch(entry);
    while (matches.hasNext()) {
        const auto match = matches.next();
        // The gap before the tag is escaped here and position then moves past the tag, so each
        // character of the entry is handled once.
        html += entry.mid(position, match.capturedStart() - position).toHtmlEscaped();
        position = match.capturedEnd();
        const bool closing = !match.captured(1).isEmpty();
        const QString name = match.captured(2).toLower();
        const bool self_closing = !match.captured(3).isEmpty();
        // A closing br fails this test and, as br is not in INLINE_TAGS, ends up escaped.
        if (name == QLatin1String("br") && !closing) {
            html += QStringLiteral("<br/>");
        } else if (INLINE_TAGS.contains(name) && !self_closing && !closing) {
            open.push_back(name);
            html += QLatin1Char('<') + name + QLatin1Char('>');
        } else if (INLINE_TAGS.contains(name) && closing && !self_closing && !open.empty() && open.back() == name) {
            // A closing tag counts only when it matches the innermost open one. With b and then i
            // open, a closing b is shown as text, and the loop after the matches closes i, then b.
            open.pop_back();
            html += QStringLiteral("</") + name + QLatin1Char('>');
        } else {
            html += match.captured(0).toHtmlEscaped();
        }
    }
    html += entry.mid(position).toHtmlEscaped();
    // An entry never leaves markup open for the entries after it.
    while (!open.empty()) {
        html += QStringLiteral("</") + open.back() + QLatin1Char('>');
        open.pop_back();
    }
    return html;
}

QString changelog_html(const Json& update_data)
{
    QStringList entries;
    // find is called on an object only; for another type the iterator is end() and the fixed line
    // is used.
    const auto changelog = update_data.is_object() ? update_data.find("changelog") : update_data.end();
    if (update_data.is_object() && changelog != update_data.end() && changelog->is_array()) {
        for (const auto& entry : *changelog) {
            entries << safe_inline_html(QString::fromStdString(text_or_json(entry)));
        }
    }
    if (entries.isEmpty()) {
        entries << QStringLiteral("General performance improvements and bug fixes.");
    }
    QString html = QStringLiteral("<ul style=\"color: #475569; font-size: 13px; margin-left: -20px;\">");
    for (const QString& entry : entries) {
        html +=
            QStringLiteral("<li style=\"margin-bottom: 8px; line-height: 140%;\">") + entry + QStringLiteral("</li>");
    }
    return html + QStringLiteral("</ul>");
}

} // namespace orvane
