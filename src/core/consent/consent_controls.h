#pragma once

#include <QString>

#include <span>

namespace orvane::consent {

/// The consent banners' accept controls, in the order they are tried.
std::span<const char* const> accept_selectors();

/**
 * The reject controls, in the order they are tried: the consent platforms' own controls first, then
 * buttons whose text is a refusal in a common language (matched as `:has-text`, so case and runs of
 * white space do not matter and a longer text containing the refusal matches too).
 */
std::span<const char* const> reject_selectors();

/// Consent banners as their platforms build them, for telling "no banner" from "a banner without
/// a reject control" (an accept control shows a banner too).
std::span<const char* const> banner_selectors();

/**
 * A function (run in the isolated world) answering the index of the first selector that finds a
 * visible element, or -1. With `first_match_only` a selector counts only when its first match is
 * visible (how the accept step has always looked); otherwise any visible match counts.
 */
QString probe_function(std::span<const char* const> selectors, bool first_match_only);

/**
 * A function (run in the isolated world) answering, in one round trip, the refusal's question:
 * `[index, banner]`, where index is that of the first reject control found visible (as
 * `probe_function` with any visible match) or -1, and banner tells, when none is, whether a banner
 * shows all the same (a visible accept control or platform banner).
 */
QString refusal_probe_function();

} // namespace orvane::consent
