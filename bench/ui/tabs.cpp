// Routing one page's rows into the result tables the way the main window does after every page
// (sorting off, rows added, sorting back on), with the tables already holding 49 pages' rows: the
// 50th page of a full-site crawl, the largest a crawl gets.
#include "gui_bench_main.h"
#include "page_results.h"

#include "ui/tabs/datalayer_tab.h"
#include "ui/tabs/network_tab.h"
#include "ui/tabs/scripts_tab.h"

#include <QApplication>
#include <QTabWidget>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using orvane::bench::Json;

constexpr int PAGES_BEFORE = 49;
constexpr std::size_t SCRIPTS_PER_PAGE = 30;

const std::vector<Json>& pages()
{
    static const std::vector<Json> results = orvane::bench::generated_page_results(SCRIPTS_PER_PAGE);
    return results;
}

struct ResultTabs {
    QTabWidget window;
    orvane::NetworkTab* network = new orvane::NetworkTab();
    orvane::ScriptsTab* scripts = new orvane::ScriptsTab();
    orvane::DataLayerTab* datalayer = new orvane::DataLayerTab();

    ResultTabs()
    {
        window.addTab(network, QStringLiteral("Network"));
        window.addTab(scripts, QStringLiteral("Scripts"));
        window.addTab(datalayer, QStringLiteral("DataLayer"));
        window.resize(1440, 900);
    }

    void set_sorting(bool on)
    {
        for (QTableWidget* table : {network->table, scripts->table, datalayer->table}) {
            table->setSortingEnabled(on);
        }
    }

    // The main window's routing of one processed page result into the three tables.
    void add_page(const Json& result, bool with_events)
    {
        set_sorting(false);
        for (const Json& finding : result["scripts"]) {
            scripts->add_script_entry(finding);
        }
        const QString page_url = QString::fromStdString(result.value("url", "Unknown"));
        for (const Json& entry : result["network"]) {
            network->add_network_entry(QString::fromStdString(entry.value("url", "")),
                                       QString::fromStdString(entry.value("domain", "unknown")),
                                       QString::fromStdString(entry.value("type", "unknown")),
                                       QString::fromStdString(entry.value("vendor", "Unknown")),
                                       QString::fromStdString(entry.value("loader", "N/A")),
                                       entry.value("is_managed", Json(false)), entry.value("blocking", false), page_url,
                                       entry.value("status", 200));
        }
        if (with_events) {
            for (const Json& event : result["audit-data"]["events"]) {
                datalayer->add_event(event, page_url);
            }
        }
        set_sorting(true);
    }

    struct Sizes {
        int network;
        int scripts;
        int datalayer;
    };
    Sizes sizes() const
    {
        return {network->table->rowCount(), scripts->table->rowCount(), datalayer->table->rowCount()};
    }
    void truncate(const Sizes& sizes)
    {
        network->table->setRowCount(sizes.network);
        scripts->table->setRowCount(sizes.scripts);
        datalayer->table->setRowCount(sizes.datalayer);
    }
};

// `with_events`: the page's data-layer events too; `shown`: the window is on screen (offscreen
// platform) with the network tab in front, and the pending layout and paint run after the rows.
void run(benchmark::State& state, bool with_events, bool shown)
{
    ResultTabs tabs;
    if (shown) {
        tabs.window.show();
    }
    for (int page = 0; page < PAGES_BEFORE; ++page) {
        tabs.add_page(pages()[page % pages().size()], with_events);
    }
    QApplication::processEvents();
    const ResultTabs::Sizes before = tabs.sizes();
    std::size_t index = 0;
    for (auto _ : state) {
        tabs.add_page(pages()[index], with_events);
        if (shown) {
            QApplication::processEvents();
        }
        state.PauseTiming();
        tabs.truncate(before);
        QApplication::processEvents();
        index = (index + 1) % pages().size();
        state.ResumeTiming();
    }
    state.counters["rows_before"] = before.network + before.scripts + before.datalayer;
}

void BM_page_rows_network_and_scripts(benchmark::State& state)
{
    run(state, false, false);
}
BENCHMARK(BM_page_rows_network_and_scripts)->Unit(benchmark::kMillisecond);

void BM_page_rows_with_events_shown(benchmark::State& state)
{
    run(state, true, true);
}
BENCHMARK(BM_page_rows_with_events_shown)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return orvane::bench::run_gui_benchmarks(argc, argv);
}
