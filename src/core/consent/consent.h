#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::consent {

/// What a crawl does with the consent banners it meets.
enum class Action {
    /// Clicks the banner's accept control.
    accept,
    /// Clicks the banner's reject control; a banner without one is left untouched.
    refuse,
    /// Touches nothing.
    none,
};

/// The consent in force in a browser context when a request was sent.
enum class State {
    /// No consent action yet in this browser context.
    not_given,
    accepted,
    refused,
};

std::string_view to_text(Action action);
/// "accept", "refuse" or "none"; nothing for any other text.
std::optional<Action> action_from_text(std::string_view text);
std::string_view to_text(State state);

/// The action the user's settings ask for: none while `bypass_consent` is off (its fallback is on),
/// otherwise `consent_action`, accept when absent or not one of the three texts.
Action action_from_settings();

/// What a consent-aware run says at the top when its user agent names itself a bot.
inline constexpr std::string_view BOT_USER_AGENT_NOTICE =
    "the user agent looks like a bot: consent banners may be hidden";

/// Whether a user agent announces a bot, crawler or headless browser, which consent managers
/// commonly answer by not showing their banner.
bool user_agent_looks_like_bot(std::string_view user_agent);

/**
 * The consent decisions taken in one browser context, each at the moment of its click on the
 * DevTools protocol's monotonic clock (seconds), so that any request of any page, frame or worker
 * of the context can be told the state in force when it was sent. Used on the crawl thread only.
 */
class Ledger {
public:
    /// A decision clicked at `timestamp`; decisions may arrive out of order (pages run side by side).
    void record(State state, double timestamp);
    /// The state of the latest decision at or before `timestamp`; not given before any.
    State state_at(double timestamp) const;
    bool empty() const { return decisions_.empty(); }

    /// Now, on the clock the DevTools protocol stamps requests with (the system's monotonic clock).
    static double now();

private:
    struct Decision {
        double timestamp;
        State state;
    };
    std::vector<Decision> decisions_;
};

} // namespace orvane::consent
