// orvane-audit: the headless command-line runner. It runs a guest crawl with the desktop program's
// engine and prints every processed page result as one JSON object per line.

#include "audit_runner.h"

#include "core/diagnostics/telemetry.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvane-audit"));
    orvane::audit::RunOptions options;
    QString usage_error;
    if (!orvane::audit::parse_arguments(QCoreApplication::arguments(), options, usage_error)) {
        std::cerr << "orvane-audit: " << usage_error.toStdString() << "\n"
                  << "Try 'orvane-audit --help' for more information.\n";
        return orvane::audit::EXIT_USAGE;
    }
    const int code = orvane::audit::run(options);
    // A crawl's telemetry leaves while the application, which runs the network, still exists.
    orvane::Telemetry::shutdown_if_started();
    return code;
}
