/*
 * Sends uncaught exceptions from two routes into one handler that records telemetry, logs and
 * prints. The `notify` override catches what an event handler throws and lets the event loop go
 * on, while the terminate hook reports and then aborts. That hook is in place only once
 * `install_global_exception_handler` has run.
 */
#include "ui/application.h"

#include "core/diagnostics/telemetry.h"
#include "core/logger.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>

namespace orvane {

OrvaneApplication::OrvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool OrvaneApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        global_exception_handler(std::current_exception());
        return false;
    }
}

// The pointer must not be null, because it is rethrown here to recover its type and message.
void global_exception_handler(std::exception_ptr exception)
{
    std::string text = "unknown exception";
    QString error_type = QStringLiteral("unknown");
    try {
        std::rethrow_exception(exception);
    } catch (...) {
        // This works only while an exception is being handled, and also names types outside
        // `std::exception`, such as a thrown int.
        if (const std::type_info* type = abi::__cxa_current_exception_type()) {
            int status = 0;
            char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            error_type = QString::fromUtf8(status == 0 && demangled ? demangled : type->name());
            std::free(demangled);
        }
        try {
            throw;
        } catch (const std::exception& error) {
            text = error.what();
        } catch (...) {
        }
    }
    // Only the type's name leaves the machine, never the message (it may hold URLs or addresses).
    telemetry().record_crash(error_type, QStringLiteral("crawler"));
    logger().error(QStringLiteral("Uncaught exception: ") + QString::fromStdString(text), exception);
    std::cerr << "Uncaught exception: " << text << std::endl;
}

void install_global_exception_handler()
{
    std::set_terminate([] {
        if (auto exception = std::current_exception()) {
            global_exception_handler(exception);
            // The process ends here: the crash event gets its short chance to leave first.
            telemetry().shutdown(std::chrono::seconds(1));
        }
        // A terminate handler must not return; with no current exception, this is all it does.
        std::abort();
    });
}

} // namespace orvane
