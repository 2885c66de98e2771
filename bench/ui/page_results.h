#pragma once

// Processed page results of generated retail pages, as the crawl thread hands them to the window:
// up to 100 network entries (the listed maximum), the page's script findings and 20 data-layer
// events. Built once per benchmark program from the deterministic request corpus.
#include "../request_corpus.h"

#include "core/analysis/page_result.h"

#include <string>
#include <vector>

namespace orvane::bench {

/// Eight distinct page results; `scripts_cap` trims each page's script findings (0: keep all).
inline std::vector<Json> generated_page_results(std::size_t scripts_cap)
{
    const PageResultProcessor processor(SITE, {}, [](auto&&...) {});
    std::vector<Json> out;
    for (unsigned seed = 0; seed < 8; ++seed) {
        RequestCorpus generator(2000 + seed);
        Json requests = Json::array();
        for (int i = 0; i < 300; ++i) {
            requests.push_back(generator.next(i));
        }
        Json events = Json::array();
        for (int i = 0; i < 20; ++i) {
            events.push_back({{"event", i % 4 == 0 ? "page_view" : "select_item"},
                              {"type", i % 4 == 0 ? "page_view" : "custom"},
                              {"vendor", "Google Analytics 4"},
                              {"data", {{"item_id", "SKU-" + std::to_string(i)}, {"value", i * 3.5}}}});
        }
        Json result = *processor._process_raw_result(Json{{"url", PAGE},
                                                          {"raw_requests", std::move(requests)},
                                                          {"raw_dom_data", {{"events", std::move(events)}}},
                                                          {"consent_given", true}});
        Json& scripts = result["scripts"];
        if (scripts_cap != 0 && scripts.size() > scripts_cap) {
            scripts.erase(scripts.begin() + static_cast<std::ptrdiff_t>(scripts_cap), scripts.end());
        }
        out.push_back(std::move(result));
    }
    return out;
}

} // namespace orvane::bench
