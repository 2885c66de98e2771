// Page result processing: one 500-request raw page record, end to end.
#include "private_profile_main.h"
#include "request_corpus.h"

#include "core/analysis/page_result.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using orvane::PageResultProcessor;
using orvane::bench::Json;

Json page_auditor_result()
{
    Json dom = Json::object();
    for (int i = 0; i < 40; ++i) {
        dom["events"].push_back({{"event", i % 5 == 0 ? "gtm.js" : "custom_event"},
                                 {"type", i % 7 == 0 ? "page_view" : "interaction_" + std::to_string(i % 9)},
                                 {"page_url", orvane::bench::PAGE},
                                 {"data", {{"value", i}, {"currency", "eur"}}}});
    }
    dom["consent"] = {{"detected", true}, {"provider", "OneTrust"}, {"page_url", orvane::bench::PAGE}};
    dom["data_layers"] = {{"has_datalayer", true}, {"gtm", true}, {"detected_type", "GTM dataLayer"}};
    dom["tag_managers"] = {
        {"gtm", {{{"id", "GTM-ABC123"}}}}, {"tealium", Json::array()}, {"adobe_launch", Json::array()}};
    dom["analytics"] = {{"ga4", {{{"id", "G-ABC"}}}}, {"contentsquare", {{{"id", "Detected"}}, {{"id", "1234"}}}}};
    return dom;
}

Json raw_page(int seed)
{
    orvane::bench::RequestCorpus generator(static_cast<unsigned>(seed));
    Json requests = Json::array();
    for (int i = 0; i < 500; ++i) {
        requests.push_back(generator.next(i));
    }
    Json raw = {{"url", orvane::bench::PAGE},
                {"new_urls", Json::array()},
                {"raw_requests", std::move(requests)},
                {"raw_dom_data", page_auditor_result()},
                {"consent_given", true}};
    // As the crawl holds it: parsed from the protocol's text.
    return Json::parse(raw.dump());
}

void BM_process_raw_result_500_requests(benchmark::State& state)
{
    // Several different pages in turn, so that one page's data is not always in the cache.
    std::vector<Json> pages;
    for (int seed = 0; seed < 8; ++seed) {
        pages.push_back(raw_page(1000 + seed));
    }
    const PageResultProcessor processor(orvane::bench::SITE);
    std::size_t index = 0;
    for (auto _ : state) {
        auto result = processor._process_raw_result(pages[index]);
        benchmark::DoNotOptimize(result);
        index = (index + 1) % pages.size();
    }
    // Seconds per page, printed with an SI prefix ("2.1m" is 2.1 ms).
    state.counters["s/page"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 500.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_process_raw_result_500_requests)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Page processing writes its pillar summary line through the application's logger.
    return orvane::bench::run_with_private_profile(argc, argv);
}
