// The crawl follows the user's consent and asset-blocking choices.

#include "crawl_harness.h"

#include "core/settings_manager.h"

namespace orvane::test {
namespace {

// Runs single-page crawls of fixture pages to check that saved settings change what a crawl does.
// Each test saves its setting through the SettingsManager singleton first and only then calls
// crawl(), which aims a request at the fixture's own site. The outcome is judged from two sides:
// the crawl report and the requests the site counted.
class CrawlSettingsTest : public ::testing::Test {
protected:
    void TearDown() override { expect_nothing_left_behind(); }

    CrawlReport crawl(const QString& url)
    {
        CrawlRequest request;
        request.url = url;
        request.mode = CrawlMode::SinglePage;
        request.overrides = site.overrides();
        return run_crawl(request);
    }

    // Declared before site, so it is constructed first and destroyed last; TearDown runs while
    // both still exist.
    IsolatedProfile profile;
    CrawlSite site{fixture_path("sites"), "www.asset-shop.test"};
};

TEST_F(CrawlSettingsTest, WithAutoAcceptOffTheConsentBannerIsLeftAlone)
{
    SettingsManager::get_instance().save(Json{{"bypass_consent", false}});
    const CrawlReport report = crawl(QStringLiteral("http://www.asset-shop.test/consent/"));
    ASSERT_TRUE(report.finished);
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.log_lines_with(QStringLiteral("Bypassed consent gate")), 0);
    EXPECT_EQ(report.log_lines_with(QStringLiteral("Consent banner left untouched")), 1);
    EXPECT_EQ(site.count_containing("hotjar-3500001"), 0) << "the tag behind the consent click never loads";
    EXPECT_FALSE(result_mentions(report.results[0], "hotjar-3500001.js"));
}

TEST_F(CrawlSettingsTest, BlockedAssetsAreNotLoadedButVendorRequestsAre)
{
    struct Case {
        Json blocked;
        // Holds for the stylesheet, the photo and the font alike: true means each count must rise
        // during the crawl, false that none may.
        bool site_files_load;
    };
    // Nothing blocked, then the three default types (images, fonts, stylesheets) plus media.
    const Case cases[] = {{Json::array(), true}, {Json{"image", "font", "stylesheet", "media"}, false}};
    for (const auto& c : cases) {
        SettingsManager::get_instance().save(Json{{"block_assets", c.blocked}});
        // Readings are taken before each crawl because one site serves both cases. Without them
        // the second case, which expects no loads, would see the first case's requests and fail.
        const int css_before = site.count("www.asset-shop.test", "/assets/site.css");
        const int png_before = site.count("www.asset-shop.test", "/assets/photo.png");
        const int font_before = site.count("www.asset-shop.test", "/assets/brand.woff2");
        const int pixel_before = site.count_containing("pid=ASSETPIXEL");
        const CrawlReport report = crawl(QStringLiteral("http://www.asset-shop.test/assets/"));
        ASSERT_TRUE(report.finished) << c.blocked.dump();
        ASSERT_EQ(report.results.size(), 1u) << c.blocked.dump();
        const Json& page = report.results[0];
        EXPECT_EQ(site.count("www.asset-shop.test", "/assets/site.css") > css_before, c.site_files_load)
            << c.blocked.dump();
        EXPECT_EQ(site.count("www.asset-shop.test", "/assets/photo.png") > png_before, c.site_files_load)
            << c.blocked.dump();
        EXPECT_EQ(site.count("www.asset-shop.test", "/assets/brand.woff2") > font_before, c.site_files_load)
            << c.blocked.dump();
        // Exactly one pixel request per crawl is expected in both cases, so blocking must neither
        // drop nor repeat it. The site's own files only need their count to rise.
        EXPECT_EQ(site.count_containing("pid=ASSETPIXEL") - pixel_before, 1) << c.blocked.dump();
        EXPECT_TRUE(result_mentions(page, "pid=assetpixel")) << page.dump(1);
        EXPECT_TRUE(result_mentions(page, "hotjar-4400001.js")) << page.dump(1);
    }
}

} // namespace
} // namespace orvane::test
