// The program as its entry runs it, quit on a line from standard input. It reports how long the exit
// took and whether the site load that was running at the quit ended before the window was gone.
#include "core/cloud/workspace_workers.h"
#include "core/diagnostics/telemetry.h"
#include "core/settings_manager.h"
#include "main_window/main_window.h"
#include "ui/application.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <iostream>
#include <memory>

#include <unistd.h>

int main(int argc, char** argv)
{
    orvane::OrvaneApplication app(argc, argv);
    if (!orvane::SettingsManager::get_instance().ensure_access()) {
        std::cerr << "the settings folder is not writable\n";
        return 2;
    }
    // No first-run privacy prompt in the way.
    QSettings(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy"))
        .setValue(QStringLiteral("privacy_consent_given"), true);

    auto window = std::make_unique<orvane::MainWindow>();
    window->show();

    bool load_running_at_quit = false;
    std::atomic<bool> load_ended = false;
    QElapsedTimer since_quit;
    QSocketNotifier quit(STDIN_FILENO, QSocketNotifier::Read);
    // Until the splash has handed over, closing the window would not end the program.
    quit.setEnabled(false);
    QTimer::singleShot(2000, &quit, [&quit] { quit.setEnabled(true); });
    QObject::connect(&quit, &QSocketNotifier::activated, [&] {
        quit.setEnabled(false);
        if (QPointer<orvane::SitesLoadWorker> load = window->sites_worker_for_test(); load && load->isRunning()) {
            load_running_at_quit = true;
            QObject::connect(
                load.data(), &QThread::finished, load.data(), [&load_ended] { load_ended = true; },
                Qt::DirectConnection);
            if (load->isFinished()) {
                load_ended = true;
            }
        }
        std::cout << "quitting" << std::endl;
        since_quit.start();
        window->close();
    });

    const int status = QApplication::exec();
    orvane::telemetry().shutdown();
    const qint64 telemetry_ms = since_quit.elapsed();
    window.reset();
    const qint64 window_ms = since_quit.elapsed() - telemetry_ms;
    std::cout << "[ FIGURE   ] exit after the quit: telemetry " << telemetry_ms << " ms, window " << window_ms << " ms"
              << std::endl;
    if (!load_running_at_quit) {
        std::cerr << "no site load was running at the quit\n";
        return 4;
    }
    if (!load_ended) {
        std::cerr << "a site load outlived the window\n";
        return 3;
    }
    return status;
}
