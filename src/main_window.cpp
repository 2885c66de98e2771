/*
 * Sets a versioned title and a 1400 by 900 size on an empty window.
 */
#include "main_window.h"

#include "core/config.h"

namespace orvane {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QString::fromStdString(APP_CONFIG.APP_NAME + " v" + APP_CONFIG.VERSION));
    resize(1400, 900);
}

} // namespace orvane
