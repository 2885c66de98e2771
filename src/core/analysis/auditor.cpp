#include "core/analysis/auditor.h"

#include "core/analysis/initiator_stack.h"
#include "core/analysis/pattern_matcher.h"
#include "core/json_object.h"
#include "core/text_util.h"
#include "core/vendor_hosts.h"

#include <array>
#include <span>
#include <type_traits>

namespace orvane {

namespace {

/// Index ranges of one pattern list inside a combined matcher.
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};

Range append(std::vector<std::string>& all, const std::vector<std::string>& patterns)
{
    Range range{all.size(), all.size() + patterns.size()};
    all.insert(all.end(), patterns.begin(), patterns.end());
    return range;
}

std::vector<std::string> patterns_of(const std::vector<PatternRow>& rows)
{
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        out.push_back(row.pattern);
    }
    return out;
}

bool is_container_vendor(std::string_view vendor)
{
    return vendor == "Google Tag Manager" || vendor == "Tealium iQ" || vendor == "Adobe Launch" || vendor == "Segment";
}

/// Everything the classifier reads from the catalogue, compiled once.
struct AuditorTables {
    std::vector<PatternRow> compiled_signatures;
    std::vector<PatternRow> managed_containers;

    // One pass over the lower-cased request URL answers every table lookup of the classifier.
    MultiPatternMatcher url_matcher;
    Range infra;
    Range signatures;
    Range managed;
    Range noise;
    std::size_t gtag_loader = 0;
    std::size_t tags_word = 0;

    // Initiator stack URLs: the managed-container patterns, then the two tag-manager domains.
    MultiPatternMatcher stack_matcher;
    std::size_t stack_gtm_domain = 0;
    std::size_t stack_tealium_domain = 0;

    GovernanceRules rules;
    std::array<int, 5> weights{};
};

const AuditorTables& tables()
{
    static const AuditorTables built = [] {
        const AppConfig& config = APP_CONFIG;
        AuditorTables t;
        t.compiled_signatures = TagAuditor::compile_patterns();
        t.managed_containers = config.MANAGED_CONTAINERS;

        std::vector<std::string> url_patterns;
        t.infra = append(url_patterns, config.CRAWLER.INFRA_PATTERNS);
        t.signatures = append(url_patterns, patterns_of(t.compiled_signatures));
        t.managed = append(url_patterns, patterns_of(t.managed_containers));
        t.noise = append(url_patterns, config.CRAWLER.NOISE_PATTERNS);
        t.gtag_loader = append(url_patterns, {"/gtag/js"}).begin;
        t.tags_word = append(url_patterns, {"tags"}).begin;
        t.url_matcher = MultiPatternMatcher(url_patterns, true);

        std::vector<std::string> stack_patterns = patterns_of(t.managed_containers);
        t.stack_gtm_domain = append(stack_patterns, {std::string(vendor_hosts::GTM_DOMAIN)}).begin;
        t.stack_tealium_domain = append(stack_patterns, {std::string(vendor_hosts::TEALIUM_CDN_DOMAIN)}).begin;
        t.stack_matcher = MultiPatternMatcher(stack_patterns, true);

        t.rules = config.GOVERNANCE_RULES;
        const std::array<std::string_view, 5> loader_names = {loaders::AUTHORIZED_TAG_MANAGER, loaders::MANAGED_VIA_ID,
                                                              loaders::FIRST_PARTY, loaders::HTML_PARSER,
                                                              loaders::ROGUE};
        for (std::size_t i = 0; i < loader_names.size(); ++i) {
            t.weights[i] = config.priority_weight(loader_names[i]);
        }
        return t;
    }();
    return built;
}

int loader_weight(const AuditorTables& t, std::string_view loader)
{
    if (loader == loaders::AUTHORIZED_TAG_MANAGER) {
        return t.weights[0];
    }
    if (loader == loaders::MANAGED_VIA_ID) {
        return t.weights[1];
    }
    if (loader == loaders::FIRST_PARTY) {
        return t.weights[2];
    }
    if (loader == loaders::HTML_PARSER) {
        return t.weights[3];
    }
    return t.weights[4];
}

/// What the initiator's stack says about who started a request.
struct StackFacts {
    bool managed_container = false;
    bool page_domain = false;
    bool tag_manager_domain = false;
};

/// A list of plain values kept on the stack while short (its slots are not initialised before
/// use); moves to the heap only for unusually deep stacks.
template <typename T, std::size_t INLINE>
class SmallList {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    SmallList() {}
    SmallList(const SmallList&) = delete;
    SmallList& operator=(const SmallList&) = delete;

    void push_back(const T& value)
    {
        if (!spilled_ && size_ < INLINE) {
            inline_[size_++] = value;
            return;
        }
        if (!spilled_) {
            heap_.assign(inline_, inline_ + size_);
            spilled_ = true;
        }
        heap_.push_back(value);
        ++size_;
    }
    std::size_t size() const { return size_; }
    T* data() { return spilled_ ? heap_.data() : inline_; }
    const T* data() const { return spilled_ ? heap_.data() : inline_; }
    std::span<const T> view() const { return {data(), size_}; }

private:
    union {
        T inline_[INLINE];
    };
    std::vector<T> heap_;
    std::size_t size_ = 0;
    bool spilled_ = false;
};

StackFacts read_stack(const AuditorTables& t, const nlohmann::ordered_json& initiator, std::string_view page_domain)
{
    // Frames of one script repeat its URL many times over: each distinct URL is scanned once, and
    // the distinct URLs side by side (see MultiPatternMatcher::scan_each).
    SmallList<std::string_view, 32> urls;
    initiator_stack::visit_stack_urls(initiator, [&urls](std::string_view url) {
        for (const auto seen : urls.view()) {
            if (seen.size() == url.size() && seen.back() == url.back() && seen == url) {
                return;
            }
        }
        urls.push_back(url);
    });

    SmallList<PatternHits, 32> hits;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        hits.push_back(PatternHits{});
    }
    t.stack_matcher.scan_each(urls.view(), {hits.data(), hits.size()});

    StackFacts facts;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (hits.data()[i].any_in(0, t.managed_containers.size())) {
            facts.managed_container = true;
            return facts;
        }
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const PatternHits& found = hits.data()[i];
        facts.tag_manager_domain =
            facts.tag_manager_domain || found.test(t.stack_gtm_domain) || found.test(t.stack_tealium_domain);
        facts.page_domain = facts.page_domain || contains_lowered(urls.data()[i], page_domain);
    }
    return facts;
}

/// A text lower-cased on first use, in a stack buffer unless it is unusually long.
class LazyLowered {
public:
    explicit LazyLowered(std::string_view text) : text_(text) {}
    LazyLowered(const LazyLowered&) = delete;
    LazyLowered& operator=(const LazyLowered&) = delete;

    std::string_view view()
    {
        if (view_.data() == nullptr && !text_.empty()) {
            char* out = small_.data();
            if (text_.size() > small_.size()) {
                large_.resize(text_.size());
                out = large_.data();
            }
            ascii_lower_into(text_, out);
            view_ = std::string_view(out, text_.size());
        }
        return view_;
    }

private:
    std::string_view text_;
    std::string_view view_;
    std::array<char, 1024> small_;
    std::string large_;
};

bool is_actual_container_lowered(std::string_view vendor, std::string_view u)
{
    auto has = [u](std::string_view part) {
        return u.find(part) != std::string_view::npos;
    };
    if (vendor == "Google Tag Manager") {
        return has("gtm.js");
    }
    if (vendor == "Tealium iQ") {
        return (has("utag.js") || has("utag.sync.js") || has("utag.v.js")) &&
               !has(vendor_hosts::TEALIUM_COLLECT_HOST) && !has("/event");
    }
    if (vendor == "Adobe Launch") {
        return has(vendor_hosts::ADOBE_LAUNCH_HOST) && has(".js");
    }
    if (vendor == "Segment") {
        return has(std::string(vendor_hosts::SEGMENT_CDN_HOST) + "/analytics.js");
    }
    return false;
}

/**
 * Whether the request carries one of the authorised IDs. The rule reads: the ID extracted from the
 * URL contains an authorised ID, or else the URL contains the authorised ID lower-cased. Every ID
 * the extraction can return is, lower-cased, a piece of the lower-cased URL (it only upper-cases,
 * and joins path segments with the "/" that separates them), so the first test never holds
 * without the second: the URL test alone gives the same answer without extracting anything.
 * An empty entry would occur in every URL and mark every request as managed: it is skipped.
 */
bool matches_authorized_id(std::string_view url, std::span<const std::string> authorized_ids)
{
    for (const auto& id : authorized_ids) {
        if (!id.empty() && contains_lowered(url, ascii_lower(id))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<PatternRow> TagAuditor::compile_patterns()
{
    std::vector<PatternRow> compiled;
    compiled.reserve(APP_CONFIG.SIGNATURES.size());
    for (const auto& row : APP_CONFIG.SIGNATURES) {
        compiled.push_back({ascii_lower(row.pattern), row.name});
    }
    return compiled;
}

const std::vector<PatternRow>& TagAuditor::COMPILED_SIGNATURES()
{
    return tables().compiled_signatures;
}

std::vector<std::string> TagAuditor::get_all_signatures()
{
    std::vector<std::string> all = patterns_of(APP_CONFIG.SIGNATURES);
    for (const auto& row : APP_CONFIG.MANAGED_CONTAINERS) {
        all.push_back(row.pattern);
    }
    return all;
}

int TagAuditor::calculate_script_priority(std::string_view loader)
{
    return APP_CONFIG.priority_weight(loader);
}

std::vector<std::string> TagAuditor::get_stack_urls(const Json& initiator)
{
    std::vector<std::string> urls;
    initiator_stack::visit_stack_urls(initiator, [&urls](std::string_view url) {
        urls.push_back(ascii_lower(url));
        return true;
    });
    return urls;
}

bool TagAuditor::_is_actual_container(std::string_view vendor, std::string_view url)
{
    return is_actual_container_lowered(vendor, ascii_lower(url));
}

std::optional<RequestFinding> TagAuditor::process_request(const RequestToClassify& request)
{
    const AuditorTables& t = tables();
    if (request.is_infra) {
        return std::nullopt;
    }
    static const Json no_initiator;
    const std::string_view url = request.url;
    const std::string_view page_domain = request.page_domain;
    const Json& initiator = request.initiator ? *request.initiator : no_initiator;
    // Lower-cased only when a rule reads the text itself; the table lookups fold case as they go.
    LazyLowered lowered(url);
    const PatternHits hits = t.url_matcher.scan(url);
    if (hits.any_in(t.infra.begin, t.infra.end)) {
        return std::nullopt;
    }

    std::string_view vendor = UNKNOWN_VENDOR;
    bool potential_container = false;
    if (hits.test(t.gtag_loader)) {
        // The gtag loader serves both products; only its ID tells them apart, whatever the host.
        vendor = auditor_detail::google_analytics_id(lowered.view()) ? "Google Analytics 4" : "Google Ads";
    } else if (const auto row = hits.first_in(t.signatures.begin, t.signatures.end)) {
        vendor = t.compiled_signatures[*row - t.signatures.begin].name;
        potential_container = is_container_vendor(vendor);
    } else if (const auto managed_row = hits.first_in(t.managed.begin, t.managed.end)) {
        vendor = t.managed_containers[*managed_row - t.managed.begin].name;
        potential_container = true;
    }

    if (vendor == UNKNOWN_VENDOR) {
        if (hits.any_in(t.noise.begin, t.noise.end)) {
            return std::nullopt;
        }
        // The site's own resources are not findings unless they look like a tag path.
        if (contains_lowered(url, page_domain) && !hits.test(t.tags_word)) {
            return std::nullopt;
        }
    }

    const bool container = potential_container && is_actual_container_lowered(vendor, lowered.view());
    std::string_view loader = loaders::HTML_PARSER;
    bool managed = container;

    const bool has_initiator = initiator.is_object();
    StackFacts stack;
    if (has_initiator) {
        stack = read_stack(t, initiator, page_domain);
        if (stack.managed_container) {
            loader = loaders::AUTHORIZED_TAG_MANAGER;
            managed = true;
        } else if (stack.page_domain) {
            loader = loaders::FIRST_PARTY;
        } else {
            loader = loaders::ROGUE;
        }
    }

    if (matches_authorized_id(url, request.authorized_ids)) {
        loader = loaders::MANAGED_VIA_ID;
        managed = true;
    }

    if (vendor == "Google Ads" && !managed && has_initiator && stack.tag_manager_domain) {
        loader = loaders::AUTHORIZED_TAG_MANAGER;
        managed = true;
    }

    const bool known = vendor != UNKNOWN_VENDOR;
    std::string_view issue = finding_issues::NONE;
    int severity = 0;
    if (!managed && !container && known) {
        issue = finding_issues::SHADOW_TAG;
        severity = t.rules.unmanaged_vendor_severity;
    } else if (!managed && !container) {
        issue = finding_issues::POTENTIAL_UNMANAGED;
        severity = t.rules.potential_unmanaged_severity;
    } else if (!request.consent_active && !container) {
        issue = finding_issues::BEFORE_CONSENT;
        severity = t.rules.privacy_consent_severity;
    }

    RequestFinding finding;
    finding.name = vendor;
    if (request.page_url) {
        finding.page_detected.emplace(*request.page_url);
    }
    finding.url.assign(url);
    finding.loader = loader;
    finding.is_managed = managed;
    finding.issue = issue;
    finding.pillar = managed ? 5 : (known ? 1 : 5);
    finding.severity = managed ? 0 : severity;
    finding.execution_order = request.execution_order;
    finding.priority_weight = loader_weight(t, loader);
    return finding;
}

void to_json(nlohmann::ordered_json& out, const RequestFinding& finding)
{
    out = JsonObjectBuilder(10)
              .add("name", finding.name)
              .add("page_detected", finding.page_detected ? nlohmann::ordered_json(*finding.page_detected) : nullptr)
              .add("url", finding.url)
              .add("loader", finding.loader)
              .add("is_managed", finding.is_managed)
              .add("issue", finding.issue)
              .add("pillar", finding.pillar)
              .add("severity", finding.severity)
              .add("execution_order", finding.execution_order)
              .add("priority_weight", finding.priority_weight)
              .build();
}

} // namespace orvane
