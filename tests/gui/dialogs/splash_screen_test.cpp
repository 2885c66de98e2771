/*
 * Drives a splash widget through StartupProgress and by direct calls, then reads back its label,
 * bar and spinner. StartupProgress divides the completed weight by the total weight and passes the
 * result to the splash it was given, which keeps a whole percentage and shows it on its bar. Steps
 * are added with their weights first, then started and completed by name. Each test builds its own
 * splash, so no progress carries over from one to the next.
 */
#include "ui/splash_screen.h"

#include "core/config.h"

#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(StartupProgress, TheWindowsSixWeightedStepsShowTheirShares)
{
    OrvaneSplashScreen splash;
    StartupProgress progress(&splash);
    const std::vector<std::pair<QString, int>> steps{
        {QStringLiteral("Initializing UI"), 1},     {QStringLiteral("Loading Configuration"), 1},
        {QStringLiteral("Connecting Services"), 2}, {QStringLiteral("Checking Authentication"), 1},
        {QStringLiteral("Loading Workspaces"), 3},  {QStringLiteral("Finalizing"), 1},
    };
    for (const auto& [name, weight] : steps) {
        progress.add_step(name, weight);
    }
    EXPECT_EQ(progress.total_steps(), 9);

    std::vector<int> shown;
    for (const auto& [name, weight] : steps) {
        progress.start_step(name);
        EXPECT_EQ(splash.status_label()->text(), QStringLiteral("Loading: ") + name + QStringLiteral("..."));
        EXPECT_EQ(progress.current_step_name(), name);
        progress.complete_step(name);
        shown.push_back(splash.progress_bar()->value());
    }
    // Completed weight over the total of 9, cut down to a whole number: 5/9 gives 55 and 8/9 gives
    // 88, where rounding would give 56 and 89. A changed weight shifts these values.
    EXPECT_EQ(shown, (std::vector<int>{11, 22, 44, 55, 88, 100}));

    // The bar already stands at 100 after the last step, so what changes here is the text.
    progress.complete();
    EXPECT_EQ(splash.progress_value(), 100);
    EXPECT_EQ(splash.status_label()->text(), QStringLiteral("Ready!"));
}

TEST(StartupProgress, RepeatedUnknownAndSameNamedSteps)
{
    OrvaneSplashScreen splash;
    StartupProgress progress(&splash);
    progress.add_step(QStringLiteral("Load"), 1);
    progress.add_step(QStringLiteral("Load"), 2);
    progress.add_step(QStringLiteral("Other"), 1);

    progress.complete_step(QStringLiteral("Missing"));
    EXPECT_EQ(splash.progress_value(), 0);

    // Same-named steps complete one per call, in list order: first the weight-1 one.
    progress.complete_step(QStringLiteral("Load"));
    // The weights add up to 4, so the two "Load" steps give 1/4 and then 3/4. "Other" stays open,
    // and counting a "Load" again would push the bar to 100.
    EXPECT_EQ(splash.progress_value(), 25);
    EXPECT_TRUE(progress.steps()[0].completed);
    EXPECT_FALSE(progress.steps()[1].completed);
    progress.complete_step(QStringLiteral("Load"));
    EXPECT_EQ(splash.progress_value(), 75);
    // A third call finds no uncompleted "Load": counted once.
    progress.complete_step(QStringLiteral("Load"));
    EXPECT_EQ(splash.progress_value(), 75);
}

TEST(StartupProgress, CompletingBeforeAnyStepWasAddedLeavesTheBarAlone)
{
    OrvaneSplashScreen splash;
    StartupProgress progress(&splash);
    // With no steps the total weight is 0, so there is no share to compute.
    progress.complete_step(QStringLiteral("Initializing UI"));
    EXPECT_EQ(splash.progress_value(), 0);

    // The hand-over may delete the splash before a late step reports.
    auto* doomed = new OrvaneSplashScreen;
    StartupProgress late(doomed);
    late.add_step(QStringLiteral("Finalizing"));
    delete doomed;
    // The splash is gone by now: these calls must leave the widget alone, yet the step name is
    // still recorded.
    late.start_step(QStringLiteral("Finalizing"));
    late.complete_step(QStringLiteral("Finalizing"));
    late.complete();
    EXPECT_EQ(late.current_step_name(), QStringLiteral("Finalizing"));
}

TEST(OrvaneSplashScreen, ProgressIsAWholeClampedPercentage)
{
    OrvaneSplashScreen splash;
    const std::vector<std::tuple<int, int, int>> cases{{250, 100, 100}, {3, 4, 75}, {-1, 100, 0}, {1, 3, 33}};
    for (const auto& [value, max_value, expected] : cases) {
        splash.set_progress(value, max_value);
        EXPECT_EQ(splash.progress_value(), expected);
        EXPECT_EQ(splash.progress_bar()->value(), expected);
    }
    // A maximum of 0 gives no percentage, so the call is ignored and the 33 from the last case
    // above remains. Reordering the cases changes this number.
    splash.set_progress(10, 0);
    EXPECT_EQ(splash.progress_value(), 33);
}

TEST(OrvaneSplashScreen, CardIsCentredNotOnTopAndStopsSpinningWhenClosed)
{
    OrvaneSplashScreen splash;
    EXPECT_EQ(splash.size(), QSize(500, 400));
    EXPECT_FALSE(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The available area leaves out task bars and may not start at 0,0, hence the added offsets.
    // An area of 1920 x 1040 at the origin puts the card at 710,320.
    const QRect area = splash.screen()->availableGeometry();
    EXPECT_EQ(splash.pos(), QPoint(area.x() + (area.width() - 500) / 2, area.y() + (area.height() - 400) / 2));

    EXPECT_EQ(splash.status_label()->text(), QStringLiteral("Initializing..."));
    EXPECT_EQ(splash.spinner_label()->text(), QStringLiteral("◐"));
    bool has_version = false;
    for (const QLabel* label : splash.findChildren<QLabel*>()) {
        has_version |= label->text() == QStringLiteral("Version ") + QString::fromStdString(APP_CONFIG.VERSION);
    }
    EXPECT_TRUE(has_version);

    splash.show();
    // Waiting this way keeps the event loop running, which the spinner's timer needs to advance
    // the glyph; a plain sleep would block it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash.spinner_label()->text() != QStringLiteral("◐"); }, 2000));
    splash.close();
    EXPECT_FALSE(splash.spinner_timer()->isActive());
    EXPECT_FALSE(splash.isVisible());
}

} // namespace
} // namespace orvane
