// The table tabs' shared base: CSV export (format, order, full values, checks and messages) and the
// default context menu.

#include "ui/tabs/network_tab.h"
#include "ui/tabs/orvanebase_tab.h"

#include "core/settings_manager.h"
#include "support/test_support.h"
#include "tabs_test_support.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;
using test::SeenDialog;

// Reads without the Text flag, so the CRLF line ends arrive unchanged. A file that can't be opened
// gives an empty array, which then fails the comparison with the expected bytes.
QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives each test its own profile and a temporary directory that is deleted with the fixture, plus
// helpers for the sign-in state and the modal export.
class BaseTabTest : public ::testing::Test {
protected:
    test::IsolatedProfile profile;
    QTemporaryDir dir;

    // The export reads the sign-in state from this dynamic property, so a test can switch it
    // without a real account.
    static void sign_in(QWidget& tab, bool signed_in) { tab.setProperty("is_authenticated", signed_in); }

    // Runs the export button with the save dialog answered by `path` (empty cancels) and returns the
    // message shown afterwards (count 0 when none).
    static SeenDialog export_through_button(OrvaneBaseTab& tab, const QString& path)
    {
        // Shared with the queued callback, so the record stays valid however late that callback
        // runs.
        auto message = std::make_shared<SeenDialog>();
        // The click blocks while its dialogs are open, so the answer has to be arranged
        // beforehand.
        test::answer_save_dialog(path);
        // A cancelled save shows no message, so no closer is left waiting for one.
        if (!path.isEmpty()) {
            // The result message follows the file dialog once that has closed.
            QTimer::singleShot(0, [message] { test::close_next_message(message); });
        }
        tab.export_btn->click();
        // Lets events still queued after the click run before the record is copied out.
        QApplication::processEvents();
        return *message;
    }
};

TEST_F(BaseTabTest, FieldsAreQuotedOnlyWhenNeeded)
{
    struct Case {
        QString value;
        QString field;
    };
    // A comma, a double quote, a line feed or a carriage return makes a field quoted, and inner
    // quotes are doubled: `say "hi"` becomes `"say ""hi"""`. Semicolons, spaces and single quotes
    // need nothing, and a null string gives an empty field without quotes.
    const Case cases[] = {
        {QStringLiteral("plain text"), QStringLiteral("plain text")},
        {QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("line\nbreak"), QStringLiteral("\"line\nbreak\"")},
        {QStringLiteral("carriage\rreturn"), QStringLiteral("\"carriage\rreturn\"")},
        {QStringLiteral("semi;colon 'single'"), QStringLiteral("semi;colon 'single'")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OrvaneBaseTab::csv_field(c.value), c.field) << c.value.toStdString();
    }
}

// Sorting, a search filter and a moved column are applied together, because they must affect the
// export differently: the sort order is kept, while the filter and the column position are
// ignored.
TEST_F(BaseTabTest, ExportWritesEveryRowInScreenOrderWithFullValues)
{
    NetworkTab tab;
    sign_in(tab, true);
    // The literal part has 60 characters and 60 more are added, giving 120. That exceeds the 100
    // characters a URL cell shows; the assertion guards this sum if the literal is edited.
    const QString long_url =
        QStringLiteral("https://www.google-analytics.com/g/collect?v=2&tid=G-ABC123&") + QString(120 - 60, u'x');
    ASSERT_EQ(long_url.size(), 120);
    // The three rows cover the three forms of the managed value: false, true and the text
    // "Unknown", exported as No, Yes and Unknown. The types go in as lower case and come out as
    // upper case.
    tab.add_network_entry(QStringLiteral("https://b.example/pixel"), QStringLiteral("b.example"),
                          QStringLiteral("image"), QStringLiteral("Meta Pixel"), QStringLiteral("Unauthorized / Rogue"),
                          Json(false), false, QStringLiteral("https://shop.example/"));
    tab.add_network_entry(long_url, QStringLiteral("www.google-analytics.com"), QStringLiteral("ping"),
                          QStringLiteral("Google Analytics 4"), QStringLiteral("Authorized Tag Manager"), Json(true),
                          false, QStringLiteral("https://shop.example/a,b"));
    tab.add_network_entry(QStringLiteral("https://c.example/x.js"), QStringLiteral("c.example"),
                          QStringLiteral("script"), QStringLiteral("Say \"Unknown\""), QStringLiteral("N/A"),
                          Json("Unknown"), true, QStringLiteral("https://shop.example/"));
    // Confirms that the cell really is shortened. Otherwise the full URL in the CSV would prove
    // nothing.
    ASSERT_EQ(tab.table->item(1, NetworkTab::URL_COLUMN)->text(), long_url.left(100) + QStringLiteral("..."));

    // Sorted by vendor on screen, one row hidden by the search, columns dragged around.
    tab.table->sortItems(NetworkTab::VENDOR_COLUMN, Qt::AscendingOrder);
    // Hides two of the three rows, which must still be exported.
    tab.search_input->setText(QStringLiteral("meta"));
    ASSERT_EQ(test::visible_rows(tab.table), 1);
    // Moves the URL column to another visual position. Its logical index stays 0, and the expected
    // header still begins with URL.
    tab.table->horizontalHeader()->moveSection(0, 5);

    // Neither parent folder exists yet, so the export has to create them before writing.
    const QString path = dir.filePath(QStringLiteral("nested/deeper/audit.csv"));
    const SeenDialog message = export_through_button(tab, path);
    EXPECT_EQ(message.kind, QStringLiteral("messagebox"));
    EXPECT_EQ(message.title, QStringLiteral("Success"));
    EXPECT_EQ(message.text, QStringLiteral("Data exported to ") + path);

    // Rows follow the ascending vendor order, not the order in which they were added: the second
    // entry comes first. Lines end in CRLF, including the last, and only the fields with a comma
    // or a quote are quoted.
    const QByteArray expected =
        "URL,Domain,Type,Vendor,Loader,Managed,Page\r\n"
        "" +
        long_url.toUtf8() +
        ",www.google-analytics.com,PING,Google Analytics 4,Authorized Tag Manager,Yes,"
        "\"https://shop.example/a,b\"\r\n"
        "https://b.example/pixel,b.example,IMAGE,Meta Pixel,Unauthorized / Rogue,No,https://shop.example/\r\n"
        "https://c.example/x.js,c.example,SCRIPT,\"Say \"\"Unknown\"\"\",N/A,Unknown,https://shop.example/\r\n";
    EXPECT_EQ(read_bytes(path), expected);
}

TEST_F(BaseTabTest, NonTextStoredValueIsExportedAsCompactJson)
{
    // Uses the base class directly with two plain columns, so no tab's own formatting takes part.
    OrvaneBaseTab tab({QStringLiteral("Name"), QStringLiteral("Payload")});
    tab.table->setRowCount(1);
    tab.table->setItem(0, 0, OrvaneBaseTab::_create_item(QStringLiteral("purchase")));
    // The visible text is a shortened preview and isn't valid JSON. The value stored under
    // Qt::UserRole is what the export has to use.
    QTableWidgetItem* payload = OrvaneBaseTab::_create_item(QStringLiteral("{\n  \"value\": 9.5, ..."));
    payload->setData(Qt::UserRole,
                     QVariant::fromValue(Json{{"value", 9.5}, {"currency", "EUR"}, {"items", {"a", "ü"}}}));
    tab.table->setItem(0, 1, payload);
    // The keys keep their insertion order because the type is ordered_json, the spaces are dropped
    // and "ü" stays unescaped. The result contains commas and quotes, so the whole field is quoted
    // and its inner quotes are doubled.
    EXPECT_EQ(tab.csv_text(), QStringLiteral("Name,Payload\r\npurchase,\"{\"\"value\"\":9.5,\"\"currency\"\":"
                                             "\"\"EUR\"\",\"\"items\"\":[\"\"a\"\",\"\"ü\"\"]}\"\r\n"));
}

TEST_F(BaseTabTest, SignedOutUserIsAskedToSignInBeforeAnythingElse)
{
    // Runs with an empty and a filled table. The same warning in both shows that the sign-in check
    // comes before the check for data.
    for (const bool empty_table : {true, false}) {
        NetworkTab tab;
        sign_in(tab, false);
        if (!empty_table) {
            tab.add_network_entry(QStringLiteral("https://a.example/"), QStringLiteral("a.example"),
                                  QStringLiteral("script"), QStringLiteral("Unknown"), QStringLiteral("Unknown"),
                                  Json("Unknown"));
        }
        auto seen = std::make_shared<SeenDialog>();
        // Registered before the click because the message box is modal and the click wouldn't
        // return until it is closed.
        test::close_next_message(seen);
        tab.export_btn->click();
        EXPECT_EQ(seen->kind, QStringLiteral("warning"));
        EXPECT_EQ(seen->title, QStringLiteral("Authentication Required"));
        EXPECT_EQ(seen->text, QStringLiteral("You must be logged in to export audit reports. Please sign in to your "
                                             "Orvane account."));
    }
}

// The sign-in check passes here, so the data check is reached. No answer for a save dialog is
// prepared, since the export must stop before opening one.
TEST_F(BaseTabTest, SignedInUserWithEmptyTableIsToldThereIsNoData)
{
    NetworkTab tab;
    sign_in(tab, true);
    auto seen = std::make_shared<SeenDialog>();
    test::close_next_message(seen);
    tab.export_btn->click();
    EXPECT_EQ(seen->kind, QStringLiteral("messagebox"));
    EXPECT_EQ(seen->title, QStringLiteral("Export Failed"));
    EXPECT_EQ(seen->text, QStringLiteral("There is no data to export."));
}

TEST_F(BaseTabTest, SaveDialogStartsInTheExportFolderAndCancelWritesNothing)
{
    const QString export_dir = dir.filePath(QStringLiteral("exports"));
    QDir().mkpath(export_dir);
    // Stored before the export runs, so that the save dialog can take its start folder from the
    // settings.
    SettingsManager::get_instance().save(Json{{"default_export_dir", export_dir.toStdString()}});

    NetworkTab tab;
    sign_in(tab, true);
    tab.add_network_entry(QStringLiteral("https://a.example/"), QStringLiteral("a.example"), QStringLiteral("script"),
                          QStringLiteral("Unknown"), QStringLiteral("Unknown"), Json("Unknown"));
    QString start_dir;
    auto dialog = std::make_shared<SeenDialog>();
    // Inspects the dialog instead of just answering it: title, filters and folder are copied out
    // before reject(), as the dialog can't be relied on after the click returns.
    test::when_modal_shown([&start_dir, dialog](QDialog* shown) {
        // If another kind of dialog appears, the cast gives null and the strings stay empty, so
        // the comparisons below fail instead of the test crashing.
        auto* files = qobject_cast<QFileDialog*>(shown);
        dialog->title = shown->windowTitle();
        dialog->text = files ? files->nameFilters().join(QStringLiteral(";;")) : QString();
        start_dir = files ? files->directory().absolutePath() : QString();
        shown->reject();
    });
    auto message = std::make_shared<SeenDialog>();
    // Delayed so that it doesn't take the file dialog for a message. Should the cancelled export
    // show a message after all, it is closed and counted rather than blocking the test.
    QTimer::singleShot(50, [message] { test::close_next_message(message); });
    tab.export_btn->click();
    // Longer than the 50 ms delay above, so the closer has had its chance to run before the count
    // is read.
    QTest::qWait(100);

    EXPECT_EQ(dialog->title, QStringLiteral("Export Audit Results"));
    EXPECT_EQ(dialog->text, QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    EXPECT_EQ(start_dir, export_dir);
    EXPECT_EQ(message->count, 0) << message->title.toStdString();
    EXPECT_TRUE(QDir(export_dir).isEmpty());
}

TEST_F(BaseTabTest, UnwritableTargetShowsTheError)
{
    NetworkTab tab;
    sign_in(tab, true);
    tab.add_network_entry(QStringLiteral("https://a.example/"), QStringLiteral("a.example"), QStringLiteral("script"),
                          QStringLiteral("Unknown"), QStringLiteral("Unknown"), Json("Unknown"));
    // A plain file stands where the path needs a folder. Creating the folder fails for that
    // reason, whatever rights the user running the test has.
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const SeenDialog message = export_through_button(tab, blocker + QStringLiteral("/sub/audit.csv"));
    EXPECT_EQ(message.kind, QStringLiteral("messagebox"));
    EXPECT_EQ(message.title, QStringLiteral("Error"));
    EXPECT_TRUE(message.text.startsWith(QStringLiteral("Could not save file: "))) << message.text.toStdString();
    // The reason after the colon depends on the system, so the test requires that there is one
    // without comparing its words.
    EXPECT_GT(message.text.size(), QStringLiteral("Could not save file: ").size());
}

TEST_F(BaseTabTest, DefaultMenuActsOnTheRowsRequestUrl)
{
    NetworkTab tab;
    // Menu positions are viewport coordinates, so the tab needs a real size, has to be shown and
    // must have its events processed before cell_point() is used.
    tab.resize(1400, 600);
    tab.show();
    // With 90 added characters the URL is longer than the 100 a cell shows, so copying the cell
    // text would give a different result.
    const QString long_url = QStringLiteral("https://connect.facebook.net/en_US/fbevents.js?") + QString(90, u'q');
    tab.add_network_entry(long_url, QStringLiteral("connect.facebook.net"), QStringLiteral("script"),
                          QStringLiteral("Meta Pixel"), QStringLiteral("First-Party (Hardcoded)"), Json(false), true,
                          QStringLiteral("https://shop.example/"));
    QApplication::processEvents();

    test::UrlCatcher catcher;
    // Takes over https links until the handler is unset below, so that no browser is started.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    // The clicks land on the vendor cell, which shows that the URL actions go by the row while
    // "Copy Cell Value" goes by the clicked column.
    const QPoint vendor_cell = test::cell_point(tab.table, 0, NetworkTab::VENDOR_COLUMN);

    QStringList entries;
    // Has to be set up before show_context_menu(), which blocks until the menu is closed. In the
    // collected entries "-" stands for a separator.
    test::when_menu_shown([&entries](QMenu* menu) {
        EXPECT_EQ(menu->objectName(), QStringLiteral("orvane_context_menu"));
        entries = test::menu_texts(menu);
        test::trigger(menu, QStringLiteral("Copy Full URL"));
    });
    tab.show_context_menu(vendor_cell);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Copy Cell Value"), QStringLiteral("Copy Full URL"),
                                    QStringLiteral("-"), QStringLiteral("Open in Browser")}));
    EXPECT_EQ(QApplication::clipboard()->text(), long_url);

    test::when_menu_shown([](QMenu* menu) { test::trigger(menu, QStringLiteral("Copy Cell Value")); });
    tab.show_context_menu(vendor_cell);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Meta Pixel"));

    test::when_menu_shown([](QMenu* menu) { test::trigger(menu, QStringLiteral("Open in Browser")); });
    tab.show_context_menu(vendor_cell);
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.front().toString(), long_url);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    // Empty table space opens nothing: a menu left open would block this call.
    bool menu_opened = false;
    test::when_menu_shown([&menu_opened](QMenu*) { menu_opened = true; }, 3);
    // A point five pixels above the lower edge of the viewport, far below the single row.
    tab.show_context_menu(QPoint(10, tab.table->viewport()->height() - 5));
    // Gives the watcher time to notice a menu before the flag is read.
    QTest::qWait(20);
    EXPECT_FALSE(menu_opened);
}

} // namespace
} // namespace orvane
