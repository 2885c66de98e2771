/*
 * Builds the zip a user can hand to support. generate_support_bundle refuses details outside debug
 * mode, makes the folder and has build_archive write a .part file, which gets its final name only
 * once the archive has closed without error. build_archive streams the error and crash logs in
 * directly, while the generated JSON and the debug tail first go through temporary files in the
 * same folder. Failures inside the build travel as exceptions, which generate_support_bundle turns
 * into one log record and an empty result. copy_last_lines returns false instead, and
 * build_archive converts that into an exception.
 */
#include "core/diagnostics/support_bundle.h"

#include "core/config.h"
#include "core/diagnostics/system_info.h"
#include "core/logger.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <zlib.h>

#include <QDateTime>
#include <QFile>

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;
constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::size_t DEBUG_TAIL_LINES = 500;

QString qpath(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

/// Removes the temporary files of one bundle whatever way the build ends.
class TemporaryFiles {
public:
    // Runs during unwinding too, so it uses the overload that reports through ec instead of
    // throwing. A file that is already gone is no error.
    ~TemporaryFiles()
    {
        for (const auto& path : paths_) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }
    // The reference points into the vector and holds only until the next add, which may move the
    // elements. build_archive is done with one path before it adds another.
    const std::filesystem::path& add(std::filesystem::path path)
    {
        paths_.push_back(std::move(path));
        return paths_.back();
    }
    void forget(const std::filesystem::path& path) { std::erase(paths_, path); }

private:
    std::vector<std::filesystem::path> paths_;
};

void write_text_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk may show up only here; the state is tested
    // afterwards for that reason.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.filename().string());
    }
}

/// Streams one file into the archive under `entry_name`, deflate-compressed.
void add_entry(QuaZip& zip, const QString& entry_name, const std::filesystem::path& source)
{
    QFile input(qpath(source));
    if (!input.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + source.filename().string() + ": " +
                                 input.errorString().toStdString());
    }
    QuaZipNewInfo info(entry_name, qpath(source));
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION)) {
        throw std::runtime_error("cannot add " + entry_name.toStdString() + " to the archive (zip error " +
                                 std::to_string(entry.getZipError()) + ")");
    }
    std::vector<char> buffer(CHUNK);
    while (true) {
        const qint64 read = input.read(buffer.data(), qint64(buffer.size()));
        // A negative count is an error and zero is the end. Treating both as the end would pass
        // off a half-read file as complete.
        if (read < 0) {
            throw std::runtime_error("cannot read " + source.filename().string());
        }
        if (read == 0) {
            break;
        }
        if (entry.write(buffer.data(), read) != read) {
            throw std::runtime_error("cannot write " + entry_name.toStdString() + " into the archive");
        }
    }
    // close returns nothing, so its outcome has to be fetched with getZipError.
    entry.close();
    if (entry.getZipError() != ZIP_OK) {
        throw std::runtime_error("cannot finish " + entry_name.toStdString() + " in the archive (zip error " +
                                 std::to_string(entry.getZipError()) + ")");
    }
}

QString local_iso_now()
{
    // Qt gives milliseconds; the literal 000 pads them to six digits, so 7 s and 45 ms end in
    // "07.045000". The text carries no zone offset.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000"));
}

/// Indented by two, members in insertion order, non-ASCII as \u escapes.
std::string bundle_json_text(const Json& value)
{
    return value.dump(2, ' ', true);
}

Json privacy_manifest(const SupportBundleInput& input)
{
    Json included = Json::object();
    included["error_logs"] = true;
    included["crash_reports"] = true;
    included["system_hardware_info"] = true;
    // generate_support_bundle has already refused details outside debug mode, so for a bundle that
    // gets built this equals include_pii.
    included["urls_or_domains"] = input.include_pii && input.privacy_mode == PrivacyMode::Debug;
    included["page_content"] = false;
    included["user_emails"] = false;
    included["api_keys"] = false;
    included["authentication_tokens"] = false;

    Json manifest = Json::object();
    manifest["bundle_created"] = local_iso_now().toStdString();
    manifest["privacy_mode"] = privacy_mode_name(input.privacy_mode).toStdString();
    manifest["includes_pii"] = input.include_pii;
    manifest["data_included"] = included;
    manifest["retention_policy"] =
        "Bundles are stored locally and not automatically uploaded. User must manually share with support.";
    manifest["user_consent_obtained"] = input.include_pii;
    manifest["anonymization_method"] =
        "All PII is redacted using regex patterns. URLs are stripped to domain only in standard mode.";
    return manifest;
}

Json system_information(const SupportBundleInput& input)
{
    const SystemInfo system = query_system_info();
    Json info = Json::object();
    info["os_type"] = system.os_type;
    info["os_version"] = system.os_version;
    info["runtime_version"] = system.runtime_version;
    info["machine_type"] = system.machine_type;
    info["memory_gb"] = system.memory_gb;
    info["disk_free_gb"] = system.disk_free_gb;
    info["privacy_mode"] = privacy_mode_name(input.privacy_mode).toStdString();
    info["app_version"] = APP_CONFIG.VERSION.empty() ? std::string("unknown") : APP_CONFIG.VERSION;
    return info;
}

// Throws on failure and leaves the half-written archive for the caller to delete. The temporary
// files are declared before the zip, so on leaving, the zip object is destroyed first and the
// files are removed after it.
void build_archive(const SupportBundleInput& input, const std::filesystem::path& folder,
                   const std::filesystem::path& archive_path)
{
    TemporaryFiles temporary;
    QuaZip zip(qpath(archive_path));
    if (!zip.open(QuaZip::mdCreate)) {
        throw std::runtime_error("cannot create " + archive_path.filename().string() + " (zip error " +
                                 std::to_string(zip.getZipError()) + ")");
    }
    std::error_code ec;

    const auto errors_log = input.log_dir / "errors.log";
    // With ec, a log that is missing or cannot be examined yields false and is left out, instead
    // of ending the build.
    if (std::filesystem::is_regular_file(errors_log, ec)) {
        add_entry(zip, QStringLiteral("errors.log"), errors_log);
    }

    const auto& manifest = temporary.add(folder / "PRIVACY_MANIFEST.json");
    write_text_file(manifest, bundle_json_text(privacy_manifest(input)));
    add_entry(zip, QStringLiteral("PRIVACY_MANIFEST.json"), manifest);
    std::filesystem::remove(manifest, ec);

    const auto debug_log = input.log_dir / "debug.log";
    if (input.include_pii && std::filesystem::is_regular_file(debug_log, ec)) {
        const auto& tail = temporary.add(folder / "debug_last_500.log");
        // A missing debug.log is skipped, but one that exists and cannot be copied ends the whole
        // build.
        if (!copy_last_lines(debug_log, tail, DEBUG_TAIL_LINES)) {
            throw std::runtime_error("cannot read the end of debug.log");
        }
        add_entry(zip, QStringLiteral("debug.log"), tail);
        std::filesystem::remove(tail, ec);
    }

    const auto& system = temporary.add(folder / "system_info.json");
    write_text_file(system, bundle_json_text(system_information(input)));
    add_entry(zip, QStringLiteral("system_info.json"), system);
    std::filesystem::remove(system, ec);

    const auto crashes_log = input.log_dir / "crashes.log";
    if (std::filesystem::is_regular_file(crashes_log, ec)) {
        add_entry(zip, QStringLiteral("crashes.log"), crashes_log);
    }

    // Writes the zip's central directory, which readers need to find the entries, so the archive
    // counts as complete only after the check below.
    zip.close();
    if (zip.getZipError() != ZIP_OK) {
        throw std::runtime_error("cannot finish the archive (zip error " + std::to_string(zip.getZipError()) + ")");
    }
}

} // namespace

bool copy_last_lines(const std::filesystem::path& source, const std::filesystem::path& target, std::size_t count)
{
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return false;
    }

    // Find where the last `count` lines start: just after the count-th line break from the end,
    // not counting the break that ends the last line.
    std::streamoff start = 0;
    if (count > 0 && size > 0) {
        std::array<char, CHUNK> buffer{};
        std::streamoff end = size;
        std::size_t breaks = 0;
        bool first_chunk = true;
        bool found = false;
        while (end > 0 && !found) {
            // Chunks are taken from the end towards the front, and the last one may be shorter. A
            // file of 150000 bytes is read as 84464 to 150000, then 18928 to 84464, then 0 to
            // 18928.
            const std::streamoff begin = std::max<std::streamoff>(0, end - std::streamoff(buffer.size()));
            in.seekg(begin);
            in.read(buffer.data(), end - begin);
            if (in.gcount() != end - begin) {
                return false;
            }
            std::streamoff index = end - begin;
            if (first_chunk) {
                first_chunk = false;
                // Only the file's very last byte is treated this way. Counting that break as well
                // would return one line too few for a log that ends in a line break.
                if (buffer[std::size_t(index - 1)] == '\n') {
                    --index;
                }
            }
            while (index > 0) {
                --index;
                // With "a\nb\nc\n" and count 2, the final break is skipped, the one at offset 3
                // counts as 1 and the one at offset 1 as 2, so start becomes 2 and "b\nc\n" is
                // copied.
                if (buffer[std::size_t(index)] == '\n' && ++breaks == count) {
                    start = begin + index + 1;
                    found = true;
                    break;
                }
            }
            end = begin;
        }
    } else if (count == 0) {
        start = size;
    }

    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    in.clear();
    // start is still 0 when the scan ran out of breaks, so a file with fewer lines is copied
    // whole.
    in.seekg(start);
    std::vector<char> buffer(CHUNK);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        // The last read usually comes up short and sets the fail state, yet gcount still holds its
        // bytes; they are written before the loop tests the stream.
        out.write(buffer.data(), in.gcount());
    }
    out.close();
    return bool(out);
}

std::optional<std::filesystem::path> generate_support_bundle(const SupportBundleInput& input)
{
    if (input.include_pii && input.privacy_mode != PrivacyMode::Debug) {
        return std::nullopt;
    }
    const auto folder = input.settings_dir / "support_bundles";
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const auto archive = folder / ("support_bundle_" + stamp.toStdString() + ".zip");
    auto partial = archive;
    // The partial file sits in the same folder as the final one, so the rename stays on one volume
    // and needs no copying.
    partial += ".part";
    try {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // create_directories also returns false when the folder already exists, so ec and the
        // folder itself are tested instead of its result.
        if (ec || !std::filesystem::is_directory(folder)) {
            throw std::runtime_error("cannot create the support folder " + folder.string() +
                                     (ec ? ": " + ec.message() : std::string()));
        }
        build_archive(input, folder, partial);
        // A bundle made earlier in the same second is replaced.
        std::filesystem::rename(partial, archive);
    } catch (const std::exception& error) {
        std::error_code ec;
        // Unwinding has already destroyed the zip object in build_archive and closed the file, so
        // it can be removed on Windows too.
        std::filesystem::remove(partial, ec);
        logger().log(QStringLiteral("Failed to create support bundle: ") + QString::fromStdString(error.what()),
                     LogLevel::Error);
        return std::nullopt;
    }
    logger().log(QStringLiteral("Support bundle created (PII included: %1)")
                     .arg(input.include_pii ? QStringLiteral("True") : QStringLiteral("False")));
    return archive;
}

} // namespace orvane
