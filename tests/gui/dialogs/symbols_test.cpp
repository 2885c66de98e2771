// Texts drawn whole: every emoji and symbol the program shows must be drawn by some installed font
// (a code point that no font covers is drawn as an empty box), and buttons must fit their text.
// The symbols are collected from the string literals of the program's sources, so a new label with
// a new emoji is checked without anyone listing it.
#include "support/product_stylesheet.h"
#include "ui/about_dialog.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace orvane::test {
namespace {

/// Pictographs, dingbats, arrows and geometric symbols: the code points plain text fonts may lack.
bool is_symbol(char32_t code_point)
{
    return (code_point >= 0x2190 && code_point <= 0x2BFF) || (code_point >= 0x1F000 && code_point <= 0x1FAFF);
}

/// Each symbol in a string literal of the sources, with one file that uses it.
std::map<char32_t, QString> symbols_in_sources()
{
    static const QRegularExpression literal(QStringLiteral(R"("(?:[^"\\\n]|\\.)*")"));
    std::map<char32_t, QString> found;
    QDirIterator files(QStringLiteral(ORVANE_SOURCE_DIR "/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << path.toStdString();
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        auto matches = literal.globalMatch(text);
        while (matches.hasNext()) {
            for (const char32_t code_point : matches.next().captured().toUcs4()) {
                if (is_symbol(code_point)) {
                    found.emplace(code_point, path.mid(QStringLiteral(ORVANE_SOURCE_DIR "/").size()));
                }
            }
        }
    }
    return found;
}

TEST(SymbolFontTest, EverySymbolTheProgramShowsHasAnInstalledFont)
{
    const std::map<char32_t, QString> symbols = symbols_in_sources();
    ASSERT_GT(symbols.size(), 10u) << "the sources' symbols were not found";
    ASSERT_TRUE(symbols.contains(U'🌐')) << "the site validation globe is one of them";

    // Qt falls back, glyph by glyph, to any installed family that has the glyph.
    std::vector<QFontMetrics> fonts;
    for (const QString& family : QFontDatabase::families()) {
        fonts.emplace_back(QFont(family));
    }
    QStringList missing;
    for (const auto& [code_point, file] : symbols) {
        const bool covered = std::any_of(
            fonts.begin(), fonts.end(), [code_point](const QFontMetrics& font) { return font.inFontUcs4(code_point); });
        if (!covered) {
            missing << QStringLiteral("U+%1 %2 (%3)")
                           .arg(uint(code_point), 4, 16, QLatin1Char('0'))
                           .toUpper()
                           .arg(QString::fromUcs4(&code_point, 1), file);
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << "no installed font draws: " << missing.join(QStringLiteral(", ")).toStdString()
                                   << " (install fonts-noto-color-emoji)";
}

TEST(ButtonTextTest, AboutDialogButtonsAreWideEnoughForTheirText)
{
    ASSERT_TRUE(apply_product_stylesheet());
    AboutDialog dialog;
    dialog.show();
    QApplication::processEvents();
    const auto buttons = dialog.findChildren<QPushButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    for (QPushButton* button : buttons) {
        for (const QString& text :
             {button->text(), QStringLiteral("Check for Updates"), QStringLiteral("Install Now")}) {
            if (button != dialog.update_btn && text != button->text()) {
                continue;
            }
            button->setText(text);
            dialog.layout()->activate();
            dialog.adjustSize();
            QApplication::processEvents();
            EXPECT_GE(button->width(), button->sizeHint().width()) << text.toStdString() << " is clipped";
        }
    }
}

} // namespace
} // namespace orvane::test
