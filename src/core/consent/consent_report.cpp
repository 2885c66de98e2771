/*
 * Sorts captured requests by vendor and consent state and draws the consent findings from the
 * result. A request's URL goes through `attribute_request`, the `consent` text stamped on the
 * request picks one of three slots in the vendor's row, and `build` derives the findings from
 * which slots are filled. Steps and pages go to the run begun last, so `begin_run` has to precede
 * the pages of its run. `build` works on copies, so the gathered data stays as it was. The
 * `to_json` overloads fix the key order of the output and write empty categories, outcomes and
 * selectors as null.
 */
#include "core/consent/consent_report.h"

#include "core/aggregator/aggregator.h"
#include "core/analysis/auditor.h"
#include "core/config.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvane::consent {

namespace {

using Json = nlohmann::ordered_json;

// A fragment that begins with '/' is compared with the end of the URL's path, and another is
// searched for in the whole URL. The first character decides, so a fragment must not be empty, and
// it must be in lower case because the URL is lowered before the comparison.
struct PlatformPattern {
    std::string_view fragment;
    std::string_view name;
};

/// Consent platforms by their script hosts, and the open-source ones that sites host themselves by
/// their script names. The catalogue has no consent platforms: they are strictly necessary, so the
/// report shows them without judging them.
constexpr std::array<PlatformPattern, 12> CONSENT_PLATFORMS{{
    {"cookielaw.org/", "OneTrust"},
    {"cookiebot.com/", "Cookiebot"},
    {"privacy-center.org/", "Didomi"},
    {"consent.trustarc.com/", "TrustArc"},
    {"usercentrics.eu/", "Usercentrics"},
    {"cookieyes.com/", "CookieYes"},
    {"osano.com/", "Osano"},
    {"iubenda.com/", "iubenda"},
    {"/cookieconsent.umd.js", "CookieConsent"},
    {"/cookieconsent.esm.js", "CookieConsent"},
    {"/klaro.js", "Klaro"},
    {"/klaro-no-css.js", "Klaro"},
}};

/// Advertising and analytics vendors of the catalogue whose names none of its category keys
/// covers; the consent report must still judge them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> CATEGORY_SUPPLEMENT{{
    {"LinkedIn Ads", "marketing"},
    {"Microsoft Ads", "marketing"},
    {"Microsoft Clarity", "analytics"},
}};

// The lambda takes an unsigned char because `std::tolower` is undefined for negative values, which
// a plain char can hold for bytes outside ASCII.
std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string path_of(std::string_view url)
{
    std::string_view rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    const auto slash = rest.find('/');
    std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    return std::string(path.substr(0, path.find_first_of("?#")));
}

// Rows of another category, tag managers and vendors without a category among them, are listed in
// the report but get no findings.
bool judged(const VendorRow& row)
{
    return !row.strictly_necessary && (row.category == "analytics" || row.category == "marketing");
}

// The key stays in the output either way, so a reader can tell "nothing known" by null and need
// not test for the key.
Json text_or_null(const std::string& text)
{
    return text.empty() ? Json() : Json(text);
}

// The conversion finds the `to_json` overload for `Observation` through argument-dependent lookup.
// Null means that the vendor sent nothing in that state.
Json observation_json(const std::optional<Observation>& observation)
{
    return observation ? Json(*observation) : Json();
}

} // namespace

std::optional<Attribution> attribute_request(std::string_view url, std::string_view base_domain,
                                             const nlohmann::ordered_json& initiator)
{
    const std::string u = lowered(url);
    const std::string path = path_of(u);
    for (const auto& platform : CONSENT_PLATFORMS) {
        // Comparing the path alone keeps a query from hiding a script name: "/lib/klaro.js?v=2"
        // still ends with "/klaro.js".
        const bool by_name = platform.fragment.front() == '/';
        if ((by_name && path.ends_with(platform.fragment)) ||
            (!by_name && u.find(platform.fragment) != std::string::npos)) {
            return Attribution{std::string(platform.name), std::string(CONSENT_PLATFORM_CATEGORY), true};
        }
    }
    RequestToClassify request(u, base_domain);
    // Just the address is stored, so the caller's object has to live until this function returns.
    // The temporary that `add_page` passes does, as it lasts to the end of the full expression.
    request.initiator = &initiator;
    request.consent_active = true;
    const auto finding = TagAuditor::process_request(request);
    if (!finding || finding->name == UNKNOWN_VENDOR) {
        return std::nullopt;
    }
    Attribution attribution;
    attribution.name = std::string(finding->name);
    // The catalogue's category wins, and the supplement is consulted when there is none. A vendor
    // found in neither keeps an empty category and is therefore not judged.
    if (const auto category = AuditAggregator::_get_vendor_category(finding->name)) {
        attribution.category = *category;
    } else {
        for (const auto& [name, supplied] : CATEGORY_SUPPLEMENT) {
            if (finding->name == name) {
                attribution.category = std::string(supplied);
            }
        }
    }
    // Decided for the single request: the same tag manager can be necessary for its container load
    // and not for another request. `add_page` combines these answers into one for the row.
    attribution.strictly_necessary =
        attribution.category == "tag_managers" && TagAuditor::_is_actual_container(finding->name, u);
    return attribution;
}

void to_json(nlohmann::ordered_json& out, const Observation& observation)
{
    out = Json::object();
    out["page_count"] = observation.pages.size();
    out["pages"] = observation.pages;
    out["requests"] = observation.requests;
    out["sample_request"] = observation.sample_request;
}

void to_json(nlohmann::ordered_json& out, const VendorRow& row)
{
    out = Json::object();
    out["name"] = row.name;
    out["category"] = text_or_null(row.category);
    out["strictly_necessary"] = row.strictly_necessary;
    out["before_consent"] = observation_json(row.before_consent);
    out["after_refusal"] = observation_json(row.after_refusal);
    out["after_acceptance"] = observation_json(row.after_acceptance);
    out["findings"] = row.findings;
}

void to_json(nlohmann::ordered_json& out, const Finding& finding)
{
    out = Json::object();
    out["finding"] = finding.finding;
    out["vendor"] = finding.vendor;
    out["category"] = text_or_null(finding.category);
    out["severity"] = finding.severity;
    out["pages"] = finding.pages;
    out["sample_request"] = finding.sample_request;
}

void to_json(nlohmann::ordered_json& out, const PageStep& step)
{
    out = Json::object();
    out["url"] = step.url;
    out["consent_step"] = text_or_null(step.outcome);
    out["selector"] = text_or_null(step.selector);
}

void to_json(nlohmann::ordered_json& out, const Run& run)
{
    out = Json::object();
    out["action"] = std::string(to_text(run.action));
    out["pages"] = run.pages;
}

void to_json(nlohmann::ordered_json& out, const Report& report)
{
    out = Json::object();
    out["notices"] = report.notices;
    out["user_agent"] = report.user_agent;
    out["user_agent_looks_like_bot"] = report.user_agent_looks_like_bot;
    out["runs"] = report.runs;
    out["vendors"] = report.vendors;
    out["findings"] = report.findings;
}

ReportBuilder::ReportBuilder(std::string base_domain, std::string user_agent)
    : base_domain_(std::move(base_domain)), user_agent_(std::move(user_agent))
{}

void ReportBuilder::begin_run(Action action)
{
    runs_.push_back(Run{action, {}});
}

// A page or step that arrives before any `begin_run` opens an accepting run, which `build` then
// counts as one. The reference lasts until the next `begin_run`, since growing the vector may move
// the runs.
Run& ReportBuilder::current_run()
{
    if (runs_.empty()) {
        begin_run(Action::accept);
    }
    return runs_.back();
}

// Works in either order with `add_page`: a page already listed under the same URL text is updated
// in place, so a run holds one entry for it and a later step replaces an earlier one.
void ReportBuilder::add_step(std::string url, std::string outcome, std::string selector)
{
    auto& pages = current_run().pages;
    const auto page = std::find_if(pages.begin(), pages.end(), [&url](const PageStep& p) { return p.url == url; });
    if (page != pages.end()) {
        page->outcome = std::move(outcome);
        page->selector = std::move(selector);
    } else {
        pages.push_back(PageStep{std::move(url), std::move(outcome), std::move(selector)});
    }
}

// The first request seen in a state becomes the sample and stays it; later ones raise the count.
// Two requests on page A and one on page B give a count of 3 and the pages A, B.
void ReportBuilder::observe(VendorRow& row, State state, const std::string& page, const std::string& url)
{
    std::optional<Observation>& slot = state == State::accepted  ? row.after_acceptance
                                       : state == State::refused ? row.after_refusal
                                                                 : row.before_consent;
    if (!slot) {
        slot = Observation{{}, 0, url};
    }
    ++slot->requests;
    if (std::find(slot->pages.begin(), slot->pages.end(), page) == slot->pages.end()) {
        slot->pages.push_back(page);
    }
}

// A page is listed in the run even when it has no usable `raw_requests`, with an empty step that a
// later `add_step` can fill in.
void ReportBuilder::add_page(const Json& raw_record)
{
    if (!raw_record.is_object()) {
        return;
    }
    const std::string page = raw_record.value("url", std::string());
    auto& pages = current_run().pages;
    if (std::none_of(pages.begin(), pages.end(), [&page](const PageStep& p) { return p.url == page; })) {
        pages.push_back(PageStep{page, {}, {}});
    }
    const auto requests = raw_record.find("raw_requests");
    if (requests == raw_record.end() || !requests->is_array()) {
        return;
    }
    for (const auto& request : *requests) {
        if (!request.is_object() || !request.contains("url") || !request["url"].is_string()) {
            continue;
        }
        const std::string url = request["url"].get<std::string>();
        const auto attribution = attribute_request(url, base_domain_, request.value("initiator", Json()));
        if (!attribution) {
            continue;
        }
        // A missing, non-string or unknown `consent` value counts as not given, so such a request
        // lands in the slot for requests before consent.
        const State state = [&request] {
            const auto text = request.find("consent");
            if (text != request.end() && text->is_string()) {
                const std::string value = text->get<std::string>();
                if (value == to_text(State::accepted)) {
                    return State::accepted;
                }
                if (value == to_text(State::refused)) {
                    return State::refused;
                }
            }
            return State::not_given;
        }();
        // The map holds positions rather than pointers because `vendors_` may move its rows as it
        // grows. Rows keep the order in which vendors were first seen, and the category comes from
        // the first request.
        auto index = vendor_index_.find(attribution->name);
        if (index == vendor_index_.end()) {
            VendorRow row;
            row.name = attribution->name;
            row.category = attribution->category;
            vendors_.push_back(std::move(row));
            index = vendor_index_.emplace(attribution->name, vendors_.size() - 1).first;
        }
        // The reference is taken after the push above, which could have invalidated an earlier
        // one.
        VendorRow& row = vendors_[index->second];
        // A tag manager is strictly necessary only as long as all it does is load its container.
        row.strictly_necessary = row.strictly_necessary && attribution->strictly_necessary;
        observe(row, state, page, url);
    }
}

Report ReportBuilder::build() const
{
    Report report;
    report.user_agent = user_agent_;
    report.user_agent_looks_like_bot = user_agent_looks_like_bot(user_agent_);
    if (report.user_agent_looks_like_bot) {
        report.notices.emplace_back(BOT_USER_AGENT_NOTICE);
    }
    report.runs = runs_;
    const bool refused_run =
        std::any_of(runs_.begin(), runs_.end(), [](const Run& r) { return r.action == Action::refuse; });
    const bool accepted_run =
        std::any_of(runs_.begin(), runs_.end(), [](const Run& r) { return r.action == Action::accept; });
    const int severity = APP_CONFIG.GOVERNANCE_RULES.privacy_consent_severity;
    // Each row is copied because this method is const and adds findings to the row.
    for (VendorRow row : vendors_) {
        if (judged(row)) {
            // Records a finding twice, as text in the row and in full in the report's list. It
            // reads `row` by reference, so it has to run before the row is moved into the report.
            const auto add = [&report, &row](std::string_view text, int level, const Observation& seen) {
                row.findings.emplace_back(text);
                report.findings.push_back(
                    Finding{std::string(text), row.name, row.category, level, seen.pages, seen.sample_request});
            };
            if (row.before_consent) {
                add(findings::TRACKS_BEFORE_CONSENT, severity, *row.before_consent);
            }
            // Independent of the check before it: a vendor seen both before consent and after a
            // refusal gets both findings.
            if (row.after_refusal) {
                add(findings::TRACKS_AFTER_REFUSAL, severity, *row.after_refusal);
            }
            // Compliance shows only where refusing was tried and kept the vendor away.
            if (!row.before_consent && !row.after_refusal && row.after_acceptance && refused_run && accepted_run) {
                // Level 0 sets this apart from the two tracking findings, which carry the
                // configured severity.
                add(findings::LOADS_ONLY_AFTER_ACCEPTANCE, 0, *row.after_acceptance);
            }
        }
        report.vendors.push_back(std::move(row));
    }
    return report;
}

} // namespace orvane::consent
