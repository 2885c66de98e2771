// What the window does on the GUI thread with one page result in the middle of a crawl: the
// worker's result queued, then processed on the next turn of the event loop - rows into the
// network, scripts and data-layer tables, the aggregator fed, the overview and issues views
// rebuilt - at the 50th page of a full-site crawl, the largest a crawl gets. The window is shown
// (offscreen platform), so the layout and paint that follow are part of the figure.
#include "gui_bench_main.h"
#include "page_results.h"

#include "main_window/main_window.h"
#include "ui/tabs/datalayer_tab.h"
#include "ui/tabs/network_tab.h"
#include "ui/tabs/scripts_tab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using orvane::bench::Json;

constexpr int PAGES_BEFORE = 49;

const std::vector<Json>& pages()
{
    static const std::vector<Json> results = orvane::bench::generated_page_results(0);
    return results;
}

/// The n-th page of the crawl: one of the generated pages under its own address.
Json page(int n)
{
    Json result = pages()[std::size_t(n) % pages().size()];
    result["url"] = std::string(orvane::bench::PAGE) + "/page-" + std::to_string(n);
    return result;
}

/// Queues a result as the worker's signal does and runs the loop until it has been processed.
void deliver(orvane::MainWindow& window, const Json& result)
{
    window.handle_audit_result(result);
    while (window.scan_for_test().has_pending_results()) {
        QApplication::processEvents();
    }
    QApplication::processEvents();
}

void BM_page_result_at_page_50(benchmark::State& state)
{
    const Json fiftieth = page(PAGES_BEFORE);
    for (auto _ : state) {
        state.PauseTiming();
        // A profile where the first-run privacy prompt has been answered: no modal dialog.
        QSettings(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy"))
            .setValue(QStringLiteral("privacy_consent_given"), true);
        auto window = std::make_unique<orvane::MainWindow>();
        window->scan_for_test().begin_without_worker_for_test(); // as starting a crawl does
        window->show();
        for (int n = 0; n < PAGES_BEFORE; ++n) {
            deliver(*window, page(n));
        }
        // Pages arrive a third of a second apart at the least: what the 49th left for the loop
        // (deferred layouts, deletions) is done by the time the 50th comes.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        state.ResumeTiming();

        deliver(*window, fiftieth);

        state.PauseTiming();
        state.counters["network_rows"] = window->findChild<orvane::NetworkTab*>()->table->rowCount();
        state.counters["script_rows"] = window->findChild<orvane::ScriptsTab*>()->table->rowCount();
        state.counters["event_rows"] = window->findChild<orvane::DataLayerTab*>()->table->rowCount();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_page_result_at_page_50)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

int main(int argc, char** argv)
{
    return orvane::bench::run_gui_benchmarks(argc, argv);
}
