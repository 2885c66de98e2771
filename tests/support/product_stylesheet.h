#pragma once

// The product's own stylesheet on the test program's QApplication, for the tests that take
// screenshots of what an analyst sees.
#include "ui/stylesheet.h"

#include <QApplication>

namespace orvane::test {

inline bool apply_product_stylesheet()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && apply_application_stylesheet(*app, QStringLiteral(ORVANE_SOURCE_DIR "/src/ui/styles.qss"),
                                               QStringLiteral(ORVANE_SOURCE_DIR "/src/resources"));
}

inline void clear_product_stylesheet()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setStyleSheet({});
    }
}

} // namespace orvane::test
