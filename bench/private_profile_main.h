#pragma once

// The main of a benchmark program whose code reaches the application's logger or settings: it
// runs the benchmarks with every per-user folder pointed at a temporary one, so that the user's
// own settings and logs are never touched.

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace orvane::bench {

inline int run_with_private_profile(int argc, char** argv)
{
    QTemporaryDir home;
    ::setenv("APPDATA", (home.path() + QStringLiteral("/appdata")).toUtf8().constData(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + QStringLiteral("/config"));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace orvane::bench
