// Page result processing of a raw page record (the JSON the capture and the page-auditor script
// produce) through to the aggregator's ingestion and every query the tabs and reports make.
#include "fuzz_support.h"

#include "core/aggregator/aggregator.h"
#include "core/analysis/page_result.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;
using orvane::AuditAggregator;

void query_everything(const AuditAggregator& aggregator)
{
    // Every query result is written to files and shown: it must serialise.
    (void)aggregator.site_report().dump();
    (void)aggregator.get_pillar_scores().dump();
    (void)aggregator.get_critical_issues_count();
    (void)aggregator.total_scripts();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvane::fuzz::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Json raw = Json::parse(data, data + size, nullptr, false);
    if (raw.is_discarded()) {
        return -1; // not a record: nothing of ours reads it
    }

    const orvane::PageResultProcessor processor("example.com", {"GTM-ABC123", "utag-acme"});
    std::optional<Json> page;
    try {
        page = processor._process_raw_result(raw);
    } catch (const orvane::PageProcessingError&) {
        // Documented for a record, or its page-auditor result, that is not a map.
        const auto dom = raw.is_object() ? raw.find("raw_dom_data") : raw.end();
        FUZZ_CHECK(!raw.is_object() || (dom != raw.end() && !dom->is_object()));
        return 0;
    }
    if (!page) {
        FUZZ_CHECK(raw.is_null() || raw.empty() || raw == false || raw == 0 || raw == "");
        return 0;
    }
    FUZZ_CHECK(page->is_object());
    for (const char* key : {"url", "scripts", "network", "tag_managers", "audit_results", "audit-data",
                            "pillar_summary"}) {
        FUZZ_CHECK(page->contains(key));
    }
    FUZZ_CHECK((*page)["network"].size() <= orvane::PageResultProcessor::MAX_NETWORK_ENTRIES);
    (void)page->dump();

    // The processor's own output is always a well-formed page result for the aggregator.
    AuditAggregator aggregator;
    try {
        aggregator.add_page_result(*page);
        aggregator.add_page_result(*page);
    } catch (const orvane::MalformedPageResult& error) {
        std::fprintf(stderr, "processed page result refused: %s\n", error.what());
        FUZZ_CHECK(!"a processed page result is refused by the aggregator");
    }
    FUZZ_CHECK(aggregator.total_pages() == 2);
    query_everything(aggregator);

    // The record itself as a page result: refused with the documented error or taken, and what was
    // gathered before stays queryable either way.
    try {
        aggregator.add_page_result(raw);
    } catch (const orvane::MalformedPageResult&) {
    }
    query_everything(aggregator);
    return 0;
}
