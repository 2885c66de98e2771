#include "main_window/main_window.h"

#include "core/diagnostics/telemetry.h"
#include "core/logger.h"
#include "core/settings_manager.h"
#include "ui/application.h"
#include "ui/stylesheet.h"
#include "utils/resource_helper.h"

#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

int main(int argc, char** argv)
{
    // The web engine that prints the PDF report needs shared OpenGL contexts, set before the app exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    orvane::OrvaneApplication app(argc, argv);

    const QString icon = orvane::get_resource_path(QStringLiteral("src/resources/icons/app.ico"));
    if (QFileInfo::exists(icon)) {
        QApplication::setWindowIcon(QIcon(icon));
    }

    auto& settings = orvane::SettingsManager::get_instance();
    if (!settings.ensure_access()) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("System Access Error"),
                        QStringLiteral("Orvane Crawler cannot access its settings folder."));
        box.setInformativeText(QStringLiteral("Please ensure you have write permissions for:\n") +
                               QString::fromStdString(settings.settings_dir.string()));
        box.exec();
        return 1;
    }

    orvane::apply_application_stylesheet(app, orvane::get_resource_path(QStringLiteral("src/ui/styles.qss")),
                                         orvane::get_resource_path(QStringLiteral("src/resources")));

    orvane::MainWindow window;
    window.show();
    orvane::install_global_exception_handler();
    const int status = QApplication::exec();
    // Pending telemetry gets a short, bounded chance to leave; the exit never waits longer.
    orvane::telemetry().shutdown();
    return status;
}
