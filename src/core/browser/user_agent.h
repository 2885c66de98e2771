#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace orvane::browser {

/**
 * The parameters of `Emulation.setUserAgentOverride` for a user-agent string: the string itself,
 * `navigator.platform` and client-hint metadata that agree with it. Without the metadata Chromium
 * drops the Sec-CH-UA headers and `navigator.userAgentData` still describes headless Chromium, which
 * gives the override away.
 *
 * `browser_version` is the running Chromium's version ("156.0.8078.149"), used where the string
 * names no Chrome version of its own. `accept_language` is left out when empty.
 */
nlohmann::ordered_json user_agent_override(const QString& user_agent, const QString& browser_version,
                                           const QString& accept_language = {});

} // namespace orvane::browser
