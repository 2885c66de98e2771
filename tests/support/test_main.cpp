#include "support/test_support.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test binary runs with its own per-user folders, so no test reads or writes the real
// profile of whoever runs the suite.
int main(int argc, char** argv)
{
    QTemporaryDir home;
    orvane::test::use_private_user_folders(home);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
