#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace orvane {

/**
 * One changelog entry of the version document as markup: simple inline tags (bold, italics,
 * underline, line breaks, lists) are kept, properly nested, and closed at the entry's end; any other
 * tag, attribute or character with a meaning in HTML is escaped and shows as text, so an entry can
 * neither load a resource nor carry a link.
 */
QString safe_inline_html(const QString& entry);

/// The changelog of a version document as a bulleted list, one item per entry (a fixed line when
/// the document has none).
QString changelog_html(const nlohmann::ordered_json& update_data);

} // namespace orvane
