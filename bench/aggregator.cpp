// Audit aggregation over a crawl: 50 processed page results of 500 scripts and 100 network entries
// each; after every page the five queries the main window runs (summary, issues, vendor map,
// containers, active stack). Reports the time per page (ingest + queries) at page 1 and page 50.
#include "private_profile_main.h"
#include "request_corpus.h"

#include "core/aggregator/aggregator.h"
#include "core/analysis/page_result.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using orvane::AuditAggregator;
using orvane::PageResultProcessor;
using orvane::bench::Json;

constexpr int PAGES = 50;
constexpr std::size_t SCRIPTS_PER_PAGE = 500;

Json page_auditor_result(int page, const std::string& url)
{
    Json dom = Json::object();
    for (int i = 0; i < 30; ++i) {
        dom["events"].push_back({{"event", i % 5 == 0 ? "gtm.js" : "custom_event"},
                                 {"type", i % 7 == 0 ? "page_view" : "interaction_" + std::to_string(i % 9)},
                                 {"page_url", url},
                                 {"data", {{"value", i}, {"currency", "eur"}}}});
    }
    // Some pages without a CMP or a data layer, so that every ingestion branch runs.
    dom["consent"] = {{"detected", page % 7 != 0}, {"provider", page % 7 != 0 ? Json("OneTrust") : Json()}};
    dom["data_layers"] = {{"has_datalayer", page % 5 != 4}, {"gtm", page % 5 != 4}, {"detected_type", "GTM dataLayer"}};
    dom["tag_managers"] = {
        {"gtm", {{{"id", "GTM-ABC123"}}}},
        {"tealium", page % 10 == 0 ? Json::array({{{"account", "acme"}, {"profile", "main"}}}) : Json::array()},
        {"adobe_launch", Json::array()}};
    dom["analytics"] = {{"ga4", {{{"id", "G-ABC"}}}}, {"contentsquare", {{{"id", "Detected"}}, {{"id", "1234"}}}}};
    return dom;
}

/// One processed page result with exactly 500 findings, as page processing writes it.
Json crawl_page(const PageResultProcessor& processor, int page)
{
    const std::string url = "https://www.shop-example.com/collections/page-" + std::to_string(page);
    orvane::bench::RequestCorpus generator(static_cast<unsigned>(2000 + page));
    Json requests = Json::array();
    for (int requests_wanted = 1000;; requests_wanted += 200) {
        while (static_cast<int>(requests.size()) < requests_wanted) {
            requests.push_back(generator.next(static_cast<int>(requests.size())));
        }
        const Json raw = {{"url", url},
                          {"new_urls", Json::array()},
                          {"raw_requests", requests},
                          {"raw_dom_data", page_auditor_result(page, url)},
                          {"consent_given", true}};
        auto result = processor._process_raw_result(Json::parse(raw.dump()));
        if (result && (*result)["scripts"].size() >= SCRIPTS_PER_PAGE) {
            auto& scripts = (*result)["scripts"];
            scripts.erase(scripts.begin() + static_cast<std::ptrdiff_t>(SCRIPTS_PER_PAGE), scripts.end());
            (*result)["pillar_summary"]["4_performance"]["total_scripts"] = SCRIPTS_PER_PAGE;
            return *result;
        }
    }
}

void ingest_all(AuditAggregator& aggregator, const std::vector<Json>& pages)
{
    for (const auto& page : pages) {
        aggregator.add_page_result(page);
    }
}

const std::vector<Json>& crawl()
{
    static const std::vector<Json> pages = [] {
        const PageResultProcessor processor(orvane::bench::SITE);
        std::vector<Json> out;
        for (int page = 0; page < PAGES; ++page) {
            out.push_back(crawl_page(processor, page));
        }
        AuditAggregator aggregator;
        ingest_all(aggregator, out);
        const Json vendor_map = aggregator.get_vendor_map();
        std::size_t script_urls = 0;
        std::size_t page_urls = 0;
        for (const auto& [host, record] : vendor_map.items()) {
            script_urls += record["scripts"].size();
            page_urls += record["pages_found"].size();
        }
        std::printf("crawl: %d pages, %zu scripts and %zu network entries each; after page %d: %zu hosts holding %zu "
                    "script URLs and %zu page URLs, %d unmanaged tag records, vendor map %zu bytes as JSON\n",
                    PAGES, out.front()["scripts"].size(), out.front()["network"].size(), PAGES, vendor_map.size(),
                    script_urls, page_urls, aggregator.get_critical_issues_count(), vendor_map.dump().size());
        return out;
    }();
    return pages;
}

/// The queries the main window runs after every page.
void run_queries(const AuditAggregator& aggregator)
{
    benchmark::DoNotOptimize(aggregator.get_pillar_summary());
    benchmark::DoNotOptimize(aggregator.get_pillar_issues_with_details());
    benchmark::DoNotOptimize(aggregator.get_vendor_map());
    benchmark::DoNotOptimize(aggregator.get_containers());
    benchmark::DoNotOptimize(aggregator.get_active_stack_vendors());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// CPU time of the calling thread: the machine is shared, and other work lengthens wall time.
double thread_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// One whole crawl per iteration. The counters are medians over the iterations of the time spent
/// on page 1 and on page 50 (ingest + the five queries), as wall time and as the thread's CPU
/// time, in seconds (printed with an SI prefix: "1.2m" is 1.2 ms); `page_50_ingest` is the
/// ingestion alone.
void BM_crawl_of_50_pages(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto& pages = crawl();
    std::vector<double> first;
    std::vector<double> last;
    std::vector<double> first_cpu;
    std::vector<double> last_cpu;
    std::vector<double> last_ingest;
    for (auto _ : state) {
        AuditAggregator aggregator;
        double total = 0;
        for (int n = 0; n < PAGES; ++n) {
            const double cpu_start = thread_seconds();
            const auto start = Clock::now();
            aggregator.add_page_result(pages[static_cast<std::size_t>(n)]);
            const auto ingested = Clock::now();
            run_queries(aggregator);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const double cpu = thread_seconds() - cpu_start;
            total += seconds;
            if (n == 0) {
                first.push_back(seconds);
                first_cpu.push_back(cpu);
            } else if (n == PAGES - 1) {
                last.push_back(seconds);
                last_cpu.push_back(cpu);
                last_ingest.push_back(std::chrono::duration<double>(ingested - start).count());
            }
        }
        state.SetIterationTime(total);
    }
    state.counters["page_1"] = median(first);
    state.counters["page_50"] = median(last);
    state.counters["page_1_cpu"] = median(first_cpu);
    state.counters["page_50_cpu"] = median(last_cpu);
    state.counters["page_50_ingest"] = median(last_ingest);
}
BENCHMARK(BM_crawl_of_50_pages)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

/// Each of the five queries alone after the 50th page, so that a change to one of them shows by itself.
void BM_query_at_page_50(benchmark::State& state)
{
    const auto& pages = crawl();
    AuditAggregator aggregator;
    ingest_all(aggregator, pages);
    const auto query = state.range(0);
    for (auto _ : state) {
        switch (query) {
        case 0:
            benchmark::DoNotOptimize(aggregator.get_pillar_summary());
            break;
        case 1:
            benchmark::DoNotOptimize(aggregator.get_pillar_issues_with_details());
            break;
        case 2:
            benchmark::DoNotOptimize(aggregator.get_vendor_map());
            break;
        case 3:
            benchmark::DoNotOptimize(aggregator.get_containers());
            break;
        default:
            benchmark::DoNotOptimize(aggregator.get_active_stack_vendors());
            break;
        }
    }
    static const char* const names[] = {"summary", "issues", "vendor_map", "containers", "active_stack"};
    state.SetLabel(names[std::min<std::int64_t>(query, 4)]);
}
BENCHMARK(BM_query_at_page_50)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

/// The headless runner's closing report after the 50th page.
void BM_site_report_at_page_50(benchmark::State& state)
{
    const auto& pages = crawl();
    AuditAggregator aggregator;
    ingest_all(aggregator, pages);
    for (auto _ : state) {
        benchmark::DoNotOptimize(aggregator.site_report());
    }
}
BENCHMARK(BM_site_report_at_page_50)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Page processing writes its pillar summary line through the application's logger.
    return orvane::bench::run_with_private_profile(argc, argv);
}
