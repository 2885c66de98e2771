/*
 * Turns an HTML string into a PDF in two calls: write_document must succeed first, since print_to
 * loads the file it left behind. Loading and printing run asynchronously, so print_to returns
 * early and the result arrives as a signal. A good load is not yet an outcome; every outcome goes
 * through finish, which acts once per object, so a printer serves one document.
 */
#include "ui/tabs/report_printer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <QWebEnginePage>

namespace orvane {

ReportPrinter::ReportPrinter(QObject* parent) : QObject(parent) {}

ReportPrinter::~ReportPrinter()
{
    remove_temp_file();
}

bool ReportPrinter::write_document(const QString& html)
{
    // An unusable temporary folder (TMPDIR naming a missing one) comes back as an empty path;
    // the file must not land in the file system's root instead.
    const QString folder = QDir::tempPath();
    if (folder.isEmpty()) {
        return false;
    }
    QTemporaryFile file(folder + QStringLiteral("/orvane_report_XXXXXX.html"));
    // The local object goes out of scope on return; with automatic removal the file would vanish
    // before the page loads it.
    file.setAutoRemove(false);
    if (!file.open()) {
        return false;
    }
    // Taken before the write so that the failure branch below knows which file to delete.
    temp_path_ = file.fileName();
    const QByteArray bytes = html.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        remove_temp_file();
        return false;
    }
    return true;
}

void ReportPrinter::print_to(const QString& pdf_path)
{
    pdf_path_ = QFileInfo(pdf_path).absoluteFilePath();
    page_ = new QWebEnginePage(this);
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // A renderer crash may already have run finish, which leaves page_ null.
        if (done_) {
            return;
        }
        if (ok) {
            page_->printToPdf(pdf_path_);
        } else {
            finish(Outcome::LOAD_FAILED, pdf_path_);
        }
    });
    connect(page_, &QWebEnginePage::pdfPrintingFinished, this, [this](const QString& path, bool success) {
        finish(success ? Outcome::PRINTED : Outcome::PRINT_FAILED, path.isEmpty() ? pdf_path_ : path);
    });
    // A crashed renderer reports nothing else; without this the export would never end.
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus) {
                    finish(Outcome::PRINT_FAILED, pdf_path_);
                }
            });
    page_->load(QUrl::fromLocalFile(temp_path_));
}

void ReportPrinter::finish(Outcome outcome, const QString& pdf_path)
{
    if (done_) {
        return;
    }
    done_ = true;
    remove_temp_file();
    if (page_) {
        // finish runs inside one of the page's own signals, so the page can't be deleted on the
        // spot.
        page_->deleteLater();
        page_ = nullptr;
    }
    emit finished(outcome, pdf_path);
}

void ReportPrinter::remove_temp_file()
{
    if (!temp_path_.isEmpty()) {
        QFile::remove(temp_path_);
        temp_path_.clear();
    }
}

} // namespace orvane
