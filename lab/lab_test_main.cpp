// Main function of the Lab's tests: a QApplication on the headless platform
// (unless the environment names another), then every test.
#include <gtest/gtest.h>

#include <QApplication>

#include <csignal>
#include <cstdlib>

int main(int argc, char* argv[]) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
