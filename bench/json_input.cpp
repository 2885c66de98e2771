// Reading DevTools messages: what the scan for lone surrogate escapes costs next to parsing.
#include "core/json_input.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using Json = nlohmann::ordered_json;

/// A large `Runtime.evaluate` reply as Chromium writes it: a page-auditor answer of about 1 MB,
/// non-ASCII text as \u escapes, quotes and line ends escaped, emoji as escaped pairs.
std::string evaluate_reply(bool lone_surrogate)
{
    Json events = Json::array();
    for (int i = 0; i < 2000; ++i) {
        events.push_back({{"event", "view_item_" + std::to_string(i)},
                          {"page_url", "https://www.example-shop.test/catalogue/item-" + std::to_string(i)},
                          {"data",
                           {{"item_name", "Caf\xC3\xA9 cr\xC3\xA8me \xF0\x9F\x98\x80 \"special\" edition"},
                            {"description", std::string(300, 'x') + "\nsecond line\tand a tab"}}}});
    }
    Json reply = {{"id", 4711}, {"result", {{"result", {{"type", "object"}, {"value", {{"events", events}}}}}}}};
    std::string text = reply.dump(-1, ' ', /*ensure_ascii=*/true);
    if (lone_surrogate) {
        // The last item's emoji cut in half, as a clip in the page would leave it.
        const std::size_t pair = text.rfind("\\ud83d\\ude00");
        text.replace(pair, 12, "\\ud83d");
    }
    return text;
}

void BM_scan_only(benchmark::State& state)
{
    const std::string text = evaluate_reply(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::find_lone_surrogate_escape(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_scan_only)->Unit(benchmark::kMicrosecond);

void BM_parse_plain(benchmark::State& state)
{
    const std::string text = evaluate_reply(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Json::parse(text, nullptr, false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_plain)->Unit(benchmark::kMicrosecond);

void BM_parse_external_nothing_to_repair(benchmark::State& state)
{
    const std::string text = evaluate_reply(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::parse_external_json(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_external_nothing_to_repair)->Unit(benchmark::kMicrosecond);

void BM_parse_external_one_lone_surrogate(benchmark::State& state)
{
    const std::string text = evaluate_reply(true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::parse_external_json(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_external_one_lone_surrogate)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
