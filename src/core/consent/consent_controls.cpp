#include "core/consent/consent_controls.h"

#include "core/browser/dom_scripts.h"

#include <QStringList>

#include <vector>

namespace orvane::consent {

namespace {

const char* const ACCEPT[] = {
    "[data-modal=\"accept-cookies\"]",
    "[data-modal=\"agree-cookies\"]",
    "#__tealiumGDPRecModal #consent_prompt_submit",
    "#onetrust-accept-btn-handler",
    "#CybotCookiebotDialogBodyLevelButtonLevelOptinAllowAll",
    "button:has-text('Accept All')",
    "button:has-text('I Agree')",
};

// Platform controls are listed only where the platform's published code, or the markup it puts on
// the sites that use it, shows them:
// - vanilla-cookieconsent 3: both of its modals give the "accept necessary only" button
//   data-role="necessary" (and "accept all" data-role="all") inside the #cc-main root;
// - Klaro 0.7: the decline button of its notice and of its modal carries the class "cn-decline"
//   inside the #klaro root (the modal's also "cm-btn-decline");
// - OneTrust: the banner #onetrust-banner-sdk puts "Reject All" beside its accept control as
//   #onetrust-reject-all-handler (when the site turns that button on);
// - Cookiebot: the dialog #CybotCookiebotDialog's decline button is
//   #CybotCookiebotDialogBodyButtonDecline;
// - Didomi: the notice's disagree button is #didomi-notice-disagree-button (beside
//   #didomi-notice-agree-button);
// - CookieYes: the notice inside .cky-consent-container gives its reject button the class
//   "cky-btn-reject".
// Their button texts are the sites' own, so the platform's control is tried before any text.
// The refusal texts are the usual wording of reject buttons; the Klaro translations ("I decline",
// "Ich lehne ab", "Je refuse", "Descartar todas", "Rifiuto", "Ik weiger", "Recusar", "Avböj",
// "Afvis", "Odmawiam", "Hylkää", "Avslå") are among them.
const char* const REJECT[] = {
    "#cc-main button[data-role=\"necessary\"]",
    "#klaro .cn-decline",
    "#onetrust-reject-all-handler",
    "#CybotCookiebotDialogBodyButtonDecline",
    "#didomi-notice-disagree-button",
    ".cky-consent-container .cky-btn-reject",
    // English
    "button, [role=\"button\"]:has-text('Reject')",
    "button, [role=\"button\"]:has-text('Decline')",
    "button, [role=\"button\"]:has-text('Deny')",
    "button, [role=\"button\"]:has-text('Refuse')",
    "button, [role=\"button\"]:has-text('Only necessary')",
    "button, [role=\"button\"]:has-text('Necessary only')",
    "button, [role=\"button\"]:has-text('Necessary cookies only')",
    // German
    "button, [role=\"button\"]:has-text('Ablehnen')",
    "button, [role=\"button\"]:has-text('Ich lehne ab')",
    "button, [role=\"button\"]:has-text('Nur notwendige')",
    // French
    "button, [role=\"button\"]:has-text('Refuser')",
    "button, [role=\"button\"]:has-text('Continuer sans accepter')",
    // Spanish
    "button, [role=\"button\"]:has-text('Rechazar')",
    "button, [role=\"button\"]:has-text('Descartar todas')",
    // Italian
    "button, [role=\"button\"]:has-text('Rifiuta')",
    "button, [role=\"button\"]:has-text('Rifiuto')",
    // Dutch
    "button, [role=\"button\"]:has-text('Weiger')",
    // Portuguese
    "button, [role=\"button\"]:has-text('Rejeitar')",
    "button, [role=\"button\"]:has-text('Recusar')",
    // Swedish
    "button, [role=\"button\"]:has-text('Avvisa')",
    "button, [role=\"button\"]:has-text('Neka')",
    "button, [role=\"button\"]:has-text('Avb\u00f6j')",
    // Danish
    "button, [role=\"button\"]:has-text('Afvis')",
    // Polish
    "button, [role=\"button\"]:has-text('Odrzu\u0107')",
    "button, [role=\"button\"]:has-text('Odmawiam')",
    // Finnish
    "button, [role=\"button\"]:has-text('Hylk\u00e4\u00e4')",
    // Norwegian
    "button, [role=\"button\"]:has-text('Avsl\u00e5')",
};

const char* const BANNERS[] = {
    "#cc-main .cm",
    "#klaro .cookie-notice",
    "#klaro .cookie-modal",
    "#onetrust-banner-sdk",
    "#CybotCookiebotDialog",
    ".cky-consent-container",
};

} // namespace

std::span<const char* const> accept_selectors()
{
    return ACCEPT;
}

std::span<const char* const> reject_selectors()
{
    return REJECT;
}

std::span<const char* const> banner_selectors()
{
    return BANNERS;
}

QString probe_function(std::span<const char* const> selectors, bool first_match_only)
{
    QStringList finders;
    for (const char* selector : selectors) {
        const QString text = QString::fromUtf8(selector);
        finders << QStringLiteral("() => ") + (first_match_only ? browser::query_selector_expression(text)
                                                                : browser::query_visible_expression(text));
    }
    return QStringLiteral("() => { const visible = ") + QString::fromLatin1(browser::IS_VISIBLE_FUNCTION) +
           QStringLiteral("; const finders = [") + finders.join(QStringLiteral(", ")) +
           QStringLiteral("]; for (let i = 0; i < finders.length; i++) {"
                          " const element = finders[i](); if (element && visible.call(element)) return i; }"
                          " return -1; }");
}

QString refusal_probe_function()
{
    std::vector<const char*> banners(ACCEPT, ACCEPT + std::size(ACCEPT));
    banners.insert(banners.end(), BANNERS, BANNERS + std::size(BANNERS));
    return QStringLiteral("() => { const reject = (") + probe_function(REJECT, false) +
           QStringLiteral("\n)(); if (reject >= 0) return [reject, true]; const banner = (") +
           probe_function(banners, false) + QStringLiteral("\n)(); return [-1, banner >= 0]; }");
}

} // namespace orvane::consent
