/*
 * Shows a JSON value as indented text in a monospaced field and lets the user copy that text or
 * close the window. All the work happens in the constructor, which formats the payload once, so
 * later changes to it do not show.
 */
#include "ui/tabs/parameter_inspector.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace orvane {

ParameterInspector::ParameterInspector(const nlohmann::ordered_json& payload, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("DataLayer Parameter Inspector"));
    setMinimumSize(600, 400);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    text_area = new QPlainTextEdit(this);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(10);
    text_area->setFont(mono);
    text_area->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_area->document()->setDocumentMargin(10);
    text_area->setPlainText(
        QString::fromStdString(payload.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace)));
    layout->addWidget(text_area, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    copy_btn = new QPushButton(QStringLiteral("Copy to Clipboard"), this);
    copy_btn->setObjectName(QStringLiteral("secondary_btn"));
    close_btn = new QPushButton(QStringLiteral("Close"), this);
    close_btn->setObjectName(QStringLiteral("primary_btn"));
    // Makes Enter close the dialog.
    close_btn->setDefault(true);
    buttons->addWidget(copy_btn);
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);

    // Copies what the field holds at the moment of the click.
    connect(copy_btn, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(text_area->toPlainText()); });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace orvane
