// Request classification throughput: process_request over a corpus of captured requests.
#include "request_corpus.h"

#include "core/analysis/auditor.h"
#include "core/analysis/initiator_stack.h"

#include <benchmark/benchmark.h>

#include <utility>

namespace {

using orvane::TagAuditor;
using orvane::bench::Json;

constexpr int CORPUS_SIZE = 10000;

/// The corpus and, per request, the arguments the page processing hands to process_request.
struct Corpus {
    struct Call {
        std::string_view url;
        std::int64_t order;
        const Json* initiator;
    };
    Json requests = Json::array();
    std::vector<Call> calls;
};

const Corpus& corpus()
{
    static const Corpus built = [] {
        Corpus c;
        orvane::bench::RequestCorpus generator(20240611);
        Json generated = Json::array();
        for (int i = 0; i < CORPUS_SIZE; ++i) {
            generated.push_back(generator.next(i));
        }
        // Captured requests reach the analysis as parsed protocol messages: parse the corpus from
        // text so that it sits in memory the way such records do.
        c.requests = Json::parse(generated.dump());
        for (const auto& request : c.requests) {
            c.calls.push_back({request["url"].get_ref<const std::string&>(), request["order"].get<std::int64_t>(),
                               &request["initiator"]});
        }
        return c;
    }();
    return built;
}

void run(benchmark::State& state, const std::vector<std::string>& authorized_ids)
{
    const auto& all = corpus().calls;
    const std::vector<Corpus::Call> calls(all.begin(), all.begin() + state.range(0));
    // The first call compiles the tables; keep that out of the figures.
    benchmark::DoNotOptimize(TagAuditor::process_request(orvane::RequestToClassify("https://x.test/", "x.test")));
    std::size_t index = 0;
    std::size_t findings = 0;
    for (auto _ : state) {
        const auto& call = calls[index];
        orvane::RequestToClassify request(call.url, orvane::bench::SITE);
        request.execution_order = call.order;
        request.initiator = call.initiator;
        request.authorized_ids = authorized_ids;
        request.page_url = std::string_view(orvane::bench::PAGE);
        request.consent_active = true;
        auto finding = TagAuditor::process_request(request);
        findings += finding ? 1 : 0;
        benchmark::DoNotOptimize(finding);
        index = index + 1 == calls.size() ? 0 : index + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["corpus"] = static_cast<double>(calls.size());
    state.counters["finding_share"] = static_cast<double>(findings) / static_cast<double>(state.iterations());
}

void BM_process_request(benchmark::State& state)
{
    run(state, {});
}
BENCHMARK(BM_process_request)->Arg(CORPUS_SIZE)->Arg(500);

void BM_process_request_with_authorized_ids(benchmark::State& state)
{
    run(state, {"GTM-ABC123", "MAIN/PROD"});
}
BENCHMARK(BM_process_request_with_authorized_ids)->Arg(CORPUS_SIZE);

/// The same corpus taken the way the crawl takes it: page by page, each page's 500 requests just
/// parsed from the protocol's text (untimed) before they are classified.
void BM_process_request_page_by_page(benchmark::State& state)
{
    constexpr std::size_t PAGE_SIZE = 500;
    const Json& requests = corpus().requests;
    std::vector<std::string> page_texts;
    for (std::size_t start = 0; start + PAGE_SIZE <= requests.size(); start += PAGE_SIZE) {
        Json page = Json::array();
        for (std::size_t i = start; i < start + PAGE_SIZE; ++i) {
            page.push_back(requests[i]);
        }
        page_texts.push_back(page.dump());
    }
    benchmark::DoNotOptimize(TagAuditor::process_request(orvane::RequestToClassify("https://x.test/", "x.test")));
    const std::vector<std::string> no_ids;
    std::size_t page_index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Json page = Json::parse(page_texts[page_index]);
        page_index = (page_index + 1) % page_texts.size();
        state.ResumeTiming();
        for (const auto& request : std::as_const(page)) {
            orvane::RequestToClassify classified(request["url"].get_ref<const std::string&>(), orvane::bench::SITE);
            classified.execution_order = request["order"].get<std::int64_t>();
            classified.initiator = &request["initiator"];
            classified.authorized_ids = no_ids;
            classified.page_url = std::string_view(orvane::bench::PAGE);
            classified.consent_active = true;
            auto finding = TagAuditor::process_request(classified);
            benchmark::DoNotOptimize(finding);
        }
        state.PauseTiming();
        // The page is released outside the timed part.
        page = Json();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(PAGE_SIZE));
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * PAGE_SIZE), benchmark::Counter::kIsRate);
    state.counters["corpus"] = static_cast<double>(page_texts.size() * PAGE_SIZE);
}
BENCHMARK(BM_process_request_page_by_page);

/// For scale: only reading every stack frame URL of each initiator, no classification at all.
/// On a corpus that does not fit the caches this alone is most of the cost of a call.
void BM_read_initiator_urls_only(benchmark::State& state)
{
    const auto& all = corpus().calls;
    const std::vector<Corpus::Call> calls(all.begin(), all.begin() + state.range(0));
    std::size_t index = 0;
    for (auto _ : state) {
        std::size_t bytes = 0;
        orvane::initiator_stack::visit_stack_urls(*calls[index].initiator,
                                                  [&bytes](std::string_view url) { bytes += url.size() + url[0]; });
        benchmark::DoNotOptimize(bytes);
        index = index + 1 == calls.size() ? 0 : index + 1;
    }
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_read_initiator_urls_only)->Arg(CORPUS_SIZE)->Arg(500);

void BM_detect_event_from_request(benchmark::State& state)
{
    const auto& calls = corpus().calls;
    std::size_t index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TagAuditor::detect_event_from_request(calls[index].url));
        index = index + 1 == calls.size() ? 0 : index + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_detect_event_from_request);

} // namespace

BENCHMARK_MAIN();
