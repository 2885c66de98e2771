/*
 * Downloads a file while the caller waits in a local event loop. readyRead feeds read_available,
 * which writes chunks into a QSaveFile and restarts the stall timer; the reply's finished signal
 * ends the loop. Errors from the callbacks meet in the shared failure variable, where the first
 * reason stays, and the code after the loop either commits the file or discards it.
 */
#include "core/update/update_downloader.h"

#include "core/logger.h"
#include "core/net/http_client.h"
#include "core/update/update_manager.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace orvane {

UpdateDownloader::UpdateDownloader(QObject* parent) : QObject(parent) {}

void UpdateDownloader::download_package(const QString& download_url, const QString& dest_path)
{
    // Strict parsing makes a malformed link invalid instead of having Qt repair it, and
    // is_safe_download_url rejects an invalid URL.
    const QUrl url(download_url, QUrl::StrictMode);
    if (!is_safe_download_url(url)) {
        emit error_signal(QStringLiteral("Refusing to download from a link that is not https"));
        return;
    }
    QDir().mkpath(QFileInfo(dest_path).absolutePath());
    QSaveFile file(dest_path);
    if (!file.open(QIODevice::WriteOnly)) {
        emit error_signal(QStringLiteral("Cannot write %1: %2").arg(dest_path, file.errorString()));
        return;
    }

    net::Request request;
    request.url = url;
    QNetworkReply* reply = net::start_stream(net::thread_network_manager(), request);
    if (!reply) {
        const QString why = net::failure_response(net::Failure::aborted, request).error;
        file.cancelWriting();
        logger().log(QStringLiteral("Installer download failed: ") + why, LogLevel::Warning,
                     QStringLiteral("Update"));
        emit error_signal(why);
        return;
    }
    // Releases the reply on each return path. owner is declared before loop, so loop, the context
    // of the connections, dies first and a late signal cannot reach the captured locals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });

    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    std::optional<QString> failure;
    // -1 means the headers are not yet read, 0 that no length was given, and a positive value is
    // the announced size.
    qint64 expected = -1;
    qint64 received = 0;

    const auto fail = [&](const QString& why) {
        if (failure) {
            return;
        }
        // Set before abort(), which emits finished and ends the loop, so the cancellation error
        // that abort causes does not replace the real reason.
        failure = why;
        if (!reply->isFinished()) {
            reply->abort();
        }
    };
    const auto read_available = [&] {
        if (failure) {
            if (reply->isOpen()) {
                reply->readAll(); // an error page: read and dropped
            }
            return;
        }
        if (expected < 0) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status >= 400) {
                // Qt already reports the error status; the reply ends on its own.
                failure = QStringLiteral("The server answered HTTP %1").arg(status);
                reply->readAll();
                return;
            }
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            expected = length.isValid() ? length.toLongLong() : 0;
        }
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(CHUNK_SIZE);
            if (chunk.isEmpty()) {
                break;
            }
            if (file.write(chunk) != chunk.size()) {
                fail(QStringLiteral("Cannot write %1: %2").arg(dest_path, file.errorString()));
                return;
            }
            received += chunk.size();
            if (expected > 0) {
                // With 20000 bytes expected, full chunks of 8192 report 40, then 81, and the last
                // 3616 bytes report 100. Without a length nothing is reported.
                emit progress_signal(int(std::min<qint64>(received * 100 / expected, 100)));
            }
        }
        // Restarting after each read makes the timer limit silence, not the total duration.
        stall.start(stall_timeout_);
    };

    QObject::connect(reply, &QNetworkReply::readyRead, &loop, read_available);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        fail(QStringLiteral("The download stalled: nothing received for %1 s").arg(stall_timeout_.count() / 1000.0));
    });
    stall.start(stall_timeout_);
    // A reply that has already finished does not emit finished again, so exec() would have nothing
    // to end it.
    if (!reply->isFinished()) {
        loop.exec();
    }
    stall.stop();
    // Takes the bytes that arrived with the end of the reply, and reads the status of a response
    // without a body, for which readyRead may not have fired.
    read_available();

    if (!failure) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError && status < 400) {
            failure = QStringLiteral("Download failed: %1").arg(net::stream_failure(*reply, request).error);
        } else if (status >= 400 || status == 0) {
            failure = QStringLiteral("The server answered HTTP %1").arg(status);
        } else if (expected > 0 && received != expected) {
            failure = QStringLiteral("Download incomplete: received %1 of %2 bytes").arg(received).arg(expected);
        }
    }
    if (failure) {
        file.cancelWriting();
        logger().log(QStringLiteral("Installer download failed: ") + *failure, LogLevel::Warning,
                     QStringLiteral("Update"));
        emit error_signal(*failure);
        return;
    }
    if (!file.commit()) {
        emit error_signal(QStringLiteral("Cannot write %1: %2").arg(dest_path, file.errorString()));
        return;
    }
    emit finished_signal(dest_path);
}

} // namespace orvane
