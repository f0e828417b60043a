#pragma once

#include "SessionBus.hpp"
#include "TestEnvironment.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::test {

// A test suite over one private session bus and one Qt application for its
// whole run (a name published once per process, the bus's calls answered by
// the event loop `pump` turns). Header-only: the suites that use it link Qt.
class BusSuite : public ::testing::Test {
protected:
    // `serviceFolders`: service files of the test's own, read beside the
    // system's (see SessionBus).
    static void startBus(const char* programName, bool activatableServices = true,
                         const std::vector<std::filesystem::path>& serviceFolders = {}) {
        bus() = std::make_unique<SessionBus>(freshFolder("bus"), activatableServices, serviceFolders);
        static int argc = 1;
        static std::string name;
        name = programName;
        static char* argv[] = {name.data(), nullptr};
        application() = std::make_unique<QCoreApplication>(argc, argv);
    }
    static void TearDownTestSuite() {
        application().reset();
        bus().reset();
    }
    static std::unique_ptr<SessionBus>& bus() {
        static std::unique_ptr<SessionBus> daemon;
        return daemon;
    }
    static std::unique_ptr<QCoreApplication>& application() {
        static std::unique_ptr<QCoreApplication> app;
        return app;
    }

    // Turns the event loop until `done` holds, at most `timeout`.
    static bool pump(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (done()) return true;
        }
        return done();
    }
};

} // namespace voxlet::test
