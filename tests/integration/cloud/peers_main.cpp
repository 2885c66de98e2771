// The main of the cloud test programs that share the emulators (SharedPeers): user folders of their
// own, then every test with the peers started once and stopped at the end.
#include "auth_test_support.h"

#include "support/test_support.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    orvane::test::use_private_user_folders(home);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return orvane::test::SharedPeers::run_tests();
}
