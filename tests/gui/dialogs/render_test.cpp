// Renders the dialog kit, the splash and a gallery of the stylesheet's named widgets to PNG files
// in <build>/screenshots, with the shipped stylesheet applied the way start-up applies it. The
// assertions check that the look actually reaches the widgets (colours at known points).

#include "ui/alert_dialog.h"
#include "ui/loading_dialog.h"
#include "ui/splash_screen.h"

#include "dialog_test_support.h"
#include "support/product_stylesheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Both paths are fixed at compile time, so the icons are read from the source tree and the output
// folder does not depend on the working directory.
const QString SOURCE_DIR = QStringLiteral(ORVANE_SOURCE_DIR);
const QString OUT_DIR = QStringLiteral(ORVANE_SCREENSHOT_DIR);

// Installs the stylesheet once for all render tests and removes it afterwards, so other suites in
// the same binary do not run with it. A test here builds widgets, shows them, lets events run,
// grabs the picture, saves it and probes a few pixels. The probes catch a stylesheet that loads
// but no longer matches the widgets; everything else about the look is left to whoever opens the
// PNG files.
class RenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Saving an image does not create missing folders, so the directory has to exist before
        // the first test. An existing one is fine.
        QDir().mkpath(OUT_DIR);
        ASSERT_TRUE(test::apply_product_stylesheet());
    }
    static void TearDownTestSuite() { test::clear_product_stylesheet(); }
};

// A wrong name goes unnoticed by the assertions: QIcon does not report a missing file and simply
// draws nothing.
QIcon icon(const char* name)
{
    return QIcon(SOURCE_DIR + QStringLiteral("/src/resources/icons/") + QLatin1String(name));
}

// A translucent card is composed onto a desktop-like backdrop so its shadow and corners show.
QImage on_backdrop(QWidget* widget, const QColor& backdrop = QColor(0xdb, 0xe2, 0xea))
{
    // The canvas is 40 pixels larger each way and the widget sits at (20, 20), so widget point (x,
    // y) is found at (x + 20, y + 20). Assertions on the result add that 20 themselves. This
    // relies on a device pixel ratio of 1, as the pixmap's size is counted in device pixels.
    const QPixmap shot = widget->grab();
    QImage canvas(shot.size() + QSize(40, 40), QImage::Format_ARGB32);
    canvas.fill(backdrop);
    QPainter painter(&canvas);
    painter.drawPixmap(20, 20, shot);
    return canvas;
}

void save(const QImage& image, const QString& name)
{
    const QString path = OUT_DIR + u'/' + name;
    // A non-fatal check, so one failed write does not keep the remaining pictures from being made.
    // The suffix in the name selects the file format.
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}

TEST_F(RenderTest, AlertDialogs)
{
    // One constructor call of AlertDialog per entry. Without a cancel button the cancel text is
    // left empty, as nothing displays it.
    struct Shot {
        QString kind;
        QString title;
        QString message;
        bool cancel;
        QString confirm;
        QString cancel_text;
    };
    // The messages are picked for their layout: a short line, a line break before a path, a
    // sentence that may wrap, blank lines followed by an address without spaces, and a question
    // with two buttons.
    const std::vector<Shot> shots{
        {AlertType::INFO,
         QStringLiteral("No Browser Cache"),
         QStringLiteral("No browser files found to remove."),
         false,
         QStringLiteral("OK"),
         {}},
        {AlertType::SUCCESS,
         QStringLiteral("Support Bundle Created"),
         QStringLiteral("Support bundle saved to:\n/home/analyst/orvane_support_20250114.zip"),
         false,
         QStringLiteral("OK"),
         {}},
        {AlertType::WARNING,
         QStringLiteral("Authentication Required"),
         QStringLiteral("You must be logged in to export audit reports. Please sign in to your Orvane account."),
         false,
         QStringLiteral("OK"),
         {}},
        {AlertType::ERROR,
         QStringLiteral("Scan Failed"),
         QStringLiteral("Could not launch the browser.\n\nPages crawled: 0\n\nhttps://www.example-retailer.com/"
                        "collections/seasonal/outdoor-furniture?utm_source=newsletter&utm_campaign=spring"),
         false,
         QStringLiteral("OK"),
         {}},
        {AlertType::QUESTION, QStringLiteral("Clear Browser Cache"),
         QStringLiteral("This will remove Chromium browser files (~300MB) from your settings folder.\n\nThe browser "
                        "will be re-extracted from the application when you run a crawl.\n\nContinue?"),
         true, QStringLiteral("Clear Cache"), QStringLiteral("Keep")},
    };
    for (const Shot& shot : shots) {
        AlertDialog dialog(shot.title, shot.message, shot.kind, nullptr, shot.cancel, shot.confirm, shot.cancel_text);
        dialog.show();
        // Lets the pending layout and paint events run, so the grab shows the settled card.
        QApplication::processEvents();
        const QImage image = on_backdrop(&dialog);
        // The kind is the only varying part of the name, so a second entry of the same kind would
        // overwrite the first one's picture.
        save(image, QStringLiteral("alert_%1.png").arg(shot.kind));

        // The accent strip carries the kind's colour, the card below it is white.
        EXPECT_EQ(image.pixelColor(20 + dialog.width() / 2, 20 + 13).name(), AlertDialog::accent_color(shot.kind))
            << shot.kind.toStdString();
        // In both checks the first 20 is the backdrop margin. Row 13 of the dialog lies in the
        // strip and row 40 in the card, with x in the middle, away from the corners.
        EXPECT_EQ(image.pixelColor(20 + dialog.width() / 2, 20 + 40).name(), QStringLiteral("#ffffff"));
    }
}

TEST_F(RenderTest, LoadingDialogsAndSplash)
{
    LoadingDialog progress(nullptr, QStringLiteral("Syncing to Cloud"),
                           QStringLiteral("Uploading audit summary for www.example.com..."), true, true);
    progress.show();
    progress.set_progress(45);
    // The spinner label is empty until its first tick after 120 ms, so a shorter wait would give a
    // picture without the glyph.
    QTest::qWait(150);
    save(on_backdrop(&progress), QStringLiteral("loading_progress.png"));
    // Sampled from the bar alone, near its left end, where a share of 45 % has certainly filled
    // it.
    EXPECT_EQ(progress.progress_bar()->grab().toImage().pixelColor(5, 3).name(), QStringLiteral("#008080"));

    LoadingDialog plain(nullptr, QStringLiteral("Loading Workspaces"), QStringLiteral("Fetching your organizations..."),
                        false, false);
    plain.show();
    QTest::qWait(150);
    save(on_backdrop(&plain), QStringLiteral("loading_plain.png"));

    // Auto-close is off, so complete() leaves the card up with its closing message for half a
    // second. The grab has to follow directly, before the event loop gets to close it.
    LoadingDialog finishing(nullptr, QStringLiteral("Updating Settings"), QStringLiteral("Applying your changes..."),
                            true, false, false);
    finishing.show();
    finishing.set_progress(100);
    finishing.complete();
    save(on_backdrop(&finishing), QStringLiteral("loading_complete.png"));

    OrvaneSplashScreen splash;
    // Receives the splash by pointer and drives its progress, so the splash is declared first and
    // is destroyed last.
    StartupProgress steps(&splash);
    // The second argument is the step's weight. The weights add up to 1 + 1 + 2 + 1 + 3 + 1 = 9,
    // and the splash shows the finished share of that total.
    steps.add_step(QStringLiteral("Initializing UI"), 1);
    steps.add_step(QStringLiteral("Loading Configuration"), 1);
    steps.add_step(QStringLiteral("Connecting Services"), 2);
    steps.add_step(QStringLiteral("Checking Authentication"), 1);
    steps.add_step(QStringLiteral("Loading Workspaces"), 3);
    steps.add_step(QStringLiteral("Finalizing"), 1);
    steps.complete_step(QStringLiteral("Initializing UI"));
    steps.complete_step(QStringLiteral("Loading Configuration"));
    steps.complete_step(QStringLiteral("Connecting Services"));
    // Only started, not completed, so its weight does not count towards the percentage yet.
    steps.start_step(QStringLiteral("Checking Authentication"));
    splash.show();
    QApplication::processEvents();
    const QImage splash_image = on_backdrop(&splash);
    save(splash_image, QStringLiteral("splash.png"));
    // The completed weights are 1 + 1 + 2 = 4 of 9, which is 44.4 % and is shown as 44.
    EXPECT_EQ(splash.progress_value(), 44);
    EXPECT_EQ(splash_image.pixelColor(20 + 250, 20 + 200).name(), QStringLiteral("#ffffff"));
}

// Builds a stand-alone copy of the toolbar look. The object names are what ties the widgets to the
// stylesheet, so a changed name loses the styling without any error. Every child hangs under the
// toolbar and the toolbar under `parent`, which frees them all.
QWidget* build_toolbar(QWidget* parent)
{
    auto* toolbar = new QWidget(parent);
    toolbar->setObjectName(QStringLiteral("main_toolbar"));
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    auto* url = new QLineEdit(QStringLiteral("https://www.example-retailer.com"), toolbar);
    url->setPlaceholderText(QStringLiteral("Enter URL to scan (https://...)"));
    url->setFixedHeight(26);
    row->addWidget(url);
    auto* mode = new QComboBox(toolbar);
    // A combo box under the same object name as the secondary buttons, so the picture shows how
    // rules for that name treat another widget class.
    mode->setObjectName(QStringLiteral("secondary_btn"));
    mode->addItems({QStringLiteral("Single Page Audit"), QStringLiteral("Full Site Crawl")});
    mode->setCurrentIndex(1);
    mode->setFixedWidth(140);
    row->addWidget(mode);
    auto* progress = new QProgressBar(toolbar);
    progress->setObjectName(QStringLiteral("toolbar_progress"));
    progress->setFixedWidth(120);
    progress->setValue(46);
    row->addWidget(progress);
    auto* spinner = new QLabel(QStringLiteral("◓"), toolbar);
    spinner->setFixedWidth(20);
    // Set on the widget itself, which takes precedence over the application's stylesheet for these
    // properties.
    spinner->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold; color: #008080;"));
    row->addWidget(spinner);
    auto* status = new QLabel(QStringLiteral("Crawling 23/50"), toolbar);
    status->setStyleSheet(QStringLiteral("font-size: 11px; color: #64748b;"));
    row->addWidget(status);
    auto* sync = new QPushButton(QStringLiteral("☁️ Sync to Cloud"), toolbar);
    sync->setObjectName(QStringLiteral("secondary_btn"));
    // Disabled on purpose, so the picture includes the disabled look as well.
    sync->setEnabled(false);
    row->addWidget(sync);
    auto* start = new QPushButton(QStringLiteral("START"), toolbar);
    start->setObjectName(QStringLiteral("primary_btn"));
    start->setIcon(icon("start.svg"));
    row->addWidget(start);
    // Carries the same object name as START. The gallery test tells the two apart by creation
    // order alone, so another primary_btn created before them in this toolbar would shift its
    // indices.
    auto* stop = new QPushButton(QStringLiteral("STOP"), toolbar);
    stop->setObjectName(QStringLiteral("primary_btn"));
    stop->setIcon(icon("stop.svg"));
    row->addWidget(stop);
    return toolbar;
}

QWidget* build_sidebar(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("target_panel"));
    // These limits override the splitter's stretch factors: however wide the window gets, the
    // panel stays between 200 and 280 pixels.
    panel->setMinimumWidth(200);
    panel->setMaximumWidth(280);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    // Created without a parent; addLayout below hands it to the column. Its widgets name the panel
    // as parent right away and so never exist as windows of their own.
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("MY WORKSPACES"), panel);
    title->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: bold; color: #64748b;"));
    header->addWidget(title);
    header->addStretch();
    auto* refresh = new QPushButton(panel);
    refresh->setObjectName(QStringLiteral("refreshBtn"));
    refresh->setFixedSize(24, 24);
    refresh->setIcon(icon("refresh.svg"));
    header->addWidget(refresh);
    header->addWidget(new QLabel(QStringLiteral("🟢"), panel));
    column->addLayout(header);
    auto* org = new QComboBox(panel);
    org->addItem(QStringLiteral("Northwind Retail Group"));
    column->addWidget(org);
    column->addWidget(new QLabel(QStringLiteral("My Properties"), panel));
    auto* sites = new QListWidget(panel);
    sites->setObjectName(QStringLiteral("properties_list"));
    sites->addItems({QStringLiteral("example-retailer.com"), QStringLiteral("shop.example-retailer.com"),
                     QStringLiteral("careers.example-retailer.com")});
    // Gives the list a current row, so that the selected look is visible in the picture.
    sites->setCurrentRow(0);
    column->addWidget(sites);
    auto* add = new QPushButton(QStringLiteral("+ Add New Property"), panel);
    add->setObjectName(QStringLiteral("primary_btn"));
    column->addWidget(add);
    return panel;
}

QWidget* build_table_tab(QWidget* parent)
{
    auto* tab = new QWidget(parent);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(10);
    auto* actions = new QHBoxLayout;
    auto* search = new QLineEdit(tab);
    search->setObjectName(QStringLiteral("tab_search_input"));
    search->setPlaceholderText(QStringLiteral("Search..."));
    search->setFixedWidth(300);
    actions->addWidget(search);
    auto* unknown = new QCheckBox(QStringLiteral("Show Unknown Only"), tab);
    unknown->setObjectName(QStringLiteral("orvane_checkbox"));
    unknown->setChecked(true);
    actions->addWidget(unknown);
    actions->addStretch();
    auto* csv = new QPushButton(QStringLiteral("Export CSV"), tab);
    csv->setObjectName(QStringLiteral("secondary_btn"));
    csv->setIcon(icon("export.svg"));
    csv->setFixedWidth(100);
    actions->addWidget(csv);
    auto* counter = new QLabel(QStringLiteral("214 Requests"), tab);
    counter->setObjectName(QStringLiteral("muted_text"));
    actions->addWidget(counter);
    column->addLayout(actions);

    // The 8 rows and 5 columns match the array below and the two loop limits; a new sample row has
    // to change all of them.
    auto* table = new QTableWidget(8, 5, tab);
    table->setObjectName(QStringLiteral("orvane_data_table"));
    table->setHorizontalHeaderLabels({QStringLiteral("Vendor"), QStringLiteral("Type"), QStringLiteral("Loader"),
                                      QStringLiteral("URL"), QStringLiteral("Page")});
    const char* rows[][5] = {
        {"Google Analytics 4", "Collect", "GTM (GTM-5XK2P)", "https://region1.google-analytics.com/g/collect?v=2", "/"},
        {"Meta Pixel", "Script", "Hard-coded", "https://connect.facebook.net/en_US/fbevents.js", "/"},
        {"Google Tag Manager", "Script", "Parser", "https://www.googletagmanager.com/gtm.js?id=GTM-5XK2P", "/"},
        {"Hotjar", "Script", "GTM (GTM-5XK2P)", "https://static.hotjar.com/c/hotjar-31337.js", "/products"},
        {"OneTrust", "Script", "Hard-coded", "https://cdn.cookielaw.org/scripttemplates/otSDKStub.js", "/"},
        {"TikTok Pixel", "Fetch", "Rogue", "https://analytics.tiktok.com/api/v2/pixel", "/checkout"},
        {"Bing Ads", "Image", "GTM (GTM-5XK2P)", "https://bat.bing.com/action/0?ti=5501", "/cart"},
        {"Unknown", "XHR", "Parser", "https://collect.example-metrics.io/e", "/blog/spring"},
    };
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 5; ++c) {
            // The table takes ownership of each item, so none is deleted here.
            table->setItem(r, c, new QTableWidgetItem(QString::fromUtf8(rows[r][c])));
        }
    }
    // Row 5, column 2 is the "Rogue" cell of the TikTok Pixel row. The position is fixed, so
    // reordering the sample rows would colour some other loader.
    table->item(5, 2)->setForeground(QColor(0xef, 0x44, 0x44));
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->horizontalHeader()->setStretchLastSection(true);
    // Needs the filled cells, because it measures their contents. The URL column is set to 380
    // only afterwards, as this call would otherwise overwrite that width.
    table->resizeColumnsToContents();
    table->setColumnWidth(3, 380);
    // Selects the Google Tag Manager row, an example of the selection colour among the alternating
    // ones.
    table->selectRow(2);
    column->addWidget(table);
    return tab;
}

QWidget* build_console(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    // A cap for the splitter: the gallery asks for 160 pixels, and the console could never grow
    // beyond 200.
    panel->setMaximumHeight(200);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QPushButton(QStringLiteral("Console ▼"), panel);
    header->setObjectName(QStringLiteral("console_header"));
    header->setCheckable(true);
    // Checked stands for the opened console, matching the arrow in the caption; setCheckable has
    // to come first, because a button that is not checkable ignores setChecked.
    header->setChecked(true);
    column->addWidget(header);
    auto* log = new QPlainTextEdit(panel);
    log->setObjectName(QStringLiteral("log_console"));
    log->setReadOnly(true);
    log->setPlainText(QStringLiteral("[14:02:11] [INFO] Logger connected and console ready\n"
                                     "[14:02:11] [INFO] Initializing Orvane Crawler\n"
                                     "[14:02:19] [INFO] Starting Full Site Crawl of example-retailer.com\n"
                                     "[14:02:23] [INFO] Page 23/50 processed: 14 tracking requests\n"
                                     "[14:02:24] [WARNING] Rogue tag detected: TikTok Pixel on /checkout"));
    column->addWidget(log);
    return panel;
}

// Assembles a whole window from the builders above and grabs it once. That one image then serves
// as the background for the overlay and alert pictures, which are composed by hand because a grab
// of the window does not include other top-level windows. The context menu is pictured separately
// at the end.
TEST_F(RenderTest, MainWindowGallery)
{
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("OrvaneCrawler v0.9.0 - MVP"));
    for (const char* title : {"File", "Audits", "Help"}) {
        QMenu* menu = window.menuBar()->addMenu(QString::fromLatin1(title));
        menu->addAction(QStringLiteral("Settings"));
    }
    auto* central = new QWidget(&window);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QWidget* toolbar = build_toolbar(central);
    column->addWidget(toolbar);
    auto* v_splitter = new QSplitter(Qt::Vertical, central);
    v_splitter->setHandleWidth(2);
    // Passing the splitter as parent already inserts the child; the later addWidget calls settle
    // the order, with the tabs above the console and the sidebar left of the tabs.
    auto* h_splitter = new QSplitter(Qt::Horizontal, v_splitter);
    h_splitter->setHandleWidth(2);
    h_splitter->addWidget(build_sidebar(h_splitter));
    auto* tabs = new QTabWidget(h_splitter);
    tabs->addTab(new QWidget(tabs), QStringLiteral("Overview"));
    tabs->addTab(build_table_tab(tabs), QStringLiteral("Network"));
    for (const char* title : {"Scripts", "DataLayer", "Issues"}) {
        tabs->addTab(new QWidget(tabs), QString::fromLatin1(title));
    }
    // Only the Network tab has real content; the others are empty pages that fill out the tab bar.
    tabs->setCurrentIndex(1);
    h_splitter->addWidget(tabs);
    // The index refers to the position in the splitter, so both widgets must have been added
    // before the factors are set.
    h_splitter->setStretchFactor(0, 1);
    h_splitter->setStretchFactor(1, 4);
    v_splitter->addWidget(h_splitter);
    v_splitter->addWidget(build_console(v_splitter));
    // Works as a proportion of 3.5 to 1, since the splitter scales the sizes to the height it
    // actually receives.
    v_splitter->setSizes({560, 160});
    column->addWidget(v_splitter);
    window.setCentralWidget(central);
    // Has no parent here; the status bar adopts it in addPermanentWidget below.
    auto* guest = new QLabel(QStringLiteral("Guest Mode"));
    guest->setStyleSheet(QStringLiteral("font-size: 11px; color: #64748b;"));
    window.statusBar()->setContentsMargins(10, 3, 10, 3);
    window.statusBar()->addPermanentWidget(guest);
    window.statusBar()->showMessage(QStringLiteral("Crawling example-retailer.com: 23 pages audited"));
    window.resize(1280, 800);
    window.show();
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    save(image, QStringLiteral("gallery_main_window.png"));

    // Creation order decides the index: START is 0 and STOP is 1.
    auto* start = toolbar->findChildren<QPushButton*>(QStringLiteral("primary_btn")).at(0);
    auto* stop = toolbar->findChildren<QPushButton*>(QStringLiteral("primary_btn")).at(1);
    // Four pixels in from the left at mid-height, which is background and not icon or caption.
    EXPECT_EQ(test::painted_color(start, QPoint(4, start->height() / 2)).name(), QStringLiteral("#008080"));
    EXPECT_EQ(test::painted_color(stop, QPoint(4, stop->height() / 2)).name(), QStringLiteral("#dc2626"));
    // The toolbar's margins are 12 and 6 pixels, so (2, 2) lies outside its child widgets and
    // shows its own background.
    EXPECT_EQ(test::painted_color(toolbar, QPoint(2, 2)).name(), QStringLiteral("#ffffff"));

    // The overlay dims the whole window with its card in the middle.
    LoadingOverlay overlay(&window, QStringLiteral("Preparing audit report..."));
    overlay.show();
    QApplication::processEvents();
    // Paints on a copy, so the plain window picture stays unchanged for the alert composition
    // further down.
    QImage dimmed = image.copy();
    QPainter painter(&dimmed);
    painter.drawPixmap(0, 0, overlay.grab());
    // Ends painting before the image is saved and frees the painter, which is started again on the
    // next image.
    painter.end();
    save(dimmed, QStringLiteral("loading_overlay.png"));

    // The error alert over the window, as a user sees it after a failed crawl.
    AlertDialog alert(QStringLiteral("Scan Failed"),
                      QStringLiteral("robots.txt disallows crawling this site.\n\n"
                                     "Pages crawled: 0"),
                      AlertType::ERROR, &window);
    alert.show();
    QApplication::processEvents();
    QImage with_alert = image.copy();
    painter.begin(&with_alert);
    // A light veil of 40 / 255, about 16 %, added for the picture only; it is no part of the
    // dialog.
    painter.fillRect(with_alert.rect(), QColor(15, 23, 42, 40));
    // Both positions are global, so their difference is the alert's place within the window
    // picture.
    painter.drawPixmap(alert.pos() - window.pos(), alert.grab());
    painter.end();
    save(with_alert, QStringLiteral("gallery_alert_over_window.png"));

    QMenu context;
    context.setObjectName(QStringLiteral("orvane_context_menu"));
    context.addAction(icon("copy.svg"), QStringLiteral("Copy Cell Value"));
    context.addAction(icon("copy.svg"), QStringLiteral("Copy Full URL"));
    context.addSeparator();
    context.addAction(icon("open_external.svg"), QStringLiteral("Open in Browser"));
    // popup() returns at once, whereas exec() would block until the menu is answered and the grab
    // would never be reached.
    context.popup(QPoint(400, 300));
    // Index 1 is "Copy Full URL"; making it active shows the highlight without moving a mouse.
    context.setActiveAction(context.actions().at(1));
    QApplication::processEvents();
    save(on_backdrop(&context, QColor(0xf8, 0xfa, 0xfc)), QStringLiteral("gallery_context_menu.png"));
    // An open popup captures mouse and keyboard input, so it is dismissed before the test ends.
    context.close();
}

// Lays out the named widgets of a settings page next to an issue category list that is included
// just to show its style. The dialog is a plain QDialog, shown without blocking, so the test can
// grab it and go on.
TEST_F(RenderTest, SettingsAndIssuesGallery)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("settings_dialog"));
    dialog.resize(760, 560);
    auto* body = new QVBoxLayout(&dialog);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* sidebar = new QWidget(&dialog);
    sidebar->setObjectName(QStringLiteral("settings_sidebar"));
    sidebar->setFixedWidth(200);
    auto* nav = new QVBoxLayout(sidebar);
    nav->setContentsMargins(0, 16, 0, 16);
    nav->setSpacing(2);
    QPushButton* active = nullptr;
    // The doubled ampersand shows as a single one, because a button reads a lone & as a shortcut
    // marker.
    for (const char* name : {"Crawler", "Performance", "Privacy && Compliance", "Export"}) {
        auto* button = new QPushButton(QString::fromUtf8(name), sidebar);
        button->setObjectName(QStringLiteral("nav_btn"));
        button->setFixedHeight(40);
        // True for the first button only, as `active` is still null at that moment; the next line
        // then remembers that button for the colour check. The property is set before the dialog
        // is first shown, so rules that depend on it apply without styling the button again.
        button->setProperty("active", active == nullptr);
        active = active ? active : button;
        nav->addWidget(button);
    }
    nav->addStretch();
    row->addWidget(sidebar);

    auto* page = new QWidget(&dialog);
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(28, 24, 28, 24);
    form->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Crawler Behavior"), page);
    title->setObjectName(QStringLiteral("settings_section_title"));
    form->addWidget(title);
    auto* group = new QLabel(QStringLiteral("BASIC SETTINGS"), page);
    group->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: bold; color: #64748b; "
                                        "border-bottom: 2px solid #e2e8f0; padding-bottom: 4px;"));
    form->addWidget(group);
    auto* robots = new QCheckBox(QStringLiteral("Respect robots.txt"), page);
    robots->setChecked(true);
    form->addWidget(robots);
    form->addWidget(new QCheckBox(QStringLiteral("Show browser window when crawling"), page));
    auto* agent = new QComboBox(page);
    agent->addItem(QStringLiteral("OrvaneBot/0.9 (+https://orvane.example/bot)"));
    form->addWidget(agent);
    auto* folder_row = new QHBoxLayout;
    auto* folder = new QLineEdit(page);
    folder->setPlaceholderText(QStringLiteral("Select export directory..."));
    folder->setFixedHeight(36);
    folder_row->addWidget(folder);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), page);
    browse->setObjectName(QStringLiteral("browse_btn"));
    browse->setFixedSize(100, 36);
    folder_row->addWidget(browse);
    form->addLayout(folder_row);
    auto* pillars = new QListWidget(page);
    pillars->setObjectName(QStringLiteral("pillar_list"));
    // List items show a lone & as it is, so it is not doubled here as it is on the navigation
    // buttons.
    pillars->addItems({QStringLiteral("All Issues"), QStringLiteral("Tracking Integrity"),
                       QStringLiteral("Consent & Privacy"), QStringLiteral("Data Layer"), QStringLiteral("Performance"),
                       QStringLiteral("Governance")});
    // Selects "Consent & Privacy", so the selected style appears between unselected neighbours.
    pillars->setCurrentRow(2);
    pillars->setFixedWidth(220);
    form->addWidget(pillars);
    // Absorbs the spare height, which keeps the form's rows at the top instead of spread over the
    // page.
    form->addStretch();
    row->addWidget(page);
    body->addLayout(row);

    auto* footer = new QWidget(&dialog);
    footer->setObjectName(QStringLiteral("settings_footer"));
    // A fixed height keeps the footer the same; the row above takes whatever else the dialog
    // offers.
    footer->setFixedHeight(65);
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(20, 0, 20, 0);
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), footer);
    cancel->setObjectName(QStringLiteral("secondary_btn"));
    cancel->setFixedSize(100, 36);
    buttons->addWidget(cancel);
    // Not called `save`, since that would hide the helper function used further down in this test.
    auto* save_btn = new QPushButton(QStringLiteral("Save Changes"), footer);
    save_btn->setObjectName(QStringLiteral("primary_btn"));
    save_btn->setFixedSize(120, 36);
    buttons->addWidget(save_btn);
    body->addWidget(footer);

    dialog.show();
    QApplication::processEvents();
    save(dialog.grab().toImage(), QStringLiteral("gallery_settings.png"));
    // Row 4 of a 40 pixel high button lies above the caption, so the middle of the button's width
    // shows pure background there.
    EXPECT_EQ(test::painted_color(active, QPoint(active->width() / 2, 4)).name(), QStringLiteral("#e6f2f2"));
}

// Draws every SVG of the icon folder into one contact sheet with its file name underneath, so an
// icon that fails to render stands out as an empty cell. There is no check per icon; only the
// saving is asserted.
TEST_F(RenderTest, IconSheet)
{
    const QDir icons(SOURCE_DIR + QStringLiteral("/src/resources/icons"));
    // Listed from the folder and not from a table in code, so a new icon appears by itself.
    // Without any match the sheet has no height and is a null image, which save() then reports as
    // a failure.
    const QStringList names = icons.entryList({QStringLiteral("*.svg")}, QDir::Files);
    const int columns = 8;
    const int cell = 96;
    // Rounds the row count up: 17 icons need (17 + 7) / 8 = 3 rows, which makes the sheet 288
    // pixels high, while 16 icons give exactly 2.
    QImage sheet(columns * cell, ((names.size() + columns - 1) / columns) * cell, QImage::Format_ARGB32);
    sheet.fill(QColor(0xf8, 0xfa, 0xfc));
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    for (int i = 0; i < names.size(); ++i) {
        // Fills the rows from left to right: icon 10 goes to column 2 of row 1, so its cell starts
        // at (192, 96).
        const QPoint origin((i % columns) * cell, (i / columns) * cell);
        // These icons would hardly show on the pale sheet, so they get a dark tile first. The
        // choice goes by file name, which means that another light icon has to be added to this
        // list.
        const bool light = names[i] == QLatin1String("start.svg") || names[i] == QLatin1String("stop.svg") ||
                           names[i] == QLatin1String("check.svg") || names[i] == QLatin1String("add.svg");
        if (light) {
            // The 40 pixel tile starts 4 pixels before the 32 pixel icon on both axes, which
            // leaves an even border around it.
            painter.fillRect(QRect(origin + QPoint(28, 12), QSize(40, 40)), QColor(0x00, 0x80, 0x80));
        }
        QIcon(icons.filePath(names[i])).paint(&painter, QRect(origin + QPoint(32, 16), QSize(32, 32)));
        painter.setPen(QColor(0x47, 0x55, 0x69));
        // The caption takes rows 60 to 80 of the 96 pixel cell, below the icon that ends at row
        // 48. It is as wide as the cell, so a long name can be cut short.
        painter.drawText(QRect(origin + QPoint(0, 60), QSize(cell, 20)), Qt::AlignCenter, names[i]);
    }
    // Painting has to end before the sheet is written out.
    painter.end();
    save(sheet, QStringLiteral("icons.png"));
}

} // namespace
} // namespace orvane
