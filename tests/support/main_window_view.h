/*
 * Looks up single widgets below a main window, so that tests need no access to its members. The
 * pointers belong to the window and must not be used after it is gone. Lookups by name or text
 * record a test failure when nothing matches, whereas the lookups by class return null silently,
 * so their callers have to check.
 */
#pragma once

// The main window's widgets as a user finds them: by object name, visible text or accessible name.

#include "main_window/main_window.h"
#include "support/gui_actions.h"
#include "ui/tabs/network_tab.h"
#include "ui/tabs/scripts_tab.h"
#include "ui/workspace_panel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

namespace orvane::test {

inline QLineEdit* url_field(const QWidget& window)
{
    return widget_named<QLineEdit>(window, QStringLiteral("url_input"));
}

inline QPushButton* start_button(const QWidget& window)
{
    return button_with_text<QPushButton>(window, QStringLiteral("START"));
}

inline QPushButton* stop_button(const QWidget& window)
{
    return button_with_text<QPushButton>(window, QStringLiteral("STOP"));
}

// Compares the accessible name and returns the first match; unlike button_with_text, it does not
// report a second one.
inline QPushButton* sync_button(const QWidget& window)
{
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->accessibleName() == QLatin1String("Sync to Cloud")) {
            return button;
        }
    }
    ADD_FAILURE() << "no Sync to Cloud button";
    return nullptr;
}

/// The toolbar's scan-mode choice ("Single Page Audit", "Full Site Crawl").
inline QComboBox* scan_mode(const QWidget& window)
{
    // The type narrows the search: buttons with this same object name are not counted, only combo
    // boxes are.
    return widget_named<QComboBox>(window, QStringLiteral("secondary_btn"));
}

inline QProgressBar* progress(const QWidget& window)
{
    return widget_named<QProgressBar>(window, QStringLiteral("toolbar_progress"));
}

inline QTabWidget* result_tabs(const QWidget& window)
{
    return widget_named<QTabWidget>(window, QStringLiteral("result_tabs"));
}

// Found by class alone, so a missing tab gives null and no test failure.
inline NetworkTab* network_tab(const QWidget& window)
{
    return window.findChild<NetworkTab*>();
}

inline ScriptsTab* scripts_tab(const QWidget& window)
{
    return window.findChild<ScriptsTab*>();
}

inline QLabel* auth_status(const QWidget& window)
{
    return widget_named<QLabel>(window, QStringLiteral("auth_status_label"));
}

inline QWidget* target_panel(const QWidget& window)
{
    return widget_named<QWidget>(window, QStringLiteral("target_panel"));
}

inline QPlainTextEdit* console_widget(const QWidget& window)
{
    return widget_named<QPlainTextEdit>(window, QStringLiteral("log_console"));
}

// Null without a test failure when the window has no such panel.
inline WorkspacePanel* workspace_panel(const QWidget& window)
{
    return window.findChild<WorkspacePanel*>();
}

} // namespace orvane::test
