// Request classification and analytics event detection: the input is the request URL, then (each
// after a NUL) the DevTools initiator as JSON, the post data, the page URL, the authorised
// container IDs (comma-separated) and one byte of flags (consent given, infrastructure).
#include "fuzz_support.h"

#include "core/analysis/auditor.h"
#include "core/analysis/page_result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace {

using orvane::TagAuditor;
using Json = nlohmann::ordered_json;

/// Texts reach the auditor from parsed DevTools messages, so they are always valid UTF-8.
std::string as_utf8(std::string_view bytes)
{
    const std::string quoted = Json(std::string(bytes)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return Json::parse(quoted).get<std::string>();
}

bool is_loader(std::string_view loader)
{
    namespace l = orvane::loaders;
    return loader == l::AUTHORIZED_TAG_MANAGER || loader == l::MANAGED_VIA_ID || loader == l::FIRST_PARTY ||
           loader == l::HTML_PARSER || loader == l::ROGUE;
}

bool is_issue(std::string_view issue)
{
    namespace i = orvane::finding_issues;
    return issue == i::NONE || issue == i::SHADOW_TAG || issue == i::POTENTIAL_UNMANAGED || issue == i::BEFORE_CONSENT;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parts = orvane::fuzz::split_nul(std::string_view(reinterpret_cast<const char*>(data), size), 6);
    const auto part = [&parts](std::size_t i) {
        return i < parts.size() ? parts[i] : std::string_view();
    };

    const std::string url = as_utf8(part(0));
    Json initiator = Json::parse(part(1), nullptr, false);
    if (initiator.is_discarded()) {
        initiator = nullptr;
    }
    const Json body = as_utf8(part(2));
    const std::string page_url = as_utf8(part(3).empty() ? std::string_view("https://www.example.com/") : part(3));
    std::vector<std::string> authorized_ids;
    for (std::string_view ids = part(4); !ids.empty();) {
        const auto comma = ids.find(',');
        authorized_ids.push_back(as_utf8(ids.substr(0, comma)));
        ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
    }
    const unsigned flags = part(5).empty() ? 0u : static_cast<unsigned char>(part(5).front());
    const bool consent = flags & 1u;
    const std::int64_t order = static_cast<std::int64_t>(size);

    orvane::RequestToClassify request(url, "example.com");
    request.execution_order = order;
    request.initiator = &initiator;
    request.authorized_ids = authorized_ids;
    request.page_url = page_url;
    request.consent_active = consent;
    request.is_infra = true;
    FUZZ_CHECK(!TagAuditor::process_request(request));

    request.is_infra = false;
    const auto finding = TagAuditor::process_request(request);
    if (finding) {
        FUZZ_CHECK(finding->url == url);
        FUZZ_CHECK(finding->page_detected == page_url);
        FUZZ_CHECK(finding->execution_order == order);
        FUZZ_CHECK(is_loader(finding->loader));
        FUZZ_CHECK(is_issue(finding->issue));
        FUZZ_CHECK(finding->pillar == 1 || finding->pillar == 5);
        FUZZ_CHECK(finding->severity >= 0 && finding->severity <= 10);
        FUZZ_CHECK(!finding->is_managed || finding->severity == 0);
        FUZZ_CHECK(finding->priority_weight == TagAuditor::calculate_script_priority(finding->loader));
        // The record is written into the page result: it must serialise, and the same request
        // must always get the same verdict.
        const Json record = *finding;
        const auto again = TagAuditor::process_request(request);
        FUZZ_CHECK(again && Json(*again) == record);
        (void)record.dump();
        (void)Json(orvane::make_network_entry(url, "script", 200, &*finding)).dump();
    } else {
        (void)Json(orvane::make_network_entry(url, "script", 200, nullptr)).dump();
    }

    (void)TagAuditor::get_stack_urls(initiator);
    if (const auto event = TagAuditor::detect_event_from_request(url, &body)) {
        FUZZ_CHECK(!event->vendor.empty());
        // The type may be empty: an empty "en=" or "pe=" pair names an empty event, and the
        // collector's own words are what the events list shows.
        (void)Json(*event).dump();
        (void)Json(orvane::make_network_event(*event, order)).dump();
    }
    for (const std::string vendor : {"Google Tag Manager", "Tealium", "Adobe Launch", "Google Analytics 4",
                                     "Adobe Analytics", "ContentSquare", "Meta Pixel"}) {
        if (const auto id = TagAuditor::_extract_id_from_url(url, vendor)) {
            (void)Json(*id).dump();
        }
        (void)TagAuditor::_is_actual_container(vendor, url);
    }
    return 0;
}
