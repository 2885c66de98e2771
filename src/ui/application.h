#pragma once

#include <QApplication>

#include <exception>

namespace orvane {

/**
 * The desktop application object. An exception escaping an event handler is reported through
 * `global_exception_handler` and the event counts as unhandled, so the window stays usable.
 */
class OrvaneApplication : public QApplication {
    Q_OBJECT

public:
    OrvaneApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

/// Records an uncaught exception (crash line through the logger) and prints it on standard error.
void global_exception_handler(std::exception_ptr exception);

/// Routes `std::terminate` (an exception escaping everything else) through the handler above.
void install_global_exception_handler();

} // namespace orvane
