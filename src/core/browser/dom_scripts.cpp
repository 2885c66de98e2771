/*
 * Builds JavaScript source text for finding elements and running scripts in a page. Selectors are
 * split into plain CSS and an optional text filter, because the browser's own selector engine does
 * not know :has-text. Values enter the source as escaped literals through js_string, while scripts
 * and functions are inserted as code. The function constants at the end expect the element as
 * their this value.
 */
#include "core/browser/dom_scripts.h"

#include <nlohmann/json.hpp>

namespace orvane::browser {

ParsedSelector parse_selector(const QString& selector)
{
    static const QString marker = QStringLiteral(":has-text(");
    const QString trimmed = selector.trimmed();
    // For div.row:has-text("Save") the result is css div.row and text Save. A selector without the
    // marker, or not ending in a parenthesis, is passed on whole as CSS.
    const qsizetype at = trimmed.lastIndexOf(marker);
    if (at < 0 || !trimmed.endsWith(QLatin1Char(')'))) {
        return {trimmed, std::nullopt};
    }
    // The final 1 drops the closing parenthesis: :has-text(Hi) has 13 characters and a marker of
    // 10, leaving 2 for Hi.
    QString argument = trimmed.mid(at + marker.size(), trimmed.size() - at - marker.size() - 1).trimmed();
    if (argument.size() >= 2 && (argument.front() == QLatin1Char('"') || argument.front() == QLatin1Char('\'')) &&
        argument.back() == argument.front()) {
        argument = argument.mid(1, argument.size() - 2);
    }
    QString css = trimmed.left(at).trimmed();
    if (css.isEmpty()) {
        css = QStringLiteral("*");
    }
    return {css, argument};
}

QString js_string(const QString& text)
{
    // A JSON string is also a valid JavaScript literal; the true flag escapes non-ASCII characters
    // as well.
    return QString::fromStdString(nlohmann::json(text.toStdString()).dump(-1, ' ', true));
}

QString evaluation_expression(const QString& script)
{
    // The newline before the parenthesis keeps a script ending in a line comment from swallowing
    // it.
    return QStringLiteral("(async () => { const f = (") + script +
           QStringLiteral("\n); return typeof f === 'function' ? await f() : await f; })()");
}

QString query_selector_expression(const QString& selector)
{
    const ParsedSelector parsed = parse_selector(selector);
    if (!parsed.has_text) {
        return QStringLiteral("document.querySelector(%1)").arg(js_string(parsed.css));
    }
    // Takes the first match in document order. textContent includes descendants, so an outer
    // element wins over an inner one with the same text.
    return QStringLiteral("(() => {"
                          " const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim().toLowerCase();"
                          " const wanted = norm(%2);"
                          " for (const e of document.querySelectorAll(%1)) {"
                          "  if (norm(e.textContent).includes(wanted)) return e;"
                          " }"
                          " return null; })()")
        .arg(js_string(parsed.css), js_string(*parsed.has_text));
}

QString query_visible_expression(const QString& selector)
{
    const ParsedSelector parsed = parse_selector(selector);
    // All placeholders are filled in one arg call, so a %1 inside the selector or text is not
    // expanded again.
    return QStringLiteral("(() => {"
                          " const visible = %3;"
                          " const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim().toLowerCase();"
                          " const wanted = %2;"
                          " for (const e of document.querySelectorAll(%1)) {"
                          "  if (wanted !== null && !norm(e.textContent).includes(norm(wanted))) continue;"
                          "  if (visible.call(e)) return e;"
                          " }"
                          " return null; })()")
        .arg(js_string(parsed.css), parsed.has_text ? js_string(*parsed.has_text) : QStringLiteral("null"),
             QString::fromLatin1(IS_VISIBLE_FUNCTION));
}

QString eval_on_selector_all_expression(const QString& selector, const QString& function)
{
    // The selector goes to querySelectorAll unsplit, so :has-text is not available here. Each call
    // is awaited before the next, which keeps results in document order.
    return QStringLiteral("(async () => { const f = (") + function +
           QStringLiteral("\n); const out = []; for (const e of document.querySelectorAll(") + js_string(selector) +
           QStringLiteral(")) out.push(await f(e)); return out; })()");
}

const char* const IS_VISIBLE_FUNCTION = R"JS(function () {
    if (!this.isConnected || this.nodeType !== Node.ELEMENT_NODE) return false;
    const box = this.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) return false;
    if (typeof this.checkVisibility === 'function') return this.checkVisibility({ visibilityProperty: true });
    const style = getComputedStyle(this);
    return style.visibility !== 'hidden' && style.visibility !== 'collapse' && style.display !== 'none';
})JS";

// Scrolls first because elementFromPoint sees only the viewport, and instantly so that the box is
// measured at its final place. A box at left 100 and width 50 gives x 125. Hitting a descendant,
// such as an icon in a button, counts as a hit.
const char* const CLICK_TARGET_FUNCTION = R"JS(function () {
    if (!this.isConnected) return { state: 'detached' };
    this.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
    const box = this.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) return { state: 'no-box' };
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    const hit = document.elementFromPoint(x, y);
    const reachable = !!hit && (hit === this || this.contains(hit));
    return { state: reachable ? 'hit' : 'covered', x, y };
})JS";

// Clicks through the DOM without coordinates, so a covering element does not matter.
const char* const CLICK_FALLBACK_FUNCTION = R"JS(function () {
    if (!this.isConnected) return false;
    this.click();
    return true;
})JS";

} // namespace orvane::browser
