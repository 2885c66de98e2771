/*
 * Checks the stylesheet code in two ways: with small made-up inputs for the URL rewriting and the
 * missing-file path, and with the shipped styles.qss and icons read from the source tree. Loading
 * a sheet includes pointing its relative resource URLs at an absolute folder, so that images are
 * found whatever the working folder is. The stylesheet belongs to the one QApplication the tests
 * share, so tests that touch it clear it before or after their checks.
 */
#include "ui/stylesheet.h"

#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Must stay above the two paths built from it: globals in one source file are initialised from top
// to bottom.
const QString SOURCE_DIR = QStringLiteral(ORVANE_SOURCE_DIR);
const QString QSS_PATH = SOURCE_DIR + QStringLiteral("/src/ui/styles.qss");
const QString RESOURCES_DIR = SOURCE_DIR + QStringLiteral("/src/resources");

// Global because a Qt message handler is a plain function pointer and cannot capture a local list.
QStringList qt_warnings;

void collect_warnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Keeps warnings and anything more severe; debug and info output does not count against the
    // stylesheet.
    if (type != QtDebugMsg && type != QtInfoMsg) {
        qt_warnings << message;
    }
}

TEST(Stylesheet, ResourceUrlsPointAtTheAbsoluteResourceFolder)
{
    // Two URLs start with the resource prefix and one does not, so the test sees both the
    // replacement and that other URLs pass through untouched.
    const QString qss = QStringLiteral("QCheckBox::indicator:checked { image: url(src/resources/icons/x.svg); }\n"
                                       "QComboBox::down-arrow { image: url(src/resources/icons/y.svg); }\n"
                                       "QLabel { border-image: url(other/z.png); }");
    const QString rewritten = rewrite_resource_urls(qss, QStringLiteral("/opt/orvane/src/resources"));
    EXPECT_TRUE(rewritten.contains(QStringLiteral("url(/opt/orvane/src/resources/icons/x.svg)")));
    EXPECT_TRUE(rewritten.contains(QStringLiteral("url(/opt/orvane/src/resources/icons/y.svg)")));
    EXPECT_TRUE(rewritten.contains(QStringLiteral("url(other/z.png)")));

    // A relative folder is taken against the working folder, and backslashes become slashes.
    const QString relative = rewrite_resource_urls(qss, QStringLiteral("src/resources"));
    EXPECT_TRUE(relative.contains(QStringLiteral("url(") + QDir::currentPath() +
                                  QStringLiteral("/src/resources/icons/x.svg)")));
    // The leading slash already makes this path absolute, so no working folder is put in front and
    // just the separators change.
    const QString windows = rewrite_resource_urls(qss, QStringLiteral("/C:\\Apps\\Orvane\\res"));
    EXPECT_TRUE(windows.contains(QStringLiteral("url(/C:/Apps/Orvane/res/icons/x.svg)")));
}

TEST(Stylesheet, MissingFileKeepsTheDefaultLookWithTheWarningLine)
{
    QTemporaryDir dir;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // An earlier test may have left a sheet on the shared application, which would spoil the check
    // for an empty one at the end.
    app->setStyleSheet(QString());
    EXPECT_FALSE(load_stylesheet(dir.filePath(QStringLiteral("styles.qss")), RESOURCES_DIR));

    // Capture starts after the direct load above, so the exact comparison covers the output of the
    // apply call alone.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(apply_application_stylesheet(*app, dir.filePath(QStringLiteral("styles.qss")), RESOURCES_DIR));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: styles.qss not found. Using default UI.\n");
    EXPECT_TRUE(app->styleSheet().isEmpty());
}

// The shipped stylesheet parses, every file it references exists, and it styles the object names
// the windows, tabs and dialogs give their widgets.
TEST(Stylesheet, ShippedStylesheetParsesAndReferencesExistingFiles)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(apply_application_stylesheet(*app, QSS_PATH, RESOURCES_DIR));
    // Taken now because the application's sheet is cleared before the text is searched below.
    const QString qss = app->styleSheet();

    qt_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect_warnings);
    QWidget probe;
    // Qt parses the application's sheet when a widget is polished, and reports a syntax error as a
    // warning rather than a return value. Without this widget a broken sheet could go unnoticed.
    // The previous handler goes back right after, so later messages take their usual route.
    probe.ensurePolished();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(qt_warnings.isEmpty()) << qt_warnings.join(u'\n').toStdString();
    app->setStyleSheet(QString());

    EXPECT_FALSE(qss.contains(STYLESHEET_RESOURCE_PREFIX));
    // Captures what stands between the brackets: url(/a/b.svg) yields /a/b.svg. Quotes would be
    // captured too and make the file lookup fail.
    static const QRegularExpression url(QStringLiteral("url\\(([^)]+)\\)"));
    int references = 0;
    for (auto it = url.globalMatch(qss); it.hasNext(); ++references) {
        const QString path = it.next().captured(1);
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
    // Guards against a pattern that matches nothing, which would let the loop pass without
    // checking a file.
    EXPECT_GT(references, 3);

    for (const char* name : {"primary_btn",      "secondary_btn",          "orvane_data_table", "orvane_context_menu",
                             "console_header",   "main_toolbar",           "toolbar_progress",  "target_panel",
                             "tab_search_input", "orvane_checkbox",        "muted_text",        "pillar_list",
                             "refreshBtn",       "settings_dialog",        "settings_sidebar",  "settings_footer",
                             "nav_btn",          "settings_section_title", "browse_btn",        "log_console"}) {
        // A Qt stylesheet selects a widget by its object name written as #name, so renaming a
        // widget means changing the sheet and this list too.
        EXPECT_TRUE(qss.contains(QLatin1Char('#') + QLatin1String(name))) << name;
    }
}

TEST(Stylesheet, EveryIconLoads)
{
    const QDir icons(RESOURCES_DIR + QStringLiteral("/icons"));
    const QStringList svgs = icons.entryList({QStringLiteral("*.svg")}, QDir::Files);
    // A wrong folder gives an empty list, and the loop below would then pass without testing an
    // icon.
    EXPECT_GE(svgs.size(), 20);
    for (const QString& name : svgs) {
        QSvgRenderer renderer(icons.filePath(name));
        EXPECT_TRUE(renderer.isValid()) << name.toStdString();
        // The renderer proves that the SVG parses; this goes through QIcon, the way a widget draws
        // it, which also needs Qt's SVG icon support.
        EXPECT_FALSE(QIcon(icons.filePath(name)).pixmap(24, 24).isNull()) << name.toStdString();
    }
    for (const char* required : {"app_logo.svg", "start.svg", "stop.svg", "export.svg", "csv.svg", "pdf.svg",
                                 "sync.svg", "settings.svg", "console.svg", "login.svg", "logout.svg", "info.svg",
                                 "success.svg", "warning.svg", "error.svg", "question.svg", "refresh.svg"}) {
        EXPECT_TRUE(svgs.contains(QLatin1String(required))) << required;
    }

    QImageReader ico(icons.filePath(QStringLiteral("app.ico")));
    EXPECT_TRUE(ico.canRead()) << ico.errorString().toStdString();
    // An ICO file can hold the same picture in several sizes, and each counts as one image.
    EXPECT_GE(ico.imageCount(), 3);
}

} // namespace
} // namespace orvane
