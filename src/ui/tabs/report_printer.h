#pragma once

#include <QObject>
#include <QString>

class QWebEnginePage;

namespace orvane {

/**
 * Prints one HTML document to a PDF file through a web engine page.
 *
 * The document goes through a temporary file (very large documents handed over in memory fail to
 * print without a word). The page and the temporary file live until `finished` has been emitted;
 * the file is removed at the outcome, whichever it is, and at the latest when the printer is destroyed.
 */
class ReportPrinter : public QObject {
    Q_OBJECT

public:
    enum class Outcome { PRINTED, LOAD_FAILED, PRINT_FAILED };
    Q_ENUM(Outcome)

    explicit ReportPrinter(QObject* parent = nullptr);
    ~ReportPrinter() override;

    /// Writes the document, UTF-8 encoded, to a new temporary ".html" file; false when that fails.
    bool write_document(const QString& html);
    /// Loads the written document and prints it to `pdf_path` (made absolute) with the engine's default layout.
    void print_to(const QString& pdf_path);

    /// The temporary document; empty once removed.
    const QString& temp_path() const { return temp_path_; }

signals:
    /// `pdf_path` is the path the engine reports for a written file, else the requested one.
    void finished(orvane::ReportPrinter::Outcome outcome, const QString& pdf_path);

private:
    void finish(Outcome outcome, const QString& pdf_path);
    void remove_temp_file();

    QWebEnginePage* page_ = nullptr;
    QString temp_path_;
    QString pdf_path_;
    bool done_ = false;
};

} // namespace orvane
