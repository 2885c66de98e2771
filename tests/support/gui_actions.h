#pragma once

// What a GUI test does to a window: find its widgets the way the style sheet and a user know them
// (object name, visible text) and act through clicks, keys and actions.

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace orvane::test {

/// The one widget of type T named `object_name` under `root`; a test failure (and null) when there
/// is none or more than one.
template <typename T = QWidget>
T* widget_named(const QObject& root, const QString& object_name)
{
    const QList<T*> found = root.findChildren<T*>(object_name);
    if (found.size() != 1) {
        ADD_FAILURE() << found.size() << " widgets named " << object_name.toStdString();
        return nullptr;
    }
    return found.front();
}

/// The one button under `root` whose text is `text` (several buttons share the style sheet's object
/// names, so a user tells them apart by their text).
template <typename T = QAbstractButton>
T* button_with_text(const QObject& root, const QString& text)
{
    T* match = nullptr;
    for (T* button : root.findChildren<T*>()) {
        if (button->text() == text) {
            if (match) {
                ADD_FAILURE() << "more than one button reads " << text.toStdString();
            }
            match = button;
        }
    }
    if (!match) {
        ADD_FAILURE() << "no button reads " << text.toStdString();
    }
    return match;
}

/// The action named `object_name` under `root` (menus and toolbars).
inline QAction* action_named(const QObject& root, const QString& object_name)
{
    return widget_named<QAction>(root, object_name);
}

/// A left click in the middle of the button, as a user gives it (ignored by a disabled button).
inline void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

/// Replaces the field's text by typing, as a user does.
inline void type_into(QLineEdit* field, const QString& text)
{
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

/// Enter in a field (a line edit's returnPressed).
inline void press_enter(QWidget* target)
{
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, Qt::Key_Return);
}

/// The text of the window's console panel.
inline QString console_text(const QObject& window)
{
    auto* console = widget_named<QPlainTextEdit>(window, QStringLiteral("log_console"));
    return console ? console->toPlainText() : QString();
}

} // namespace orvane::test
