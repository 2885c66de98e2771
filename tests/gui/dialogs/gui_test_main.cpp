#include "support/test_support.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

// Widgets need a QApplication; everything else matches the shared test main: private per-user
// folders, and the offscreen platform unless the caller chose one.
int main(int argc, char** argv)
{
    QTemporaryDir home;
    orvane::test::use_private_user_folders(home);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
