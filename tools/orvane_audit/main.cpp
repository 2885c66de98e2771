#include "core/config.h"

#include <QCoreApplication>

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "orvane-audit " << APP_CONFIG.VERSION << '\n';
            return 0;
        }
    }
    std::cerr << "usage: orvane-audit --version\n";
    return 1;
}
