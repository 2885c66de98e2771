#pragma once

#include <QString>

#include <optional>

namespace orvane::browser {

/// A selector as callers write it: CSS, optionally followed by `:has-text("text")` (quotes single,
/// double or none), meaning "the first element matching the CSS whose text contains the text,
/// case-insensitively and with whitespace runs collapsed".
struct ParsedSelector {
    QString css;
    std::optional<QString> has_text;
};

/// Splits a trailing `:has-text(...)` off a selector; anything else is left to the CSS engine.
ParsedSelector parse_selector(const QString& selector);

/// A JavaScript string literal for `text` (ASCII only, so it survives any transport).
QString js_string(const QString& text);

/// Wraps script text so that a function value is called without arguments and a promise is
/// awaited. The script must be one expression (the trailing newline keeps a final line comment
/// from swallowing the closing parenthesis).
QString evaluation_expression(const QString& script);

/// An expression yielding the first element for the selector, or null.
QString query_selector_expression(const QString& selector);

/// An expression yielding the first element for the selector that is visible (as
/// `IS_VISIBLE_FUNCTION` judges), or null: a hidden first match does not hide a visible later one.
QString query_visible_expression(const QString& selector);

/// An expression yielding the list of `function(element)` results over all matches, in document order.
QString eval_on_selector_all_expression(const QString& selector, const QString& function);

/// Functions called on an element (`this`) through `Runtime.callFunctionOn`.
extern const char* const IS_VISIBLE_FUNCTION;
/// Scrolls the element into view and reports its centre and whether a click there would hit it.
extern const char* const CLICK_TARGET_FUNCTION;
extern const char* const CLICK_FALLBACK_FUNCTION;

} // namespace orvane::browser
