// The issues tab's PDF report: the document and the export flow.

#include "ui/tabs/issue_tab.h"

#include "core/config.h"
#include "core/export_names.h"
#include "ui/alert_dialog.h"
#include "ui/tabs/report_printer.h"

#include <QFileDialog>

namespace orvane {

// Collects the report's inputs afresh on each call, so the page count, the time and both sources
// reflect that moment; build_report_html then combines them with the store.
QString IssueTab::generate_report_html() const
{
    ReportContext context;
    // Calling an empty std::function would throw, so each source is tested first; without one the
    // organisation name is an empty string.
    context.organisation_name = organisation_source_ ? organisation_source_() : QString();
    context.page_count = page_count_;
    context.generated_at = QDateTime::currentDateTime();
    context.version = QString::fromStdString(APP_CONFIG.VERSION);
    if (consent_source_) {
        context.consent_report = consent_source_();
    }
    return build_report_html(store_, context);
}

// Emits export_finished only once writing has begun: an empty store, a signed-out user or a
// cancelled dialog returns without the signal.
void IssueTab::handle_export()
{
    if (store_.empty()) {
        AlertDialog::info(this, QStringLiteral("Nothing to export"),
                          QStringLiteral("There are no issues to export. Please run a crawl first."));
        return;
    }
    if (!window()->property("is_authenticated").toBool()) {
        AlertDialog::warning(this, QStringLiteral("Authentication Required"),
                             QStringLiteral("You must be logged in to export audit reports. Please sign in to your "
                                            "Orvane account."));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save Report"),
        suggested_export_name(QStringLiteral("orvane_audit_report"), QStringLiteral(".pdf")),
        QStringLiteral("PDF Files (*.pdf)"));
    if (path.isEmpty()) {
        return;
    }

    auto* printer = new ReportPrinter(this);
    if (!printer->write_document(generate_report_html())) {
        // No signal of the printer is connected yet, so it can be deleted on the spot;
        // finish_export has to defer this.
        delete printer;
        AlertDialog::error(this, QStringLiteral("Export Failed"), QStringLiteral("Could not write the report file."));
        emit export_finished(false);
        return;
    }
    // Connected before print_to starts, so that an outcome reported during that call is not
    // missed.
    connect(printer, &ReportPrinter::finished, this,
            [this, printer](ReportPrinter::Outcome outcome, const QString& pdf_path) {
                // The path serves as the detail for a printed report; the two failures replace it
                // with their own message.
                QString detail = pdf_path;
                if (outcome == ReportPrinter::Outcome::LOAD_FAILED) {
                    detail = QStringLiteral("Failed to load report content.");
                } else if (outcome == ReportPrinter::Outcome::PRINT_FAILED) {
                    detail = QStringLiteral("The PDF engine failed to write the file.");
                }
                finish_export(printer, outcome == ReportPrinter::Outcome::PRINTED, detail);
            });
    printer->print_to(path);
}

void IssueTab::finish_export(ReportPrinter* printer, bool success, const QString& detail)
{
    // Runs inside the printer's own finished signal, so deleting it directly would destroy an
    // object that is still emitting.
    printer->deleteLater();
    if (success) {
        AlertDialog::success(this, QStringLiteral("Export Successful"),
                             QStringLiteral("Report saved successfully to:\n") + detail);
    } else {
        AlertDialog::error(this, QStringLiteral("Export Failed"), detail);
    }
    emit export_finished(success);
}

} // namespace orvane
