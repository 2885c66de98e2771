#pragma once

#include <QMetaType>
#include <QString>

namespace orvane {

/// What a crawl covers: the start page alone, or the site's same-site links breadth-first (50 pages at most).
enum class CrawlMode { SinglePage, FullSite };

/// The mode as the scan-mode choice shows it and the crawl log names it.
inline QString crawl_mode_label(CrawlMode mode)
{
    return mode == CrawlMode::FullSite ? QStringLiteral("Full Site Crawl") : QStringLiteral("Single Page Audit");
}

/// The mode as telemetry and the runner's options spell it: "single" or "full".
inline QString crawl_mode_word(CrawlMode mode)
{
    return mode == CrawlMode::FullSite ? QStringLiteral("full") : QStringLiteral("single");
}

} // namespace orvane

Q_DECLARE_METATYPE(orvane::CrawlMode)
