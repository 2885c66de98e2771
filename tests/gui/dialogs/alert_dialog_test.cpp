/*
 * Checks AlertDialog from the outside, both through the static calls that block until the dialog
 * is answered and through instances built and shown directly. A blocking call returns only after
 * the dialog closes, so its answer is queued beforehand with when_modal_shown and runs inside the
 * dialog's own event loop. The other cases keep the dialog on the stack and read its geometry,
 * child widgets or painted pixels. Each case builds its own dialogs, so the order of the tests
 * does not matter.
 */
#include "ui/alert_dialog.h"

#include "dialog_test_support.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::when_modal_shown;

// Delivers the event synchronously, so the handler has finished when this returns. `button` is the
// one that caused the event and `held` the ones still down after it: a left press passes Left and
// Left, its release Left and NoButton. The global position follows the target, so one local point
// maps elsewhere once the dialog has moved.
void send_mouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST(AlertDialog, AccentColourByKindWithInfoForUnknownKinds)
{
    // INFO, SUCCESS and QUESTION share the colour that is also the fallback, so a misspelt kind
    // looks like INFO instead of failing.
    const std::vector<std::pair<QString, QString>> cases{
        {AlertType::INFO, QStringLiteral("#008080")},     {AlertType::SUCCESS, QStringLiteral("#008080")},
        {AlertType::WARNING, QStringLiteral("#f59e0b")},  {AlertType::ERROR, QStringLiteral("#ef4444")},
        {AlertType::QUESTION, QStringLiteral("#008080")}, {QStringLiteral("fatal"), QStringLiteral("#008080")},
    };
    for (const auto& [kind, colour] : cases) {
        EXPECT_EQ(AlertDialog::accent_color(kind), colour) << kind.toStdString();
    }
}

TEST(AlertDialog, StaticOperationsReportHowTheDialogWasClosed)
{
    const auto press_escape = [](QDialog* dialog) {
        QTest::keyClick(dialog, Qt::Key_Escape);
    };
    const auto press_confirm = [](QDialog* dialog) {
        // The helper passes a plain QDialog; the cast holds because the only modal up at that
        // moment is the AlertDialog of the blocking call.
        static_cast<AlertDialog*>(dialog)->confirm_btn()->click();
    };
    const auto press_cancel = [](QDialog* dialog) {
        static_cast<AlertDialog*>(dialog)->cancel_btn()->click();
    };
    const auto close_window = [](QDialog* dialog) {
        dialog->close();
    };

    // Must come before the blocking call: queued after it, the key press would never be reached.
    // One call serves one dialog, so each operation below queues its own.
    when_modal_shown(press_escape);
    EXPECT_EQ(AlertDialog::info(nullptr, QStringLiteral("Note"), QStringLiteral("Escape dismisses")), 0);
    when_modal_shown(press_confirm);
    EXPECT_EQ(AlertDialog::error(nullptr, QStringLiteral("Failed"), QStringLiteral("OK confirms")), 1);
    when_modal_shown(press_confirm);
    EXPECT_EQ(AlertDialog::success(nullptr, QStringLiteral("Done"), QStringLiteral("OK")), 1);
    when_modal_shown(press_escape);
    EXPECT_EQ(AlertDialog::warning(nullptr, QStringLiteral("Careful"), QStringLiteral("Escape")), 0);

    when_modal_shown(press_confirm);
    EXPECT_TRUE(AlertDialog::question(nullptr, QStringLiteral("Sure?"), QStringLiteral("Confirm")));
    using Action = std::function<void(QDialog*)>;
    // The lambdas have three distinct types, so they are wrapped in std::function to share one
    // initializer list.
    for (const Action& dismiss : {Action(press_escape), Action(press_cancel), Action(close_window)}) {
        when_modal_shown(dismiss);
        EXPECT_FALSE(AlertDialog::question(nullptr, QStringLiteral("Sure?"), QStringLiteral("Dismiss")));
    }
}

TEST(AlertDialog, QuestionShowsCallerTextsAndStartsOnTheCancelButton)
{
    // Filled in while the dialog is up, because question() returns only a bool and offers no
    // dialog to inspect afterwards.
    QString confirm, cancel, title;
    bool cancel_has_focus = false;
    when_modal_shown([&](QDialog* dialog) {
        auto* alert = static_cast<AlertDialog*>(dialog);
        confirm = alert->confirm_btn()->text();
        cancel = alert->cancel_btn()->text();
        title = alert->findChild<QLabel*>(QStringLiteral("alert_title"))->text();
        cancel_has_focus = alert->focusWidget() == alert->cancel_btn();
        // Enter on the initial focus must not confirm a destructive question.
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    const bool answer =
        AlertDialog::question(nullptr, QStringLiteral("Clear Browser Cache"), QStringLiteral("Continue?"),
                              QStringLiteral("Clear Cache"), QStringLiteral("Keep"));
    EXPECT_FALSE(answer);
    EXPECT_EQ(confirm, QStringLiteral("Clear Cache"));
    EXPECT_EQ(cancel, QStringLiteral("Keep"));
    EXPECT_EQ(title, QStringLiteral("CLEAR BROWSER CACHE"));
    EXPECT_TRUE(cancel_has_focus);
}

TEST(AlertDialog, SingleButtonDialogsHaveNoCancelButton)
{
    AlertDialog dialog(QStringLiteral("T"), QStringLiteral("M"), AlertType::SUCCESS);
    EXPECT_EQ(dialog.cancel_btn(), nullptr);
    EXPECT_EQ(dialog.confirm_btn()->text(), QStringLiteral("OK"));
    EXPECT_GE(dialog.minimumWidth(), 450);
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(dialog.isModal());
}

TEST(AlertDialog, ErrorConfirmButtonIsRedAndTurnsDarkTealUnderTheMouse)
{
    AlertDialog dialog(QStringLiteral("Scan Failed"), QStringLiteral("Browser launch failed"), AlertType::ERROR);
    dialog.show();
    QPushButton* button = dialog.confirm_btn();
    // Four pixels from the left edge at mid-height, to sample the button's background rather than
    // its caption. The height is read after show(), when the layout has been applied.
    const QPoint inside(4, button->height() / 2);
    EXPECT_EQ(test::painted_color(button, inside).name(), QStringLiteral("#ef4444"));

    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseMove(button, inside);
    // The hover colour depends on the enter event, which arrives through the event loop; grabbing
    // right after the move could still paint red.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->underMouse(); }, 2000));
    EXPECT_EQ(test::painted_color(button, inside).name(), QStringLiteral("#006666"));
}

TEST(AlertDialog, MessageKeepsBlankLinesWrapsLongTextAndShowsMarkupLiterally)
{
    const auto shown_height = [](const QString& message) {
        AlertDialog dialog(QStringLiteral("T"), message);
        dialog.show();
        return std::pair{dialog.width(), dialog.height()};
    };
    const auto [one_w, one_h] = shown_height(QStringLiteral("first\nsecond"));
    const auto [blank_w, blank_h] = shown_height(QStringLiteral("first\n\nsecond"));
    EXPECT_GT(blank_h, one_h);

    const QString sentence = QStringLiteral("The crawl could not reach the site and stopped before any page. ");
    const auto [long_w, long_h] = shown_height(sentence.repeated(8));
    // Eight repeats make 512 characters, which have to wrap: the card grows by more than 60 pixels
    // in height while its width stays below 800.
    EXPECT_GT(long_h, one_h + 60);
    EXPECT_LT(long_w, 800);

    // A long address has no spaces, yet it must wrap inside the card too.
    const auto [url_w, url_h] =
        shown_height(QStringLiteral("https://www.example.com/") + QStringLiteral("segment/").repeated(30));
    EXPECT_LT(url_w, 800);

    AlertDialog markup(QStringLiteral("T"), QStringLiteral("<b>not bold</b> & <a href='x'>no link</a>"));
    // The label holds rich text, so the message must arrive there with its markup characters
    // already turned into entities.
    const QString html = markup.findChild<QLabel*>(QStringLiteral("alert_message"))->text();
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;not bold&lt;/b&gt; &amp; &lt;a href")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
}

TEST(AlertDialog, CentresOnTheParentsWindowButLeavesAnOrphanWhereItIs)
{
    QWidget window;
    // The centre lies at (700, 500), so a 450 pixel wide dialog would start at x = 200 + 500 - 225
    // = 475. The inner widget's centre is far off, near (235, 185).
    window.setGeometry(200, 150, 1000, 700);
    auto* inner = new QWidget(&window);
    inner->setGeometry(10, 10, 50, 50);
    window.show();

    AlertDialog child(QStringLiteral("Centre"), QStringLiteral("On the window, not the inner widget"), AlertType::INFO,
                      inner);
    child.show();
    const QRect frame = window.geometry();
    EXPECT_EQ(child.x(), frame.x() + frame.width() / 2 - child.width() / 2);
    EXPECT_EQ(child.y(), frame.y() + frame.height() / 2 - child.height() / 2);

    AlertDialog orphan(QStringLiteral("Orphan"), QStringLiteral("No parent"));
    orphan.move(123, 45);
    orphan.show();
    EXPECT_EQ(orphan.pos(), QPoint(123, 45));
}

TEST(AlertDialog, DragsOnlyFromTheTopFiftyPixels)
{
    AlertDialog dialog(QStringLiteral("Drag"), QStringLiteral("me"));
    dialog.move(300, 300);
    dialog.show();

    // Row 51 is just outside the drag area and row 50, used below, is the last one inside.
    send_mouse(&dialog, QEvent::MouseButtonPress, QPoint(100, 51), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(dialog.dragging());
    send_mouse(&dialog, QEvent::MouseButtonRelease, QPoint(100, 51), Qt::LeftButton, Qt::NoButton);

    send_mouse(&dialog, QEvent::MouseButtonPress, QPoint(100, 50), Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(dialog.dragging());
    send_mouse(&dialog, QEvent::MouseButtonRelease, QPoint(100, 50), Qt::RightButton, Qt::NoButton);

    const QPoint start = dialog.pos();
    send_mouse(&dialog, QEvent::MouseButtonPress, QPoint(100, 50), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(dialog.dragging());
    // The pointer goes from (100, 50) to (140, 80), so the dialog follows by (40, 30).
    send_mouse(&dialog, QEvent::MouseMove, QPoint(140, 80), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(40, 30));

    // Moving with another button joined in does not drag; releasing any button ends the drag.
    send_mouse(&dialog, QEvent::MouseMove, QPoint(100, 50), Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(40, 30));
    send_mouse(&dialog, QEvent::MouseButtonRelease, QPoint(100, 50), Qt::RightButton, Qt::LeftButton);
    EXPECT_FALSE(dialog.dragging());
    // Left is still held here, yet the dialog stays; a drag still in force would shift it by
    // (-100, -50).
    send_mouse(&dialog, QEvent::MouseMove, QPoint(0, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(40, 30));
}

} // namespace
} // namespace orvane
