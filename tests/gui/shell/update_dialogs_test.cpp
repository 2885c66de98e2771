/*
 * Checks the update prompt and the About dialog on real widgets, from the raw update document down
 * to the link that gets opened. The prompt tests pass JSON straight to the dialog, while the About
 * tests fetch it from a local UpdateServer whose address reaches the app through an environment
 * variable and a config reload. Modal dialogs block their caller, so a ModalScript has to exist
 * before the call that opens one. A UrlRecorder collects the links that would otherwise go to the
 * desktop.
 */
#include "ui/about_dialog.h"
#include "ui/update_prompt_dialog.h"

#include "core/config.h"
#include "core/settings_manager.h"
#include "core/update/update_manager.h"
#include "dialog_test_support.h"
#include "shell_test_support.h"
#include "support/test_support.h"
#include "update_server.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;

TEST(UpdatePromptTest, ChangelogKeepsSimpleInlineMarkupAndShowsEverythingElseAsText)
{
    struct Case {
        const char* entry;
        const char* html;
    };
    // Bare b, i, em, br, ul and li tags pass, lower-cased and with breaks written as `<br/>`. A
    // tag with an attribute is escaped whole. In the crossed case `</b>` arrives while `<i>` is
    // innermost, so it becomes text; `</i>` then closes normally and the missing `</b>` is
    // appended at the end.
    const Case cases[] = {
        {"Faster crawls", "Faster crawls"},
        {"<b>Bold</b> and <i>italic</i>, <EM>em</EM>", "<b>Bold</b> and <i>italic</i>, <em>em</em>"},
        {"line<br>break<br/>again<br />", "line<br/>break<br/>again<br/>"},
        {"<ul><li>one</li></ul>", "<ul><li>one</li></ul>"},
        {"<img src=\"https://tracker.example/p.gif\">", "&lt;img src=&quot;https://tracker.example/p.gif&quot;&gt;"},
        {"<a href=\"https://evil.example\">click</a>",
         "&lt;a href=&quot;https://evil.example&quot;&gt;click&lt;/a&gt;"},
        {"<b onclick=\"x()\">attr</b>", "&lt;b onclick=&quot;x()&quot;&gt;attr&lt;/b&gt;"},
        {"<style>body{background:url(https://x.example)}</style>",
         "&lt;style&gt;body{background:url(https://x.example)}&lt;/style&gt;"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"unclosed <b>bold", "unclosed <b>bold</b>"},
        {"stray </i> close", "stray &lt;/i&gt; close"},
        {"<b><i>crossed</b></i>", "<b><i>crossed&lt;/b&gt;</i></b>"},
        {"5 < 6 & 7 > 3", "5 &lt; 6 &amp; 7 &gt; 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdatePromptDialog::safe_inline_html(QString::fromUtf8(c.entry)), QString::fromUtf8(c.html))
            << c.entry;
    }
}

TEST(UpdatePromptTest, AHostileDocumentLoadsNothingAndOpensOnlyHttpsLinks)
{
    IsolatedProfile profile;
    // Markup sits in both the version and the changelog, the last changelog entry is a number
    // instead of a string, and the link has a scheme other than https.
    const Json hostile{{"latest", "<img src=https://tracker.example/v.gif>9.9"},
                       {"changelog", Json{"<img src=\"https://tracker.example/c.gif\">", "<b>Real</b> fix", 42}},
                       {"downloadUrl", "file:///C:/Windows/System32/calc.exe"}};
    {
        UpdatePromptDialog dialog(hostile);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Software Update Available"));
        // toHtml() writes the parsed document back out: an image that had been parsed would appear
        // as `<img`, while escaped text appears as `&lt;img`. Its absence therefore shows that no
        // image element was created.
        const QString html = dialog.changelog_box->document()->toHtml();
        EXPECT_FALSE(html.contains(QStringLiteral("<img"))) << html.toStdString();
        const QString text = dialog.changelog_box->toPlainText();
        EXPECT_TRUE(text.contains(QStringLiteral("<img src=\"https://tracker.example/c.gif\">")));
        EXPECT_TRUE(text.contains(QStringLiteral("Real fix")));
        EXPECT_TRUE(text.contains(QStringLiteral("42")));
        EXPECT_TRUE(dialog.version_label->text().contains(QStringLiteral("&lt;img")));
        // The label holds rich text, so its raw text() contains entities. Rendering it through a
        // QTextDocument decodes them and gives the line as the user reads it.
        QTextDocument version;
        version.setHtml(dialog.version_label->text());
        EXPECT_EQ(version.toPlainText(),
                  QStringLiteral("Installed: 0.9.0 → Latest: <img src=https://tracker.example/v.gif>9.9"));
    }
    {
        // A document without a changelog still gets one default line.
        UpdatePromptDialog dialog(Json{{"latest", "1.0"}});
        EXPECT_EQ(dialog.changelog_box->toPlainText().trimmed(),
                  QStringLiteral("General performance improvements and bug fixes."));
    }

    // One recorder spans the three offers below. The first two must leave it empty, so the single
    // entry after the third belongs to that offer.
    UrlRecorder urls;
    {
        ModalScript script;
        script.then(ModalScript::confirm());
        // The result reports that the user accepted, not that a link was opened: it is true here
        // although the second dialog says the download is unavailable. One answer is scripted, for
        // the prompt itself.
        EXPECT_TRUE(UpdatePromptDialog::offer(hostile, nullptr));
        ASSERT_EQ(script.shown.size(), 2u);
        EXPECT_EQ(script.shown[1].title.toUpper(), QStringLiteral("DOWNLOAD UNAVAILABLE"));
        EXPECT_TRUE(urls.opened.empty()) << "a file: link is never opened";
    }
    {
        ModalScript script; // "Skip this version"
        // With no confirmation queued the prompt counts as declined, so even a valid https link
        // stays unopened.
        EXPECT_FALSE(
            UpdatePromptDialog::offer(Json{{"latest", "1.0"}, {"downloadUrl", "https://d.example/s.exe"}}, nullptr));
        EXPECT_TRUE(urls.opened.empty());
    }
    {
        ModalScript script;
        script.then(ModalScript::confirm());
        EXPECT_TRUE(
            UpdatePromptDialog::offer(Json{{"latest", "1.0"}, {"downloadUrl", "https://d.example/s.exe"}}, nullptr));
        ASSERT_EQ(urls.opened.size(), 1u);
        EXPECT_EQ(urls.opened[0], QUrl(QStringLiteral("https://d.example/s.exe")));
    }
}

// Lets a test choose which server path the app asks for updates, and restores the environment and
// the loaded config afterwards.
class AboutDialogTest : public ::testing::Test {
protected:
    void point_at(const std::string& url)
    {
        // Assigning the new object alone would construct it before destroying the old one, whose
        // destructor would then put the earlier value back over the new one. The reload comes last
        // so that it reads the new value.
        env_.reset(); // restores the variable before it is set again
        env_ = std::make_unique<ScopedEnv>("ORVANE_UPDATE_URL", url);
        testing::reload_app_config();
    }
    void TearDown() override
    {
        // The members are destroyed after TearDown, so without this reset the reload would still
        // read the test server's address.
        env_.reset();
        testing::reload_app_config();
    }

    IsolatedProfile profile;
    UpdateServer server;
    std::unique_ptr<ScopedEnv> env_;
};

TEST_F(AboutDialogTest, ManualChecksShowEachOutcomeAndInstallNowOpensTheLink)
{
    UrlRecorder urls;
    auto* dialog = new AboutDialog();
    // Becomes null when the dialog is destroyed, which a raw pointer could not show.
    QPointer<AboutDialog> guard(dialog);
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("About Orvane Crawler"));
    EXPECT_EQ(dialog->status_label->text(), QStringLiteral("Software is up to date"));
    EXPECT_EQ(dialog->update_btn->text(), QStringLiteral("Check for Updates"));
    const QString version = dialog->findChild<QLabel*>(QStringLiteral("about_version"))->text();
    EXPECT_EQ(version, QStringLiteral("Version: 0.9.0 • Build Date: 2026-04-21"));

    struct Case {
        const char* path;
        const char* status;
        const char* button;
    };
    // A failed or unreadable answer looks the same to the user as an equal version. The newer
    // version comes last because the install step below needs the pending update it leaves behind.
    const Case cases[] = {
        {"/equal", "You are on the latest version", "Check for Updates"},
        {"/server-error", "You are on the latest version", "Check for Updates"},
        {"/invalid", "You are on the latest version", "Check for Updates"},
        {"/newer", "Update Available: v0.10.0", "Install Now"},
    };
    for (const auto& c : cases) {
        point_at(server.url(c.path));
        dialog->update_btn->click();
        // The check runs in the background, so the disabled button and the connecting text can be
        // seen before the event loop turns. The button being enabled again marks the end of the
        // check.
        EXPECT_FALSE(dialog->update_btn->isEnabled());
        EXPECT_EQ(dialog->status_label->text(), QStringLiteral("Connecting to Orvane server..."));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->update_btn->isEnabled(); }, 10000)) << c.path;
        EXPECT_EQ(dialog->status_label->text(), QString::fromUtf8(c.status)) << c.path;
        EXPECT_EQ(dialog->update_btn->text(), QString::fromUtf8(c.button)) << c.path;
    }
    // The document's links were applied.
    EXPECT_EQ(APP_CONFIG.DOWNLOAD_URL(), "https://downloads.example/Setup-0.10.0.exe");
    EXPECT_EQ(SettingsManager::get_instance().get(setting::PORTABLE_URL),
              "https://downloads.example/Portable-0.10.0.zip");

    // Created only now, since the checks above open no prompt; the click on the pending update
    // does.
    ModalScript script;
    script.then(ModalScript::confirm());
    dialog->update_btn->click(); // "Install Now"
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].title, QStringLiteral("Software Update Available"));
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0], QUrl(QStringLiteral("https://downloads.example/Setup-0.10.0.exe")));
    EXPECT_EQ(dialog->update_btn->text(), QStringLiteral("Check for Updates"));
    EXPECT_EQ(dialog->status_label->text(), QStringLiteral("Software is up to date"));
    EXPECT_FALSE(dialog->pending_update.has_value());
    dialog->close();
    // Runs the event loop once so that a deletion posted by close() takes place inside the test.
    QTest::qWait(0);
}

TEST_F(AboutDialogTest, ClosingWhileACheckRunsLeavesTheLateAnswerNowhere)
{
    point_at(server.url("/hang"));
    auto* dialog = new AboutDialog();
    QPointer<AboutDialog> guard(dialog);
    dialog->show();
    dialog->update_btn->click();
    // Taken while the check is running, because the dialog and its member are gone by the time the
    // worker's end is awaited.
    QPointer<UpdateWorker> worker = dialog->worker;
    ASSERT_TRUE(worker);
    dialog->close();
    // The dialog has to disappear within two seconds although the request is still hanging; the
    // worker may live on until its own time-out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard; }, 2000)) << "deleted when closed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !worker; }, 15000)) << "the check ends by its time-out";
    // Gives signals still queued by the worker time to arrive. Getting past this point without a
    // crash is the actual check.
    QTest::qWait(50);
    SUCCEED() << "the late answer reached no deleted dialog";
}

} // namespace
} // namespace orvane::test
