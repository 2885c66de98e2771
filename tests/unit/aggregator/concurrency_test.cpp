/*
 * Four writer threads feed one aggregator a hundred generated pages while a reader keeps taking
 * reports from it; the result is then compared with a second aggregator that got the same pages
 * from one thread. crawl_page derives a page from its number alone, so both runs see identical
 * input. canonical drops or sorts what depends on arrival order before the final reports are
 * compared. The writers must be joined before the reader, whose loop runs until they have counted
 * themselves out.
 */
#include "aggregator_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace orvane {
namespace {

using test::finding;
using test::Json;
using test::page_url;
using test::PageBuilder;
using test::potential;
using test::shadow;

/// Page `i` of a crawl whose pages share vendors, hosts and containers but differ in detail.
Json crawl_page(int i)
{
    PageBuilder page(page_url(i));
    // The moduli differ so that pages overlap only in part. Page 9, for example, gets p2.js, the
    // host w1.widgets.test and the Hotjar script 4.js.
    page.script(finding("Google Tag Manager", "https://www.googletagmanager.com/gtm.js?id=GTM-ABC", true))
        .script(shadow("Meta Pixel", "https://connect.facebook.net/p" + std::to_string(i % 7) + ".js"))
        .script(finding("Unknown", "https://w" + std::to_string(i % 4) + ".widgets.test/x.js"));
    if (i % 3 == 0) {
        page.script(potential("Hotjar", "https://static.hotjar.com/c/" + std::to_string(i % 5) + ".js"));
        page.data_layer(i % 6 == 0 ? 0 : 75);
    }
    if (i % 2 == 0) {
        page.script(finding("Google Ads", "https://www.googletagmanager.com/gtag/js?id=AW-55", true));
    }
    if (i % 4 == 1) {
        page.consent("OneTrust");
    }
    page.tag_manager("gtm", {{"id", "GTM-ABC"}});
    if (i % 10 == 0) {
        page.tag_manager("tealium", {{"account", "acme"}, {"profile", "main"}});
    }
    // A report suite per page keeps the containers changing for as long as pages come in.
    page.analytics("Google Analytics 4", {{{"id", "G-1"}}}).analytics("Adobe Analytics", {"acme-" + std::to_string(i)});
    // The severity varies from 4 to 6 under one description, so the merged severity must not
    // depend on which page came first or last.
    page.performance_counts(i % 3, i % 4, i % 2).performance_issue(4 + i % 3, "Tag bloat detected", "x");
    return page.build();
}

/// The parts of a site report that do not depend on the order pages arrived in, in a form that
/// compares by value (sorted keys, sorted sets).
nlohmann::json canonical(const Json& report)
{
    const auto sorted_dumps = [](const Json& list) {
        std::vector<std::string> out;
        for (const auto& item : list) {
            out.push_back(item.dump());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    nlohmann::json out;
    Json summary = report["pillar_summary"];
    // A reference into the copy, so sorting here changes what the dump below writes.
    auto& list = summary["1_tracking_integrity"]["unmanaged_vendor_list"];
    std::sort(list.begin(), list.end());
    out["summary"] = summary.dump();

    for (const auto& [pillar, issues] : report["pillar_issues"].items()) {
        std::multiset<std::pair<int, std::string>> entries;
        for (const auto& issue : issues) {
            // Details are left out because page counts and example texts can depend on arrival
            // order. The multiset keeps repeats, so a finding listed twice differs from one listed
            // once.
            entries.emplace(issue["severity"].get<int>(), issue["description"].get<std::string>());
        }
        out["issues"][pillar] = entries;
    }
    // Dumped unsorted, so the stack itself must come out in the same order however the pages were
    // interleaved.
    out["active_stack"] = report["active_stack"].dump();
    for (const auto& row : report["unmanaged_tags"]) {
        // The row's url is not compared, since it comes from whichever page brought the vendor
        // first.
        out["unmanaged"][row["name"].get<std::string>() + row["domain"].get<std::string>()] = {
            row["pages_count"], row["severity"], row["issue_type"]};
    }
    for (const auto& [host, record] : report["vendor_map"].items()) {
        out["vendor_map"][host] = {sorted_dumps(record["scripts"]), sorted_dumps(record["pages_found"]),
                                   sorted_dumps(record["managed_tags"])};
    }
    for (const auto& [kind, items] : report["containers"]["tag_managers"].items()) {
        out["tag_managers"][kind] = sorted_dumps(items);
    }
    for (const auto& [key, items] : report["containers"]["audit_results"]["analytics"].items()) {
        out["analytics"][key] = sorted_dumps(items);
    }
    out["data_layer_stats"] = report["data_layer_stats"].dump();
    return out;
}

TEST(Concurrency, WritersAndAReaderAgreeWithOneThreadAfterwards)
{
    constexpr int WRITERS = 4;
    constexpr int PAGES_EACH = 25;
    AuditAggregator aggregator;
    std::atomic<int> writers_left = WRITERS;
    std::atomic<int> snapshots = 0;
    std::atomic<bool> consistent = true;

    std::thread reader([&] {
        int last_pages = 0;
        // The second condition forces one pass even if the writers finish before this thread gets
        // to run.
        while (writers_left.load() > 0 || snapshots.load() == 0) {
            const Json report = aggregator.site_report();
            const Json& stats = report["data_layer_stats"];
            const int pages = stats["pages_with_datalayer"].get<int>() + stats["pages_without_datalayer"].get<int>();
            // One snapshot: every record was taken at the same moment, and pages only ever come in.
            const bool ok = pages >= last_pages &&
                            report["pillar_summary"]["1_tracking_integrity"]["unmanaged_vendors"] ==
                                report["unmanaged_tags"].size() &&
                            std::all_of(report["vendor_map"].begin(), report["vendor_map"].end(),
                                        [&](const Json& host) { return host["page_count"].get<int>() <= pages; });
            consistent = consistent && ok;
            last_pages = pages;
            // The results are discarded; the calls are there to overlap these queries with the
            // writers.
            aggregator.get_containers();
            aggregator.get_pillar_scores();
            aggregator.get_critical_issues_count();
            ++snapshots;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        // w is copied because the loop variable changes while the thread runs. Writer 2 adds pages
        // 50 to 74, so the ranges never overlap.
        writers.emplace_back([&, w] {
            for (int n = 0; n < PAGES_EACH; ++n) {
                aggregator.add_page_result(crawl_page(w * PAGES_EACH + n));
            }
            --writers_left;
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    reader.join();

    EXPECT_TRUE(consistent);
    EXPECT_GT(snapshots.load(), 0);
    // The reference run adds pages 0 to 99 in order on this thread.
    AuditAggregator sequential;
    for (int i = 0; i < WRITERS * PAGES_EACH; ++i) {
        sequential.add_page_result(crawl_page(i));
    }
    EXPECT_EQ(aggregator.total_pages(), WRITERS * PAGES_EACH);
    EXPECT_EQ(aggregator.total_scripts(), sequential.total_scripts());
    EXPECT_EQ(canonical(aggregator.site_report()), canonical(sequential.site_report()));
}

} // namespace
} // namespace orvane
