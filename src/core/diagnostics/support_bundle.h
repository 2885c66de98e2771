#pragma once

#include "core/privacy_settings.h"

#include <QString>

#include <cstddef>
#include <filesystem>
#include <optional>

namespace orvane {

/// What a support bundle is built from.
struct SupportBundleInput {
    /// The settings folder; bundles go to its "support_bundles" folder.
    std::filesystem::path settings_dir;
    /// The folder holding "errors.log", "debug.log" and possibly "crashes.log".
    std::filesystem::path log_dir;
    PrivacyMode privacy_mode = PrivacyMode::Standard;
    /// Details requested: adds the tail of "debug.log"; refused outside debug mode.
    bool include_pii = false;
};

/**
 * Builds a support bundle: a deflate-compressed zip "support_bundle_<yyyyMMdd_HHmmss>.zip" in the
 * support folder with, in this order, "errors.log" (when present), "PRIVACY_MANIFEST.json",
 * "debug.log" (its last 500 lines, only for a detailed bundle), "system_info.json" and
 * "crashes.log" (when present).
 *
 * Returns the archive's path, or nothing: at once and silently when details are requested
 * outside debug mode, and after an ERROR record on any failure. The archive is written under a
 * temporary name and moved into place when complete, so a failure never leaves a partial bundle
 * that looks finished. Runs on the caller's thread.
 */
std::optional<std::filesystem::path> generate_support_bundle(const SupportBundleInput& input);

/**
 * Copies the last `count` lines of `source` to `target` (all of it when shorter). Reads backwards
 * from the end in fixed-size chunks, so a large log never sits in memory whole. A final line
 * without a line break counts as a line. False when either file cannot be used.
 */
bool copy_last_lines(const std::filesystem::path& source, const std::filesystem::path& target, std::size_t count);

} // namespace orvane
