#include "ui/application.h"

#include "core/logger.h"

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

void global_exception_handler(std::exception_ptr exception)
{
    std::string text = "unknown exception";
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        text = error.what();
    } catch (...) {
    }
    logger().error(QStringLiteral("Uncaught exception: ") + QString::fromStdString(text), exception);
    std::cerr << "Uncaught exception: " << text << std::endl;
}

void install_global_exception_handler()
{
    std::set_terminate([] {
        if (auto exception = std::current_exception()) {
            global_exception_handler(exception);
        }
        std::abort();
    });
}

} // namespace orvane
