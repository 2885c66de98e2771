#pragma once

// The main of the user-interface benchmarks: a private settings folder, the offscreen platform
// unless another is asked for, one QApplication, then the registered benchmarks.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace orvane::bench {

inline int run_gui_benchmarks(int argc, char** argv)
{
    QTemporaryDir home;
    ::setenv("APPDATA", (home.path() + QStringLiteral("/appdata")).toUtf8().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + QStringLiteral("/config"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace orvane::bench
