#include "core/consent/consent.h"

#include "core/settings_manager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>

namespace orvane::consent {

std::string_view to_text(Action action)
{
    switch (action) {
    case Action::accept:
        return "accept";
    case Action::refuse:
        return "refuse";
    case Action::none:
        return "none";
    }
    return "accept";
}

std::optional<Action> action_from_text(std::string_view text)
{
    for (const Action action : {Action::accept, Action::refuse, Action::none}) {
        if (text == to_text(action)) {
            return action;
        }
    }
    return std::nullopt;
}

std::string_view to_text(State state)
{
    switch (state) {
    case State::not_given:
        return "not_given";
    case State::accepted:
        return "accepted";
    case State::refused:
        return "refused";
    }
    return "not_given";
}

Action action_from_settings()
{
    const auto& settings = SettingsManager::get_instance();
    if (!settings.get(setting::BYPASS_CONSENT)) {
        return Action::none;
    }
    return action_from_text(settings.get(setting::CONSENT_ACTION)).value_or(Action::accept);
}

bool user_agent_looks_like_bot(std::string_view user_agent)
{
    // The words consent managers test for before they hide their banner (vanilla-cookieconsent's
    // own bot test, for one), and "headless", HeadlessChrome being the commonest automation tell.
    static const std::regex pattern(R"(bot|crawl|spider|slurp|teoma|headless)", std::regex::icase);
    return std::regex_search(user_agent.begin(), user_agent.end(), pattern);
}

void Ledger::record(State state, double timestamp)
{
    const auto at = std::upper_bound(decisions_.begin(), decisions_.end(), timestamp,
                                     [](double t, const Decision& d) { return t < d.timestamp; });
    decisions_.insert(at, Decision{timestamp, state});
}

State Ledger::state_at(double timestamp) const
{
    const auto after = std::upper_bound(decisions_.begin(), decisions_.end(), timestamp,
                                        [](double t, const Decision& d) { return t < d.timestamp; });
    return after == decisions_.begin() ? State::not_given : std::prev(after)->state;
}

double Ledger::now()
{
    // Chromium stamps requests with its monotonic clock in seconds, which on this platform is the
    // system's monotonic clock, the one behind steady_clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace orvane::consent
