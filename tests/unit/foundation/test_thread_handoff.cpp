// Hand-offs between threads through Qt, as the ThreadSanitizer build runs them: a queued call must
// carry what its caller wrote, and a child process started through QProcess must leave the program
// able to start threads and be checked.

#include "core/thread_handoff.h"

#include <QObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace orvane {
namespace {

TEST(ThreadHandOff, AQueuedCallSeesWhatItsCallerWroteWhicheverThreadDestroysIt)
{
    QThread thread;
    auto* context = new QObject();
    context->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
    thread.start();

    // Each call takes heap data the caller has just written and moves it out on the other thread;
    // the call's slot object is destroyed by whichever thread lets go of it last, often the caller.
    for (int round = 0; round < 200; ++round) {
        std::vector<int> values(64);
        std::iota(values.begin(), values.end(), round);
        auto text = std::make_unique<std::string>(std::to_string(round));
        std::promise<std::pair<long, std::string>> answer;
        auto future = answer.get_future();
        ASSERT_TRUE(QMetaObject::invokeMethod(
            context,
            handed_off([values = std::move(values), text = std::move(text), &answer]() mutable {
                const std::vector<int> taken = std::move(values);
                answer.set_value({std::accumulate(taken.begin(), taken.end(), 0L), std::move(*text)});
            }),
            Qt::QueuedConnection));
        const auto [sum, text_back] = future.get();
        EXPECT_EQ(sum, 64L * round + 63L * 64L / 2);
        EXPECT_EQ(text_back, std::to_string(round));
    }
    thread.quit();
    thread.wait();
}

TEST(ThreadHandOff, AWrappedCallableKeepsItsResult)
{
    auto wrapped = handed_off([n = 20] { return n + 22; });
    EXPECT_EQ(wrapped(), 42);
    auto moved = std::move(wrapped);
    EXPECT_EQ(moved(), 42);
}

TEST(ThreadHandOff, ThreadsStartAndAreCheckedAfterAChildProcessStarted)
{
    // The program has other threads when it starts a child, as it has when it starts Chromium.
    std::promise<void> release;
    std::thread waiting([done = release.get_future()] { done.wait(); });

    QProcess child;
    child.setProgram(QStringLiteral("/bin/sh"));
    child.setArguments({QStringLiteral("-c"), QStringLiteral("exit 3")});
    child.setChildProcessModifier([] { ::setsid(); });
    child.start();
    ASSERT_TRUE(child.waitForFinished(10000)) << child.errorString().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 3);

    QProcess missing;
    missing.setProgram(QStringLiteral("/nonexistent/orvane-no-such-program"));
    missing.start();
    EXPECT_FALSE(missing.waitForStarted(10000));
    EXPECT_EQ(missing.error(), QProcess::FailedToStart);

    int written = 0;
    std::thread writer([&written] { written = 7; });
    writer.join();
    EXPECT_EQ(written, 7);
    release.set_value();
    waiting.join();
}

} // namespace
} // namespace orvane
