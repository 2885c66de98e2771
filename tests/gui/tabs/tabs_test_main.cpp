#include "support/test_support.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

// Under AddressSanitizer: the web engine's own Chromium frees some of its objects through a base
// type of another size when a page goes away. That is the library's code, not ours; every other
// check stays on.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

// Widgets need a QApplication, and the report's web engine needs shared GL contexts requested
// before it exists. Private per-user folders and the offscreen platform as in the other GUI tests.
int main(int argc, char** argv)
{
    QTemporaryDir home;
    orvane::test::use_private_user_folders(home);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (::geteuid() == 0) {
        // The engine's renderer sandbox refuses to run as root.
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
