/*
 * Exercises LoadingDialog, the LoadingScope that shows and completes it, and LoadingOverlay. The
 * last three constructor flags of the dialog are, in order, progress bar, cancel button and
 * auto-close; left out, they give no bar, a cancel button and closing at once. Completing and
 * cancelling are rival endings, and the cases pin down that the first one settles the result. Much
 * of the behaviour depends on who runs the event loop, so the tests either pump it themselves or
 * use PumpProbe to see whether a call did.
 */
#include "ui/loading_dialog.h"

#include "ui/alert_dialog.h"

#include "dialog_test_support.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvane {
namespace {

using Dialog = LoadingDialog;

// A zero-delay single shot runs only when someone pumps events: the flag tells whether they were.
struct PumpProbe {
    bool ran = false;
    // The timer keeps a bare `this`, so a probe must outlive the pump that fires it and must not
    // be copied. Create it right before the call under test; an earlier one could be set off by
    // some other pump.
    PumpProbe()
    {
        QTimer::singleShot(0, [this] { ran = true; });
    }
};

TEST(LoadingDialog, ProgressIsAWholeClampedPercentage)
{
    struct Case {
        int value;
        int max_value;
        int shown;
    };
    // The share is cut off, not rounded: 2 of 3 gives 66. The pair 29 of 100 catches
    // floating-point arithmetic, where 0.29 * 100 comes out just under 29 and would be cut to 28.
    // Values outside the range end at 0 or 100.
    const Case cases[] = {{50, 200, 25}, {150, 100, 100}, {-5, 100, 0},  {3, 4, 75},
                          {1, 3, 33},    {2, 3, 66},      {29, 100, 29}, {7, 7, 100}};
    for (const Case& c : cases) {
        Dialog dialog(nullptr, QStringLiteral("Syncing"), QStringLiteral("..."), true, false);
        dialog.set_progress(c.value, c.max_value);
        EXPECT_EQ(dialog.progress_value(), c.shown) << c.value << "/" << c.max_value;
        EXPECT_EQ(dialog.progress_bar()->value(), c.shown);
    }

    Dialog dialog(nullptr, QStringLiteral("Syncing"), QStringLiteral("..."), true, false);
    dialog.set_progress(40);
    dialog.set_progress(5, 0); // no share of nothing: ignored rather than a division by zero
    EXPECT_EQ(dialog.progress_value(), 40);
    // The default step is 1, so 40 + 1 + 9 makes 50; adding 80 would give 130 and stops at 100.
    dialog.increment_progress();
    dialog.increment_progress(9);
    EXPECT_EQ(dialog.progress_value(), 50);
    dialog.increment_progress(80);
    EXPECT_EQ(dialog.progress_value(), 100);
}

TEST(LoadingDialog, ProgressWithoutABarChangesNothingAndPumpsNothing)
{
    Dialog plain(nullptr, QStringLiteral("Working"), QStringLiteral("..."), false, false);
    EXPECT_EQ(plain.progress_bar(), nullptr);
    // Stays unfired through both calls on the barless card, which shows that they return before
    // touching the event loop.
    PumpProbe untouched;
    plain.set_progress(60);
    plain.increment_progress(5);
    EXPECT_EQ(plain.progress_value(), 0);
    EXPECT_FALSE(untouched.ran);

    // The same call on a card with a bar pumps, and so does set_message on any card.
    Dialog with_bar(nullptr, QStringLiteral("Working"), QStringLiteral("..."), true, false);
    PumpProbe pumped_by_progress;
    with_bar.set_progress(60);
    EXPECT_TRUE(pumped_by_progress.ran);
    PumpProbe pumped_by_message;
    plain.set_message(QStringLiteral("Loading properties..."));
    EXPECT_TRUE(pumped_by_message.ran);
    EXPECT_EQ(plain.message_label()->text(), QStringLiteral("Loading properties..."));
}

TEST(LoadingDialog, DefaultsAndLayout)
{
    Dialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Processing"));
    EXPECT_EQ(dialog.message_label()->text(), QStringLiteral("Please wait..."));
    EXPECT_EQ(dialog.progress_bar(), nullptr);
    ASSERT_NE(dialog.cancel_btn(), nullptr);
    EXPECT_EQ(dialog.cancel_btn()->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_GE(dialog.minimumWidth(), 400);
    EXPECT_NE(dialog.findChild<QFrame*>(QStringLiteral("loading_container")), nullptr);
    // The timer already runs on a card that was never shown. Hiding does not stop it; the next
    // test shows that its ticks leave the label alone until the card is visible.
    EXPECT_TRUE(dialog.spinner_timer()->isActive());
    EXPECT_EQ(dialog.spinner_timer()->interval(), 120);
}

TEST(LoadingDialog, SpinnerStartsEmptyAndTurnsOnlyWhileVisible)
{
    Dialog dialog(nullptr, QStringLiteral("Loading"), QStringLiteral("..."), false, false);
    EXPECT_TRUE(dialog.spinner_label()->text().isEmpty());
    // Long enough for two ticks of the 120 ms timer, so an empty label means the ticks were
    // ignored rather than not yet due.
    QTest::qWait(300);
    EXPECT_TRUE(dialog.spinner_label()->text().isEmpty()) << "hidden cards do not spin";

    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.spinner_label()->text().isEmpty(); }, 2000));
    const QString first = dialog.spinner_label()->text();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.spinner_label()->text() != first; }, 2000));
    EXPECT_TRUE(QStringList({QStringLiteral("◐"), QStringLiteral("◓"), QStringLiteral("◑"), QStringLiteral("◒")})
                    .contains(dialog.spinner_label()->text()));
}

TEST(LoadingDialog, AutoCloseCompletesAtOnceAndOnlyOnce)
{
    Dialog dialog(nullptr, QStringLiteral("Updating Settings"), QStringLiteral("Applying your changes..."), false,
                  false);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    dialog.complete();
    // No events are pumped between complete() and this check, so the close must happen within the
    // call itself.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.spinner_timer()->isActive());
    // Late calls are harmless after the end: the finished signal has gone out once and is not
    // repeated.
    dialog.complete();
    dialog.set_message(QStringLiteral("late"));
    dialog.set_progress(10);
    EXPECT_EQ(finished.count(), 1);
}

TEST(LoadingDialog, WithoutAutoCloseShowsCompleteThenClosesHalfASecondLater)
{
    Dialog dialog(nullptr, QStringLiteral("Syncing"), QStringLiteral("Uploading..."), true, true, false);
    dialog.show();
    QElapsedTimer clock;
    clock.start();
    // Returns at once with the card still up; the close comes from a timer, so it needs the event
    // loop that qWaitFor runs below.
    dialog.complete();
    EXPECT_EQ(dialog.message_label()->text(), QStringLiteral("Complete!"));
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 3000));
    // Allows 50 ms of slack below the nominal half second.
    EXPECT_GE(clock.elapsed(), 450);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(LoadingDialog, CancelWithAutoCloseReportsOnceClosesAndIsNotCompletedByTheScope)
{
    Dialog dialog(nullptr, QStringLiteral("Loading"), QStringLiteral("Fetching organizations..."));
    QSignalSpy cancelled(&dialog, &LoadingDialog::cancelled);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    {
        // The scope shows the dialog on construction and completes it on destruction. Here the
        // user cancels in between, so the destructor must find the card cancelled and leave the
        // rejected result alone.
        LoadingScope scope(dialog);
        EXPECT_TRUE(dialog.isVisible());
        QTest::mouseClick(dialog.cancel_btn(), Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_TRUE(dialog.is_cancelled());
    EXPECT_FALSE(dialog.is_complete());
    // A caller that completes after the user cancelled reports no second result.
    dialog.complete();
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(LoadingDialog, CancelWithoutAutoCloseLeavesTheCardToTheCaller)
{
    Dialog dialog(nullptr, QStringLiteral("Loading"), QStringLiteral("..."), false, true, false);
    QSignalSpy cancelled(&dialog, &LoadingDialog::cancelled);
    dialog.show();
    // Without auto-close the button only emits the signal; the card stays until the caller closes
    // it.
    dialog.cancel_btn()->click();
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_TRUE(dialog.isVisible());
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
}

TEST(LoadingDialog, ScopeCompletesOnNormalExitAndOnAnErrorWhichPassesThrough)
{
    Dialog normal(nullptr, QStringLiteral("Working"), QStringLiteral("..."), false, false);
    {
        LoadingScope scope(normal);
        scope->set_message(QStringLiteral("Step two"));
    }
    EXPECT_TRUE(normal.is_complete());
    EXPECT_FALSE(normal.isVisible());
    EXPECT_EQ(normal.result(), QDialog::Accepted);

    Dialog failing(nullptr, QStringLiteral("Working"), QStringLiteral("..."), false, false);
    try {
        // Unwinding destroys the scope before the catch body runs, so the card is already
        // completed when the error is examined.
        LoadingScope scope(failing);
        throw std::runtime_error("disk full");
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk full");
    }
    EXPECT_TRUE(failing.is_complete());
    EXPECT_FALSE(failing.isVisible());

    // Work inside the scope may take the card down with its window.
    auto* doomed = new Dialog(nullptr, QStringLiteral("Working"), QStringLiteral("..."), false, false);
    {
        LoadingScope scope(*doomed);
        // The scope's destructor runs after this delete and must not touch the dialog any more.
        // Getting past the closing brace is the whole check.
        delete doomed;
    }
    SUCCEED();
}

TEST(LoadingDialog, CentresOnTheParentsWindowAfterConstruction)
{
    QWidget window;
    window.setGeometry(100, 80, 1200, 800);
    auto* inner = new QWidget(&window);
    window.show();

    Dialog dialog(inner, QStringLiteral("Loading"), QStringLiteral("..."), false, false);
    dialog.show();
    QTest::qWait(0);
    // Lets queued events run before the position is read, which covers placement done from the
    // event loop.
    QApplication::processEvents();
    const QRect frame = window.geometry();
    EXPECT_EQ(dialog.x(), frame.x() + (frame.width() - dialog.width()) / 2);
    EXPECT_EQ(dialog.y(), frame.y() + (frame.height() - dialog.height()) / 2);

    // A card wider than its window leans left by the same rounding everywhere.
    QWidget narrow;
    narrow.setGeometry(0, 0, 301, 100);
    narrow.show();
    Dialog wide(&narrow, QStringLiteral("Loading"), QStringLiteral("..."), false, false);
    wide.show();
    QApplication::processEvents();
    const QRect slim = narrow.geometry();
    // Rounds down instead of toward zero. A card 400 wide on this 301 wide window starts at -(99 +
    // 1) / 2 = -50, where plain integer division of -99 by 2 would give -49.
    EXPECT_EQ(wide.x(), slim.x() - (wide.width() - slim.width() + 1) / 2)
        << wide.width() << " " << slim.x() << " " << slim.width();
}

// The card is driven the way the main window drives it: shown, work after 100 ms, completed,
// then an alert answered through a zero-delay single shot.
TEST(LoadingDialog, DrivenBySingleShotsLikeTheWindowDoes)
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    auto* dialog = new Dialog(&window, QStringLiteral("Clearing Browser Cache"),
                              QStringLiteral("Removing browser files..."), false, false);
    // Needs a heap object, since closing now deletes the dialog; the QPointer turns null when that
    // happens.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Dialog> guard(dialog);
    dialog->show();

    // A sentinel outside the dialog's results of 0 and 1, so the wait below can tell that the
    // alert has been answered.
    int alert_result = -1;
    bool work_ran_while_visible = false;
    // The lambda captures locals by reference, which is valid because the test waits below for its
    // last assignment.
    QTimer::singleShot(100, &window, [&] {
        work_ran_while_visible = guard && guard->isVisible();
        guard->complete();
        // Queued before success() blocks inside this very callback; the alert's nested event loop
        // then delivers the click.
        test::when_modal_shown([](QDialog* alert) { static_cast<AlertDialog*>(alert)->confirm_btn()->click(); });
        alert_result =
            AlertDialog::success(&window, QStringLiteral("Success"), QStringLiteral("Browser cache has been cleared."));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert_result != -1; }, 5000));
    EXPECT_TRUE(work_ran_while_visible);
    EXPECT_EQ(alert_result, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 2000)) << "closed card is deleted";
}

TEST(LoadingOverlay, CoversItsParentSpinsFromTheFirstFrameAndStopsWhenClosed)
{
    QWidget window;
    window.setGeometry(50, 60, 800, 500);
    window.show();
    LoadingOverlay overlay(&window);
    EXPECT_EQ(overlay.size(), QSize(800, 500));
    EXPECT_EQ(overlay.message_label()->text(), QStringLiteral("Loading..."));
    EXPECT_EQ(overlay.spinner_label()->text(), QStringLiteral("◐"));

    overlay.show();
    // The overlay is a window of its own, so its geometry is in global coordinates and has to
    // match the parent's mapped origin.
    EXPECT_EQ(overlay.geometry(), QRect(window.mapToGlobal(QPoint(0, 0)), QSize(800, 500)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.spinner_label()->text() != QStringLiteral("◐"); }, 2000));
    EXPECT_EQ(overlay.spinner_timer()->interval(), 120);

    // The dimming layer is black at 30 % over whatever lies beneath.
    const QColor dim = overlay.grab().toImage().pixelColor(2, 2);
    // 30 % of 255 is 76.5, which rounds up to 77.
    EXPECT_EQ(dim.alpha(), 77);
    EXPECT_EQ(dim.red(), 0);

    overlay.close();
    EXPECT_FALSE(overlay.spinner_timer()->isActive());
    EXPECT_FALSE(overlay.isVisible());

    LoadingOverlay orphan(nullptr, QStringLiteral("Preparing report..."));
    EXPECT_EQ(orphan.message_label()->text(), QStringLiteral("Preparing report..."));
}

} // namespace
} // namespace orvane
