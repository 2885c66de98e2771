// Screenshots of the application shell with the shipped stylesheet: the menu bar with each menu
// open, the four settings pages, the About dialog and the update prompt, written to
// <build>/screenshots. The assertions check that the stylesheet reaches the named widgets.

#include "main_window/main_window.h"
#include "ui/about_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/update_prompt_dialog.h"

#include "dialog_test_support.h"
#include "support/product_stylesheet.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTest>

namespace orvane::test {
namespace {

// QStringLiteral accepts only a string literal, so the build has to define ORVANE_SCREENSHOT_DIR
// as a quoted path.
const QString OUT_DIR = QStringLiteral(ORVANE_SCREENSHOT_DIR);

void save(const QImage& image, const QString& name)
{
    const QString path = OUT_DIR + u'/' + name;
    // QImage picks the format from the file suffix, here .png. EXPECT rather than ASSERT lets the
    // remaining pictures be written after one fails.
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}

class ShellRender : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Needed before the first picture because QImage::save creates no folders; mkpath also
        // makes missing parents and succeeds when the folder exists.
        QDir().mkpath(OUT_DIR);
        ASSERT_TRUE(apply_product_stylesheet());
    }
    static void TearDownTestSuite() { clear_product_stylesheet(); }

    IsolatedProfile profile;
};

TEST_F(ShellRender, MenuBarWithEachMenuOpen)
{
    // The temporary QSettings is destroyed at the end of this statement, which flushes the value
    // to storage before MainWindow is constructed.
    QSettings(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy"))
        .setValue(QStringLiteral("privacy_consent_given"), true);
    MainWindow window;
    window.resize(1100, 700);
    window.show();
    QTest::qWait(700);
    // Used for the file names only and matched to the menus by position; the size check below
    // keeps names[i] in range.
    const QStringList names = {QStringLiteral("file"), QStringLiteral("audits"), QStringLiteral("help")};
    const auto menus = window.menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    for (int i = 0; i < menus.size(); ++i) {
        QMenu* menu = menus[i]->menu();
        const QRect entry = window.menuBar()->actionGeometry(menus[i]);
        // popup() returns at once, where exec() would block the loop; it expects global
        // coordinates, hence the mapping.
        menu->popup(window.menuBar()->mapToGlobal(entry.bottomLeft()));
        QTest::qWait(50);
        // The window's top with the open menu drawn where it drops down.
        const QPixmap bar = window.grab(QRect(0, 0, window.width(), 40 + menu->height()));
        QImage canvas = bar.toImage();
        QPainter painter(&canvas);
        // The menu is a window of its own, so window.grab() leaves it out and its position is
        // global. The grab starts at (0, 0), so window coordinates are also canvas coordinates.
        const QPoint at = window.mapFromGlobal(menu->pos());
        painter.drawPixmap(at, menu->grab());
        painter.end();
        save(canvas, QStringLiteral("shell_menu_%1.png").arg(names[i]));
        menu->close();
    }
    window.close();
}

TEST_F(ShellRender, SettingsDialogPages)
{
    SettingsDialog dialog(false);
    dialog.resize(760, 600);
    dialog.show();
    const QStringList names = {QStringLiteral("crawler"), QStringLiteral("performance"), QStringLiteral("privacy"),
                               QStringLiteral("export")};
    for (int i = 0; i < 4; ++i) {
        dialog.switch_page(i);
        QTest::qWait(20);
        save(dialog.grab().toImage(), QStringLiteral("shell_settings_%1.png").arg(names[i]));
    }
    // The stylesheet reaches the primary button: teal, not the platform grey.
    const QColor save_color = painted_color(dialog.save_btn, QPoint(6, dialog.save_btn->height() / 2));
    // A neutral grey fails here: with red and green both 200, the check asks for 200 > 240.
    EXPECT_GT(save_color.green(), save_color.red() + 40) << save_color.name().toStdString();
}

TEST_F(ShellRender, AboutAndUpdatePrompt)
{
    auto* about = new AboutDialog();
    about->show();
    QTest::qWait(20);
    save(about->grab().toImage(), QStringLiteral("shell_about.png"));
    about->close();

    // The changelog entries carry markup so that the picture shows what the prompt makes of it.
    const nlohmann::ordered_json update{
        {"latest", "0.10.0"},
        {"changelog",
         {"Crawls respect the <b>asset blocking</b> settings", "Consent banners can be left <i>untouched</i>",
          "Safer update checks<br>with https-only download links"}}};
    UpdatePromptDialog prompt(update);
    prompt.show();
    QTest::qWait(20);
    save(prompt.grab().toImage(), QStringLiteral("shell_update_prompt.png"));
}

} // namespace
} // namespace orvane::test
