#pragma once

#include <QString>
#include <QTextDocument>

namespace orvane {

/**
 * A tooltip that shows `text` exactly as written. Qt reads a tooltip as markup whenever its first
 * line looks like a tag (an `<img>` in a crawled URL, a site address or a data layer value would
 * be rendered, and its image loaded); such a text is handed over escaped instead. Other texts stay
 * as they are, line breaks included.
 */
inline QString plain_tooltip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace orvane
