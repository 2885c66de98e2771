#pragma once

#include <QMainWindow>

namespace orvane {

/// The application's main window.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace orvane
