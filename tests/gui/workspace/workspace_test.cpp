// The workspace panel, cloud sync, the site validation dialog and the signed-in crawl start, through
// the real window offscreen, against the Firestore and Authentication emulators; dialogs are answered
// by the test and web pages are caught before they reach a browser.
#include "main_window/main_window.h"
#include "support/main_window_view.h"

#include "auth_test_support.h"
#include "core/aggregator/aggregator.h"
#include "core/cloud/org_service.h"
#include "core/cloud/workspace_workers.h"
#include "core/crawl/scan_worker.h"
#include "support/test_support.h"
#include "ui/workspace_panel.h"
#include "workspace_seed.h"
#include "workspace_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <QCoro/QCoroTimer>

#include <memory>
#include <stdexcept>

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Drives a MainWindow through sign-in, property selection, page results, cloud sync and crawl
// start, then checks its widgets, the dialogs seen and the audits stored. A fixture test seeds and
// commits its organisations first, because signed_in_window loads them, and plans its dialog
// answers before the action that raises the dialogs. Replies arrive through the event loop, so
// wait_until keeps it running in 20 ms steps and returns the condition's last value, after 15
// seconds at the latest by default. To hold or fail a single cloud call, tests swap a function in
// cloud_steps_for_test for one of the coroutines below.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms) {
        QTest::qWait(20);
    }
    return done();
}

/// A processed page result as the crawl sends it, with one unmanaged tag.
Json page_result(const std::string& url)
{
    // The audited URL serves both as the page's address and as the tag's page_detected, so the
    // finding belongs to the page it came with.
    return Json{{"url", url},
                {"scripts", Json::array({Json{{"name", "Meta Pixel"},
                                              {"page_detected", url},
                                              {"url", "https://connect.facebook.net/en_US/fbevents.js"},
                                              {"loader", "Hardcoded"},
                                              {"is_managed", false},
                                              {"issue", "Unmanaged tag"},
                                              {"pillar", 1},
                                              {"severity", 8}}})},
                {"network", Json::array()},
                {"audit-data", Json::object()}};
}

/// A cloud step the test holds until it lets it go: it counts its calls, then answers or throws.
struct HeldStep {
    // Raised on entry, before the first wait, so a count of 1 tells the test that the window is
    // now suspended in this step.
    int calls = 0;
    bool released = false;
};

/// Held by the test; the state is shared, so the step may outlive the window that awaits it.
QCoro::Task<bool> held_check(std::shared_ptr<HeldStep> step)
{
    // The shared pointer is taken by value and so lives in the coroutine frame, which keeps the
    // state valid after the test's lambda or window is gone.
    ++step->calls;
    while (!step->released) {
        // Sleeping through the event loop instead of blocking lets the window handle clicks and
        // close events during the wait.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    // False means "not registered", the answer that leads to the site validation question.
    co_return false;
}

// Answers with success, so a window that still reacted after closing would have an outcome to
// show, and the test would notice the extra dialog.
QCoro::Task<Json> held_upload(std::shared_ptr<HeldStep> step)
{
    ++step->calls;
    while (!step->released) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    co_return Json{{"success", true}, {"audit_id", "late"}};
}

/// A step that fails after it has suspended once, as a network step does.
template <typename T>
QCoro::Task<T> exploding()
{
    // The suspension makes the exception surface when the coroutine is resumed, not inside the
    // call that started it, so the caller's handling around its await is what gets tested.
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    throw std::runtime_error("directory exploded");
    co_return T{};
}

/// How Qt shows a text in the given format: the plain text a reader sees and how many images it draws.
std::pair<QString, int> shown_as(const QString& text, Qt::TextFormat format)
{
    // AutoText is settled by Qt::mightBeRichText, the test Qt itself applies to such texts; other
    // formats than RichText count as plain.
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    QTextDocument document;
    if (rich) {
        document.setHtml(text);
    } else {
        document.setPlainText(text);
    }
    // QTextDocument keeps an image as a fragment with an image format, so walking the fragments
    // finds images that the plain text does not spell out.
    int images = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            images += fragment.fragment().charFormat().isImageFormat() ? 1 : 0;
        }
    }
    // Text taken as plain comes back unchanged, tags included, while rendered markup loses its
    // tags; comparing with the literal string tells the two apart.
    return {document.toPlainText(), images};
}

// Needed where the same title comes up more than once in a test: the caller notes the count before
// an action and waits for one more, since saw() would already be true from the earlier dialog.
int count_seen(const Answerer& answers, const QString& title)
{
    return static_cast<int>(
        std::count_if(answers.seen.begin(), answers.seen.end(), [&title](const Seen& s) { return s.title == title; }));
}

// Holds what one test needs around a signed-in window. The window is owned here, not by the test
// body, so TearDown can close it even when an ASSERT ended the test early.
class WorkspaceTest : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        start_with_empty_workspace(EMAIL, uid);
        // A skip raised in the base set-up only returns from the function that raised it, so this
        // one has to stop by itself.
        if (IsSkipped()) {
            return;
        }
        use_firestore(SharedPeers::firestore().base());
        // Stored before any window is built, so consent is already on record when signed_in_window
        // creates one.
        QSettings(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy"))
            .setValue(QStringLiteral("privacy_consent_given"), true);
        // Both schemes are caught, so pages the window opens end up in urls and the tests can
        // check their addresses.
        for (const char* scheme : {"http", "https"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &urls, "open");
        }
    }

    void TearDown() override
    {
        for (const char* scheme : {"http", "https"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
        // The window is empty when set-up was skipped or when the test has already destroyed it.
        // It has to go before the service it uses is reset below.
        if (window) {
            window->close();
            window.reset();
        }
        // The organisation service is a single shared instance, so roles and cached organisations
        // would otherwise carry over into the next test.
        OrgService::reset_for_tests();
        CloudTest::TearDown();
    }

    // Replaces the Firestore address alone and keeps the three authentication addresses, so a test
    // can turn to a faulty store halfway and stay signed in.
    void use_firestore(const std::string& base)
    {
        auto& auth = SharedPeers::auth();
        configure(auth.identity_toolkit_base(), auth.identity_toolkit_v3_base(), auth.secure_token_base(), base);
    }

    /// Signs in, then opens the window, which loads the organisations and the first one's properties.
    MainWindow& signed_in_window(int expected_properties)
    {
        // The returned reference points into the fixture's window and is dead once the test resets
        // it. Sign-in comes first, because the window is expected to load its organisations on
        // opening.
        AuthManager& auth = start_program();
        EXPECT_TRUE(auth.login(QString::fromLatin1(EMAIL), QString::fromLatin1(PASSWORD)).first);
        remember_tokens(auth);
        window = std::make_unique<MainWindow>();
        window->resize(1280, 800);
        window->show();
        // With no properties expected the count matches from the start, so the loader row must be
        // hidden as well before the panel counts as settled. On a timeout the sidebar text is
        // printed to show where it stopped.
        EXPECT_TRUE(wait_until([&] {
            return workspace_panel(*window)->properties_list->count() == expected_properties &&
                   workspace_panel(*window)->loader_row->isHidden();
        })) << workspace_panel(*window)->sidebar_status->text().toStdString();
        return *window;
    }

    /// Feeds one page result into the window as the crawl's worker would.
    void process_page(MainWindow& w, const std::string& url)
    {
        // A run is begun just for the first page; later pages join the one in progress, so its
        // page count carries on.
        if (!w.scan_for_test().aggregator()) {
            w.scan_for_test().begin_without_worker_for_test();
        }
        const int before = w.scan_for_test().pages_count();
        w.handle_audit_result(page_result(url));
        // The count rises after the call returns, hence the wait. A failing ASSERT ends this
        // helper but not the test that called it, and it needs the void return type.
        ASSERT_TRUE(wait_until([&] { return w.scan_for_test().pages_count() == before + 1; }));
    }

    // Counts the documents in the emulator itself, so a test learns what was really stored and not
    // what the window reports.
    int stored_audits(const std::string& org_id, const std::string& site_id)
    {
        return static_cast<int>(seed.documents("organizations/" + org_id + "/sites/" + site_id + "/audits").size());
    }

    WorkspaceSeed seed{SharedPeers::firestore()};
    OpenedUrls urls;
    Answerer answers;
    std::unique_ptr<MainWindow> window;
    // Set for the life of the fixture; the addresses expected in urls begin with this value.
    ScopedEnv web_url{"ORVANE_WEB_URL", "https://app.orvane.test"};
    static constexpr const char* EMAIL = "workspace@orvane.test";
    // Handed to the set-up call that empties the workspace and then used as the member id when
    // seeding, so the memberships belong to the account that signs in.
    std::string uid;
};

TEST_F(WorkspaceTest, PanelListsOrganisationsAndPropertiesAndFollowsTheSelection)
{
    // One character makes the difference: the 46-character URL is cut to its first 42 plus three
    // dots, 45 in all, while the 45-character URL is shown whole.
    const std::string long_url = "https://www.example.com/" + std::string(46 - 24, 'a');   // 46 characters
    const std::string exact_url = "https://shop.example.com/" + std::string(45 - 25, 'b'); // 45 characters
    seed.org("org-a", "Acme Retail").member(uid, "org-a", "owner");
    seed.site("org-a", "a1", long_url, "Main site");
    // The last_audit value is what gives this entry its check mark and the extra tooltip line; the
    // first site has none and shows no mark.
    seed.site("org-a", "a2", Json{{"url", exact_url}, {"name", "Shop"}, {"last_audit", "2026-12-01"}});
    seed.org("org-b", "Beta Media").member(uid, "org-b", "viewer");
    seed.commit();
    MainWindow& w = signed_in_window(2);

    WorkspacePanel& panel = *workspace_panel(w);
    EXPECT_TRUE(target_panel(w)->isVisible());
    ASSERT_EQ(panel.org_combo->count(), 2);
    EXPECT_EQ(panel.org_combo->itemText(0), QStringLiteral("Acme Retail"));
    EXPECT_EQ(panel.org_combo->itemText(1), QStringLiteral("Beta Media"));
    EXPECT_EQ(panel.properties_list->item(0)->text(),
              QString::fromStdString(long_url.substr(0, 42)) + QStringLiteral("..."));
    EXPECT_EQ(panel.properties_list->item(1)->text(), QString::fromStdString(exact_url) + QStringLiteral(" ✓"));
    EXPECT_EQ(panel.properties_list->item(1)->toolTip(),
              QStringLiteral("URL: %1\nOrganization: Acme Retail\nLast audit: 2026-12-01\n\n"
                             "Click to load this property for crawling")
                  .arg(QString::fromStdString(exact_url)));
    EXPECT_EQ(panel.sidebar_status->text(), QStringLiteral("2 properties found for Acme Retail"));
    EXPECT_EQ(panel.status_icon->text(), QStringLiteral("🟢"));
    EXPECT_TRUE(panel.add_property_btn->isVisible()) << "an owner may add properties";
    EXPECT_TRUE(console_widget(w)->toPlainText().contains(QStringLiteral("Loaded 2 organizations")));

    // A property click fills the URL field and remembers the site for the next sync.
    panel.properties_list->setCurrentRow(1);
    // Changing the current row from code does not emit itemClicked, so the click is signalled by
    // hand.
    emit panel.properties_list->itemClicked(panel.properties_list->item(1));
    EXPECT_EQ(url_field(w)->text(), QString::fromStdString(exact_url));
    ASSERT_TRUE(w.site_context_for_test().has_value());
    EXPECT_EQ(*w.site_context_for_test(),
              (Json{{"site_id", "a2"}, {"org_id", "org-a"}, {"site_url", exact_url}, {"org_name", "Acme Retail"}}));
    EXPECT_EQ(panel.sidebar_status->text(), QStringLiteral("Loaded: Shop (Last audit: 2026-12-01)"));
    Answerer::save(&w, QStringLiteral("workspace_panel_signed_in.png"));

    panel.add_property_btn->click();
    ASSERT_EQ(urls.opened.size(), 1);
    EXPECT_EQ(urls.opened[0], QUrl(QStringLiteral("https://app.orvane.test/dashboard/workspaces/org-a")));

    // A viewer's organisation lists nothing and offers no "+ Add New Property".
    panel.org_combo->setCurrentIndex(1);
    // An empty list alone would not prove that the answer for the second organisation has arrived,
    // so the wait looks for the status text.
    ASSERT_TRUE(wait_until([&] { return panel.sidebar_status->text().startsWith(QStringLiteral("No properties")); }));
    EXPECT_EQ(panel.sidebar_status->text(),
              QStringLiteral("No properties found. Create your first property in Beta Media!"));
    EXPECT_FALSE(panel.add_property_btn->isVisible());
    EXPECT_EQ(OrgService::instance().get_current_user_role(), QStringLiteral("viewer"));

    // A stale sites answer for an organisation no longer selected changes nothing.
    w._on_sites_loaded(Json::array({Json{{"id", "x"}, {"url", "https://stale.example.com"}}}), QStringLiteral("org-a"));
    // Beta Media is selected at this point, so the answer tagged org-a must be dropped instead of
    // adding its row.
    EXPECT_EQ(panel.properties_list->count(), 0);

    // Refresh: accepted once, then refused within the cooldown with the seconds left.
    w._on_refresh_clicked();
    ASSERT_TRUE(wait_until([&] { return panel.org_combo->count() == 2 && panel.loader_row->isHidden(); }));
    // Calling the slot directly reaches the cooldown check even when the button is disabled.
    w._on_refresh_clicked();
    ASSERT_TRUE(wait_until([&] { return answers.saw(QStringLiteral("Rate Limited")); }));
    EXPECT_TRUE(answers.find(QStringLiteral("Rate Limited"))->message.startsWith(QStringLiteral("Please wait ")));
    EXPECT_FALSE(panel.refresh_btn->isEnabled());

    // Signing out hides the panel; signing in again loads the organisations once more.
    w._handle_logout();
    EXPECT_FALSE(target_panel(w)->isVisible());
    EXPECT_FALSE(w.orgs_loaded_once_for_test());
}

TEST_F(WorkspaceTest, NoOrganisationsAndAFailingDirectoryShowTheirStates)
{
    MainWindow& w = signed_in_window(0);
    EXPECT_EQ(workspace_panel(w)->org_combo->itemText(0), QStringLiteral("⚡ No organizations found"));
    EXPECT_FALSE(workspace_panel(w)->org_combo->isEnabled());
    EXPECT_EQ(workspace_panel(w)->status_icon->text(), QStringLiteral("🔴"));

    // The error slot is called directly, so no failing server is needed. Refresh must stay usable
    // afterwards, because it is the way to retry.
    w._on_orgs_load_error(QStringLiteral("boom"));
    EXPECT_EQ(workspace_panel(w)->org_combo->itemText(0), QStringLiteral("Failed to load organizations"));
    EXPECT_EQ(workspace_panel(w)->refresh_btn->toolTip(), QStringLiteral("Retry loading organizations"));
    EXPECT_TRUE(workspace_panel(w)->refresh_btn->isEnabled());
}

TEST_F(WorkspaceTest, SyncStoresTheAuditUnderTheAuditedUrlsSite)
{
    // The user is an editor here and an admin of the second organisation, so writing is allowed in
    // both and the audited URL alone decides where the audit goes.
    seed.org("org-a", "Acme Retail").member(uid, "org-a", "editor");
    seed.site("org-a", "a1", "https://www.acme.test", "Acme");
    seed.org("org-z", "Zeta").member(uid, "org-z", "admin");
    seed.site("org-z", "z1", "https://zeta.test", "Zeta site");
    seed.commit();
    MainWindow& w = signed_in_window(1);
    ASSERT_EQ(OrgService::instance().get_current_user_role(), QStringLiteral("editor"));

    // Lookup path: the URL belongs to the other organisation's site; the dialog names the selected one.
    process_page(w, "https://zeta.test/pricing");
    ASSERT_TRUE(sync_button(w)->isVisible());
    // Answers are used in the order planned: the first confirms the sync, the second closes the
    // outcome dialog.
    answers.plan(Answerer::confirm());
    answers.plan(Answerer::screenshot_then_confirm(QStringLiteral("sync_success_dialog.png")));
    sync_button(w)->click();
    ASSERT_TRUE(wait_until([&] { return answers.saw(QStringLiteral("Sync Complete")); }));
    EXPECT_EQ(stored_audits("org-z", "z1"), 1);
    EXPECT_TRUE(
        answers.find(QStringLiteral("Sync Complete"))->message.contains(QStringLiteral("Organization: Acme Retail")));
    EXPECT_EQ(sync_button(w)->text(), QStringLiteral("✓ Synced"));
    EXPECT_FALSE(sync_button(w)->isEnabled());
    const Json stored = seed.documents("organizations/org-z/sites/z1/audits")[0]["fields"];
    EXPECT_EQ(stored["site_url"]["stringValue"], "https://zeta.test/pricing");
    EXPECT_EQ(stored["crawl_mode"]["stringValue"], "Single Page Audit");
    // Firestore's REST format carries integers as strings, so one page is "1".
    EXPECT_EQ(stored["pages_crawled"]["integerValue"], "1");

    // Property context and URL disagree: the user is asked, and the URL's own site is the default.
    emit workspace_panel(w)->properties_list->itemClicked(workspace_panel(w)->properties_list->item(0));
    EXPECT_FALSE(sync_button(w)->isVisible()) << "a property click hides the button";
    process_page(w, "https://zeta.test/about");
    answers.plan(Answerer::confirm());
    answers.plan(Answerer::confirm()); // "Choose Site": the audited URL's site
    sync_button(w)->click();
    // One audit is already there from the first part, so the new upload makes two.
    ASSERT_TRUE(wait_until([&] { return stored_audits("org-z", "z1") == 2; }));
    ASSERT_TRUE(wait_until([&] { return !w.is_syncing_for_test(); }));
    EXPECT_TRUE(answers.saw(QStringLiteral("Choose Site")));
    EXPECT_EQ(stored_audits("org-a", "a1"), 0);

    // Same site as the property: stored under it without a question. A second click meanwhile
    // finds the sync running and uploads nothing more.
    process_page(w, "https://acme.test/");
    // The second sync is posted to the event loop before the first is confirmed, so it runs once
    // the confirmation has been answered and the first sync is under way.
    answers.plan([&w](QDialog* dialog) {
        QTimer::singleShot(0, &w, [&w] { w._sync_to_cloud(); });
        Answerer::confirm()(dialog);
    });
    sync_button(w)->click();
    ASSERT_TRUE(wait_until([&] { return stored_audits("org-a", "a1") == 1 && !w.is_syncing_for_test(); }));
    EXPECT_TRUE(answers.saw(QStringLiteral("Sync in Progress")));
    // Leaves time for a wrongly started second upload to arrive before the count is checked again.
    QTest::qWait(300);
    EXPECT_EQ(stored_audits("org-a", "a1"), 1);

    // Unregistered URL without a property: "Site Not Found", nothing stored, the button usable.
    w.forget_site_context_for_test();
    process_page(w, "https://unregistered.test/");
    answers.plan(Answerer::confirm());
    answers.plan(Answerer::confirm()); // "Add Site"
    // Taken before the click: the confirmation and "Site Not Found" must add exactly two dialogs.
    const int seen_before = static_cast<int>(answers.seen.size());
    sync_button(w)->click();
    ASSERT_TRUE(wait_until(
        [&] { return static_cast<int>(answers.seen.size()) == seen_before + 2 && !w.is_syncing_for_test(); }));
    EXPECT_EQ(answers.seen.back().title, QStringLiteral("Site Not Found"));
    EXPECT_EQ(urls.opened.back(), QUrl(QStringLiteral("https://app.orvane.test/dashboard/sites")));
    EXPECT_TRUE(sync_button(w)->isEnabled());
    EXPECT_EQ(sync_button(w)->text(), QStringLiteral("☁️ Sync to Cloud"));
}

TEST_F(WorkspaceTest, FailedUploadShowsTheServersTextAndLeavesTheButtonUsable)
{
    seed.org("org-a", "Acme Retail").member(uid, "org-a", "owner").site("org-a", "a1", "https://acme.test", "Acme");
    seed.commit();
    MainWindow& w = signed_in_window(1);
    emit workspace_panel(w)->properties_list->itemClicked(workspace_panel(w)->properties_list->item(0));
    process_page(w, "https://acme.test/");

    // Only the audits path is given a fault, and the switch comes after sign-in and loading, so
    // the failure hits the upload and not the steps before it.
    FaultServer fault;
    const std::string refusal = R"({"error": {"code": 503, "message": "The service is currently unavailable."}})";
    fault.on("/audits", FaultServer::answer(503, refusal));
    use_firestore(fault.base());
    answers.plan(Answerer::confirm());
    sync_button(w)->click();
    ASSERT_TRUE(wait_until([&] { return answers.saw(QStringLiteral("Sync Failed")) && !w.is_syncing_for_test(); }));
    // The server's body is shown word for word, JSON included, after the fixed introduction.
    EXPECT_EQ(answers.find(QStringLiteral("Sync Failed"))->message,
              QStringLiteral("Could not save audit results to cloud.\n\nError: ") + QString::fromStdString(refusal));
    EXPECT_TRUE(sync_button(w)->isEnabled());

    // The network failing mid-sync: an outcome dialog, nothing reported as stored.
    fault.on("/audits", FaultServer::drop_mid_body());
    answers.plan(Answerer::confirm());
    // One "Sync Failed" is already recorded from the refusal above, so the second failure is
    // recognised by the count going up.
    const int failures = static_cast<int>(std::count_if(answers.seen.begin(), answers.seen.end(), [](const Seen& s) {
        return s.title == QStringLiteral("Sync Failed");
    }));
    sync_button(w)->click();
    ASSERT_TRUE(wait_until([&] {
        return std::count_if(answers.seen.begin(), answers.seen.end(),
                             [](const Seen& s) { return s.title == QStringLiteral("Sync Failed"); }) == failures + 1 &&
               !w.is_syncing_for_test();
    }));
    EXPECT_FALSE(answers.saw(QStringLiteral("Sync Complete")));
    EXPECT_TRUE(sync_button(w)->isEnabled());
}

TEST_F(WorkspaceTest, ViewerNeverSeesTheSyncButton)
{
    // The organisation has no sites, yet the console line checked below names the role as the
    // reason for hiding the button.
    seed.org("org-v", "Viewers").member(uid, "org-v", "viewer").commit();
    MainWindow& w = signed_in_window(0);
    process_page(w, "https://example.test/");
    EXPECT_FALSE(sync_button(w)->isVisible());
    EXPECT_TRUE(console_widget(w)->toPlainText().contains(
        QStringLiteral("Sync button hidden: User role 'viewer' does not have write permissions")));
}

TEST_F(WorkspaceTest, UnregisteredSiteAsksForValidationBeforeAnyCrawl)
{
    seed.org("org-a", "Acme Retail").member(uid, "org-a", "owner").site("org-a", "a1", "https://acme.test", "Acme");
    seed.commit();
    MainWindow& w = signed_in_window(1);

    url_field(w)->setText(QStringLiteral("https://unknown.test/page"));
    answers.plan(Answerer::choose(QStringLiteral("cancel"), QStringLiteral("site_validation_dialog.png")));
    w.start_scan();
    // Both conditions are needed: the dialog is recorded while it is being answered, and the
    // window becomes free some time later.
    ASSERT_TRUE(wait_until([&] { return answers.saw(QStringLiteral("Site Not Registered")) && !w.is_busy(); }));
    EXPECT_FALSE(w.scan_for_test().current_worker());
    EXPECT_TRUE(console_widget(w)->toPlainText().contains(
        QStringLiteral("Crawl cancelled: site https://unknown.test/page not registered")));

    // Choosing to add the site opens the web app and explains what to do there, but must not start
    // a crawl.
    answers.plan(Answerer::choose(QStringLiteral("add_site")));
    w.start_scan();
    ASSERT_TRUE(wait_until([&] { return answers.saw(QStringLiteral("Add Site to Workspace")); }));
    EXPECT_TRUE(answers.find(QStringLiteral("Add Site to Workspace"))
                    ->message.startsWith(
                        QStringLiteral("Please add 'https://unknown.test/page' to your organization in the web app,")));
    EXPECT_EQ(urls.opened.back(), QUrl(QStringLiteral("https://app.orvane.test/dashboard/sites")));
    EXPECT_FALSE(w.scan_for_test().current_worker());

    // The worker's own request with no organisations: the guest-mode question, declined.
    answers.plan(Answerer::confirm());
    // Two dialogs follow each other: the first answer closes the "No Organizations" notice, the
    // second declines guest mode.
    answers.plan(Answerer::decline());
    w.handle_site_validation(Json{{"url", "https://unknown.test/page"}, {"orgs", Json::array()}});
    EXPECT_TRUE(answers.saw(QStringLiteral("No Organizations")));
    EXPECT_TRUE(answers.saw(QStringLiteral("Continue in Guest Mode?")));
    // Declining must also clear the pending request, or the window would go on treating the
    // question as unanswered.
    EXPECT_FALSE(w.scan_for_test().validation_pending());
    EXPECT_FALSE(w.scan_for_test().current_worker());
}

TEST_F(WorkspaceTest, SignedInCrawlStartsForARegisteredSiteAndInGuestModeWhenChosen)
{
    seed.org("org-a", "Acme Retail").member(uid, "org-a", "editor").site("org-a", "a1", "http://acme.test", "Acme");
    seed.commit();
    MainWindow& w = signed_in_window(1);
    // Every host leads to a closed loopback port: the crawls run and find nothing.
    w.set_crawl_overrides_for_tests({QStringLiteral("--host-resolver-rules=MAP * 127.0.0.1:1")}, false);

    url_field(w)->setText(QStringLiteral("http://www.acme.test/landing"));
    w.start_scan();
    ASSERT_TRUE(wait_until([&] { return bool(w.scan_for_test().current_worker()); }))
        << "a registered site starts without a question";
    // A real crawl runs here and has to fail to reach its host before it reports, hence the limit
    // of 90 seconds in place of the usual 15.
    ASSERT_TRUE(wait_until([&] { return answers.saw(QStringLiteral("Scan Completed - No Data")); }, 90000));
    EXPECT_FALSE(answers.saw(QStringLiteral("Site Not Registered")));
    EXPECT_TRUE(console_widget(w)->toPlainText().contains(
        QStringLiteral("URL validation passed: http://www.acme.test/landing found in organization sites")));

    url_field(w)->setText(QStringLiteral("http://elsewhere.test/"));
    answers.plan(Answerer::choose(QStringLiteral("guest")));
    // The first crawl ended with the same title, so the second is recognised by a count of 2.
    const auto outcomes = [&] {
        return std::count_if(answers.seen.begin(), answers.seen.end(),
                             [](const Seen& s) { return s.title == QStringLiteral("Scan Completed - No Data"); });
    };
    w.start_scan();
    ASSERT_TRUE(wait_until([&] { return answers.saw(QStringLiteral("Site Not Registered")); }));
    ASSERT_TRUE(wait_until([&] { return outcomes() == 2; }, 90000));
    EXPECT_TRUE(console_widget(w)->toPlainText().contains(
        QStringLiteral("Logged-in user chose guest mode for site http://elsewhere.test/ (50-page limit)")));
    EXPECT_FALSE(w.scan_for_test().guest_mode_allowed()) << "guest mode holds for that one crawl";
}

TEST_F(WorkspaceTest, ChooseSiteStoresNothingWhenDismissedAndEachAnswerUnderItsSite)
{
    seed.org("org-a", "Acme Retail").member(uid, "org-a", "editor");
    seed.site("org-a", "a1", "https://www.acme.test", "Acme");
    seed.org("org-z", "Zeta").member(uid, "org-z", "admin");
    seed.site("org-z", "z1", "https://zeta.test", "Zeta site");
    seed.commit();
    MainWindow& w = signed_in_window(1);
    // The progress card is looked at as the upload starts.
    std::vector<bool> card_up_at_upload;
    // Wraps the real upload instead of replacing it: it notes whether the progress card is visible
    // at that moment and then passes the arguments on, so audits are still stored.
    w.cloud_steps_for_test().save_audit = [&w, &card_up_at_upload](QString org_id, QString site_id, Json summary) {
        card_up_at_upload.push_back(w.sync_dialog_for_test() && w.sync_dialog_for_test()->isVisible());
        return OrgService::instance().save_audit_result(std::move(org_id), std::move(site_id), std::move(summary));
    };
    const auto press = [](const QString& text) {
        return [text](QDialog* dialog) {
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == text) {
                    button->click();
                    return;
                }
            }
            ADD_FAILURE() << "no button " << text.toStdString();
            // A missing button would leave the modal dialog open and the test waiting, so the
            // dialog is rejected after the failure is recorded.
            dialog->reject();
        };
    };
    // The expected numbers are running totals over all cases, not changes per case. "Selected
    // Property" therefore still expects one audit under z1, left by the case before it, next to
    // its own under a1.
    struct Case {
        const char* name;
        Answerer::Answer answer;
        int stored_z1;
        int stored_a1;
    };
    // The four dismissals come first, so both totals stay at 0 until a site is really chosen.
    // Enter on the focused default counts among them.
    const std::vector<Case> cases{
        {"Escape", [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }, 0, 0},
        {"Enter on the focused default", [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Return); }, 0, 0},
        {"closed", [](QDialog* dialog) { dialog->close(); }, 0, 0},
        {"Cancel Sync", press(QStringLiteral("Cancel Sync")), 0, 0},
        {"Audited URL's Site", press(QStringLiteral("Audited URL's Site")), 1, 0},
        {"Selected Property", press(QStringLiteral("Selected Property")), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clicked property is Acme's; the audited page is Zeta's.
        emit workspace_panel(w)->properties_list->itemClicked(workspace_panel(w)->properties_list->item(0));
        process_page(w, "https://zeta.test/about");
        // The question comes up in every round, so the wait is for one more than before.
        const int questions = count_seen(answers, QStringLiteral("Choose Site"));
        answers.plan(Answerer::confirm()); // "Sync to Cloud"
        answers.plan(c.answer);
        sync_button(w)->click();
        ASSERT_TRUE(wait_until([&] {
            return count_seen(answers, QStringLiteral("Choose Site")) == questions + 1 && !w.is_syncing_for_test();
        }));
        EXPECT_EQ(stored_audits("org-z", "z1"), c.stored_z1);
        EXPECT_EQ(stored_audits("org-a", "a1"), c.stored_a1);
        EXPECT_FALSE(w.is_busy());
    }
    // One entry is added per upload, so a length of two also proves that the four dismissals never
    // reached the upload step.
    EXPECT_EQ(card_up_at_upload, (std::vector<bool>{true, true}))
        << "two uploads, each with the progress card up; dismissals upload nothing";
    // After a dismissal the button is back to its idle state.
    emit workspace_panel(w)->properties_list->itemClicked(workspace_panel(w)->properties_list->item(0));
    process_page(w, "https://zeta.test/about");
    answers.plan(Answerer::confirm());
    answers.plan([](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    sync_button(w)->click();
    // Six cases and this last round make seven questions.
    ASSERT_TRUE(wait_until(
        [&] { return count_seen(answers, QStringLiteral("Choose Site")) == 7 && !w.is_syncing_for_test(); }));
    EXPECT_TRUE(sync_button(w)->isEnabled());
    EXPECT_EQ(sync_button(w)->text(), QStringLiteral("☁️ Sync to Cloud"));
    EXPECT_FALSE(w.sync_dialog_for_test());
}

TEST_F(WorkspaceTest, APropertyStoredWithoutSchemeMatchesItsAuditedUrl)
{
    seed.org("org-a", "Acme Retail").member(uid, "org-a", "editor");
    // Stored as a bare host. Without allowing for the missing scheme, comparing it with the https
    // page would raise "Choose Site" or "Site Not Found", and both are ruled out below.
    seed.site("org-a", "a1", "shop.acme.test", "Shop");
    seed.commit();
    MainWindow& w = signed_in_window(1);
    emit workspace_panel(w)->properties_list->itemClicked(workspace_panel(w)->properties_list->item(0));
    process_page(w, "https://shop.acme.test/cart");
    answers.plan(Answerer::confirm());
    sync_button(w)->click();
    ASSERT_TRUE(wait_until([&] { return answers.saw(QStringLiteral("Sync Complete")) && !w.is_syncing_for_test(); }));
    EXPECT_EQ(stored_audits("org-a", "a1"), 1);
    EXPECT_FALSE(answers.saw(QStringLiteral("Choose Site")));
    EXPECT_FALSE(answers.saw(QStringLiteral("Site Not Found")));
}

TEST_F(WorkspaceTest, StartRefusesAllInputWhileTheRegistrationCheckIsAwaited)
{
    seed.org("org-a", "Acme Retail").member(uid, "org-a", "owner").site("org-a", "a1", "https://acme.test", "Acme");
    seed.commit();
    MainWindow& w = signed_in_window(1);
    auto step = std::make_shared<HeldStep>();
    // The lambda captures the shared state by value and hands it on to the coroutine, which holds
    // its own copy while the window waits.
    w.cloud_steps_for_test().is_url_registered = [step](QString) {
        return held_check(step);
    };

    url_field(w)->setText(QStringLiteral("https://unknown.test/page"));
    start_button(w)->click();
    ASSERT_TRUE(wait_until([&] { return step->calls == 1; }));
    EXPECT_TRUE(w.is_busy());
    // A QPointer turns null when its object is destroyed, which lets the test check later that the
    // cover was deleted and not merely hidden.
    QPointer<QDialog> overlay = w.findChild<QDialog*>(QStringLiteral("busy_overlay"));
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), overlay.data());
    // A QDialog closes on Escape by default, so this shows that the cover overrides that.
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_TRUE(overlay->isVisible()) << "the cover stays until the wait ends";

    // START again (button, Enter, direct call), logout and an organisation switch: all refused.
    start_button(w)->click();
    QTest::keyClick(url_field(w), Qt::Key_Return);
    // Key and mouse events can be stopped by the modal cover, but a direct call cannot, so
    // start_scan itself has to refuse while a check is running.
    w.start_scan();
    action_named(w, QStringLiteral("logout_action"))->trigger();
    w._handle_logout();
    QTest::keyClick(workspace_panel(w)->org_combo, Qt::Key_Down);
    workspace_panel(w)->refresh_btn->click();
    // Gives input that was wrongly let through time to take effect before the state is checked.
    QTest::qWait(200);
    EXPECT_EQ(step->calls, 1) << "one check for one START";
    EXPECT_TRUE(w.authenticated());
    EXPECT_FALSE(workspace_panel(w)->org_combo->isEnabled());
    EXPECT_FALSE(w.menuBar()->isEnabled());

    // The check answers "not registered": the validation question comes once, the window is free again.
    answers.plan(Answerer::choose(QStringLiteral("cancel")));
    // Released after the answer is planned, because the question follows as soon as the check
    // returns.
    step->released = true;
    ASSERT_TRUE(wait_until([&] { return answers.saw(QStringLiteral("Site Not Registered")) && !w.is_busy(); }));
    // Waits a little longer in case a refused START was only put off and raises a second question.
    QTest::qWait(200);
    EXPECT_EQ(count_seen(answers, QStringLiteral("Site Not Registered")), 1);
    EXPECT_FALSE(overlay) << "the cover is gone";
    EXPECT_TRUE(start_button(w)->isEnabled());
    EXPECT_TRUE(w.menuBar()->isEnabled());
    EXPECT_FALSE(w.scan_for_test().current_worker());
}

TEST_F(WorkspaceTest, ClosingTheWindowDuringAWaitShowsNothingLate)
{
    seed.org("org-a", "Acme Retail").member(uid, "org-a", "owner").site("org-a", "a1", "https://acme.test", "Acme");
    seed.commit();
    {
        // The inner block ends the life of this reference together with the window it names; the
        // second half opens a new window.
        MainWindow& w = signed_in_window(1);
        auto step = std::make_shared<HeldStep>();
        w.cloud_steps_for_test().is_url_registered = [step](QString) {
            return held_check(step);
        };
        url_field(w)->setText(QStringLiteral("https://unknown.test/page"));
        start_button(w)->click();
        ASSERT_TRUE(wait_until([&] { return step->calls == 1; }));
        window->close();
        window.reset();
        // The number of dialogs is taken after the window is destroyed and before the step is let
        // go, so anything the late answer raises shows up as a difference. The step itself
        // survives through its shared pointer.
        const std::size_t seen = answers.seen.size();
        step->released = true;
        QTest::qWait(300);
        EXPECT_EQ(answers.seen.size(), seen) << "no late dialog for the earlier URL";
    }
    // The same during an upload.
    MainWindow& w = signed_in_window(1);
    auto step = std::make_shared<HeldStep>();
    w.cloud_steps_for_test().save_audit = [step](QString, QString, Json) {
        // The held upload would answer with success, so the absence of a dialog comes from the
        // closed window and not from an empty result.
        return held_upload(step);
    };
    emit workspace_panel(w)->properties_list->itemClicked(workspace_panel(w)->properties_list->item(0));
    process_page(w, "https://acme.test/");
    answers.plan(Answerer::confirm());
    sync_button(w)->click();
    ASSERT_TRUE(wait_until([&] { return step->calls == 1; }));
    EXPECT_TRUE(w.sync_dialog_for_test() && w.sync_dialog_for_test()->isVisible());
    // The card offers no way out at this stage, since the request may already have reached the
    // server.
    EXPECT_FALSE(w.sync_dialog_for_test()->cancel_btn()->isEnabled()) << "an upload cannot be called back";
    window->close();
    window.reset();
    const std::size_t seen = answers.seen.size();
    step->released = true;
    QTest::qWait(300);
    EXPECT_EQ(answers.seen.size(), seen) << "no outcome dialog after the window closed";
}

TEST_F(WorkspaceTest, AStepThatThrowsIsReportedAsThatStepsFailure)
{
    seed.org("org-a", "Acme Retail").member(uid, "org-a", "owner").site("org-a", "a1", "https://acme.test", "Acme");
    seed.commit();
    MainWindow& w = signed_in_window(1);
    // A copy of the untouched steps, put back before each case so that a failure set up for one
    // case does not reach the next.
    const MainWindow::CloudSteps real = w.cloud_steps_for_test();
    const QString sync_error = QStringLiteral("An error occurred while syncing:\n\ndirectory exploded");
    struct Case {
        const char* step;
        std::function<void(MainWindow::CloudSteps&)> fail;
        // Selects the trigger: true goes through a page result and the sync button, false through
        // starting a crawl.
        bool by_sync;
        QString dialog;
        QString expected; // the dialog's message, or a console line
    };
    const std::vector<Case> cases{
        {"registration check",
         [](auto& steps) {
             steps.is_url_registered = [](QString) {
                 return exploding<bool>();
             };
         },
         false, QStringLiteral("Site Not Registered"),
         QStringLiteral("[WARNING] Error checking URL in org sites: directory exploded")},
        {"organisation fetch",
         [](auto& steps) {
             // The registration check has to fail too, because the organisations are only needed
             // here once the URL has not been found registered.
             steps.is_url_registered = [](QString) {
                 return exploding<bool>();
             };
             steps.current_orgs = [] {
                 return exploding<Json>();
             };
         },
         false, QStringLiteral("No Organizations"),
         QStringLiteral("[ERROR] Error fetching organizations: directory exploded")},
        {"site lookup",
         [](auto& steps) {
             steps.site_by_url = [](QString) {
                 return exploding<Json>();
             };
         },
         true, QStringLiteral("Sync Error"), sync_error},
        {"upload",
         [](auto& steps) {
             steps.save_audit = [](QString, QString, Json) {
                 return exploding<Json>();
             };
         },
         true, QStringLiteral("Sync Error"), sync_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        w.cloud_steps_for_test() = real;
        c.fail(w.cloud_steps_for_test());
        const int before = count_seen(answers, c.dialog);
        if (c.by_sync) {
            // Without a remembered property the sync must look the site up by URL, which is the
            // step one of the cases breaks.
            w.forget_site_context_for_test();
            process_page(w, "https://acme.test/");
            answers.plan(Answerer::confirm());
            sync_button(w)->click();
        } else {
            answers.plan(Answerer::choose(QStringLiteral("cancel")));
            url_field(w)->setText(QStringLiteral("https://unknown.test/page"));
            w.start_scan();
        }
        // Compared with the count before, since two cases expect the same "Sync Error" title.
        ASSERT_TRUE(wait_until([&] { return count_seen(answers, c.dialog) == before + 1 && !w.is_busy(); }));
        if (c.by_sync) {
            EXPECT_EQ(answers.seen.back().message, c.expected);
            ASSERT_TRUE(wait_until([&] { return !w.is_syncing_for_test(); }));
            EXPECT_TRUE(sync_button(w)->isEnabled());
            // Holds for the upload case as well: the replaced step throws before anything is sent.
            EXPECT_EQ(stored_audits("org-a", "a1"), 0);
        } else {
            EXPECT_TRUE(console_widget(w)->toPlainText().contains(c.expected));
            EXPECT_FALSE(w.scan_for_test().current_worker());
        }
    }
}

// Needs neither a window nor a signed-in account: the loaders are passed in, and the error has to
// travel from a throwing coroutine through the worker's signal.
TEST(WorkspaceWorkerTest, ALoaderThatThrowsEndsItsThreadWithTheError)
{
    OrgLoadWorker orgs(nullptr, [] { return exploding<Json>(); });
    SitesLoadWorker sites(QStringLiteral("org-a"), nullptr, [](QString) { return exploding<Json>(); });
    QString org_error;
    std::pair<QString, QString> sites_error;
    // A direct connection runs the slot in the worker's thread. The main thread is blocked in
    // wait() below and handles no events, so a queued call would not arrive before the checks.
    QObject::connect(
        &orgs, &OrgLoadWorker::error, &orgs, [&](const QString& message) { org_error = message; },
        Qt::DirectConnection);
    QObject::connect(
        &sites, &SitesLoadWorker::error, &sites,
        [&](const QString& message, const QString& org_id) {
            sites_error = {message, org_id};
        },
        Qt::DirectConnection);
    orgs.start();
    sites.start();
    // A finished wait() means the thread has ended, so the strings it wrote can be read here
    // without a lock. The limit turns a hanging thread into a failure.
    ASSERT_TRUE(orgs.wait(10000)) << "the loader's thread hangs";
    ASSERT_TRUE(sites.wait(10000)) << "the loader's thread hangs";
    EXPECT_EQ(org_error, QStringLiteral("directory exploded"));
    EXPECT_EQ(sites_error, std::make_pair(QStringLiteral("directory exploded"), QStringLiteral("org-a")));
}

TEST_F(WorkspaceTest, ServerStringsShowAsWrittenNotAsMarkup)
{
    QTemporaryDir folder;
    const QString probe = folder.filePath(QStringLiteral("probe.png"));
    // A real file of 300 by 300 pixels, so a label that rendered the tag would grow visibly; the
    // height check below relies on that.
    QImage(300, 300, QImage::Format_RGB32).save(probe);
    const std::string img = "<img src=\"" + probe.toStdString() + "\">";
    const std::string email = "analyst" + img + "@evil.test";
    const std::string site_url = "https://evil.test/" + img;
    // The markup goes into the email, the organisation name, the site name and the site URL, so
    // the session line, the tooltip and the status text are all covered.
    seed.put("users/" + uid, Json{{"email", email}});
    seed.org("org-a", "Acme " + img).member(uid, "org-a", "owner");
    seed.site("org-a", "a1", site_url, img);
    seed.commit();
    MainWindow& w = signed_in_window(1);

    // Passes only if Qt would show the tags as characters: rendering them would change the plain
    // text and raise the image count above 0.
    const auto expect_literal = [](const QString& text, Qt::TextFormat format, const QString& literal) {
        const auto [plain, images] = shown_as(text, format);
        EXPECT_EQ(plain, literal);
        EXPECT_EQ(images, 0) << "markup from the server was rendered";
    };
    const QString session = QStringLiteral("Active Session: ") + QString::fromStdString(email);
    expect_literal(auth_status(w)->text(), auth_status(w)->textFormat(), session);
    EXPECT_LT(auth_status(w)->sizeHint().height(), 100) << "the probe image was loaded";

    QListWidgetItem* item = workspace_panel(w)->properties_list->item(0);
    // A tooltip has no format setting of its own and Qt decides by looking at the text, so it is
    // judged as AutoText.
    expect_literal(item->toolTip(), Qt::AutoText,
                   QStringLiteral("URL: %1\nOrganization: Acme %2\n\nClick to load this property for crawling")
                       .arg(QString::fromStdString(site_url), QString::fromStdString(img)));
    emit workspace_panel(w)->properties_list->itemClicked(item);
    expect_literal(workspace_panel(w)->sidebar_status->text(), workspace_panel(w)->sidebar_status->textFormat(),
                   QStringLiteral("Loaded: ") + QString::fromStdString(img));
}

TEST(SiteValidationDialogTest, ListsOrganisationsByNameAndEscapeCancels)
{
    // The three entries cover the name lookup: "name" is used when present, "org_name" otherwise,
    // and "Unknown" when both are absent.
    SiteValidationDialog dialog(nullptr, QStringLiteral("https://x.test/<b>"),
                                Json::array({Json{{"name", "Acme"}}, Json{{"org_name", "Legacy"}}, Json::object()}));
    auto* box = dialog.findChild<QLabel*>(QStringLiteral("orgs_box"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Your organizations:\n• Acme\n• Legacy\n• Unknown"));
    // Queued before exec_choice, which blocks in its own event loop; the key press is delivered
    // once that loop runs.
    QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(dialog.exec_choice(), QStringLiteral("cancel"));

    SiteValidationDialog empty(nullptr, QStringLiteral("https://x.test"), Json::array());
    // Without organisations the box is not created at all, so code looking it up must expect null.
    EXPECT_EQ(empty.findChild<QLabel*>(QStringLiteral("orgs_box")), nullptr);
    QTimer::singleShot(0, &empty, [&empty] { empty.guest_btn->click(); });
    EXPECT_EQ(empty.exec_choice(), QStringLiteral("guest"));
}

} // namespace
} // namespace orvane::test

// The private folders and the platform setting come before the QApplication, which reads the
// platform when it is constructed. A platform already set in the environment is kept, because the
// last setenv argument is 0.
int main(int argc, char** argv)
{
    // The temporary folder is removed when this object is destroyed, so it has to live until the
    // tests have finished.
    QTemporaryDir home;
    orvane::test::use_private_user_folders(home);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The tests are run through SharedPeers, which also hands the fixture its Firestore and
    // authentication addresses.
    return orvane::test::SharedPeers::run_tests();
}
