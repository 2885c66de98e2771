// What a `record_` call costs the thread that makes it, with every gate open and the analytics
// service slow (answers after five seconds) or down (connection refused), and without a key.
// Each call is timed on its own; the figures are the median, the 99th percentile and the worst
// call in microseconds. The target is under 50 us per call.
#include "private_profile_main.h"

#include "loopback_site_server.h"

#include "core/config.h"
#include "core/diagnostics/privacy_manager.h"
#include "core/diagnostics/telemetry.h"

#include <httplib.h>

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using orvane::telemetry;
using Clock = std::chrono::steady_clock;

enum Service { SLOW = 0, DOWN = 1, NO_KEY = 2 };

/// The analytics host for a scenario; the slow service lives as long as the returned holder.
std::shared_ptr<void> point_at(Service service)
{
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    std::shared_ptr<void> holder;
    std::string host = "http://127.0.0.1:1";
    if (service == SLOW) {
        auto folder = std::make_shared<QTemporaryDir>();
        auto server = std::make_shared<orvane::LoopbackSiteServer>(folder->path().toStdString());
        server->set_handler([raw = server.get()](const orvane::ServedRequest&, httplib::Response& response) {
            for (int waited = 0; waited < 5000 && raw->serving(); waited += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            response.status = 200;
            return true;
        });
        server->start();
        host = "http://127.0.0.1:" + std::to_string(server->http_port());
        holder =
            std::make_shared<std::pair<std::shared_ptr<QTemporaryDir>, std::shared_ptr<orvane::LoopbackSiteServer>>>(
                folder, server);
    }
    ::setenv("ORVANE_POSTHOG_KEY", service == NO_KEY ? "" : ("phc_" + std::string(44, 'b')).c_str(), 1);
    ::setenv("ORVANE_POSTHOG_HOST", host.c_str(), 1);
    orvane::testing::reload_app_config();
    orvane::Telemetry::reset_for_tests();
    orvane::privacy_manager()._save_consent(orvane::PrivacyMode::Standard, true, true);
    telemetry().enable_basic();
    return holder;
}

void run(benchmark::State& state, const std::function<void()>& call)
{
    const auto holder = point_at(Service(state.range(0)));
    std::vector<double> micros;
    micros.reserve(std::size_t(state.max_iterations));
    for (auto _ : state) {
        const auto start = Clock::now();
        call();
        const auto elapsed = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        micros.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
    state.counters["dropped"] = double(telemetry().dropped());
    state.SetLabel(state.range(0) == SLOW ? "service slow" : state.range(0) == DOWN ? "service down" : "no key");
    // The exit bound is part of the story: shutting down never waits past its budget.
    const auto exit_start = Clock::now();
    telemetry().shutdown();
    state.counters["exit_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - exit_start).count();
}

void BM_record_app_launch(benchmark::State& state)
{
    run(state, [] { telemetry().record_app_launch(); });
}

void BM_record_crawl(benchmark::State& state)
{
    const nlohmann::ordered_json crawl{
        {"pages_crawled", 50}, {"duration_seconds", 212}, {"user_type", "guest"}, {"crawl_mode", "full"}};
    run(state, [&crawl] { telemetry().record_crawl(crawl); });
}

void BM_record_crash(benchmark::State& state)
{
    run(state, [] { telemetry().record_crash(QStringLiteral("std::runtime_error"), QStringLiteral("crawler")); });
}

// 5,000 calls per run: a busy day of use, below the hand-over bound, so the figure is the
// cost of handing an event over rather than of dropping it.
#define ORVANE_RECORD_BENCH(name)                                                                                      \
    BENCHMARK(name)->Arg(SLOW)->Arg(DOWN)->Arg(NO_KEY)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond)

ORVANE_RECORD_BENCH(BM_record_app_launch);
ORVANE_RECORD_BENCH(BM_record_crawl);
ORVANE_RECORD_BENCH(BM_record_crash);

} // namespace

int main(int argc, char** argv)
{
    return orvane::bench::run_with_private_profile(argc, argv);
}
