#pragma once
// A QGuiApplication on the offscreen platform for the whole test program: the command
// line parser and the pictures' text need an application object, and no display exists.

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

namespace Hydrova::Flow::Testing {

class QtTestApp : public ::testing::Environment {
public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "lbflow-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

private:
  std::unique_ptr<QGuiApplication> app_;
};

// Registered before main runs; gtest takes ownership.
inline ::testing::Environment* const qtTestApp = ::testing::AddGlobalTestEnvironment(new QtTestApp);

}  // namespace Hydrova::Flow::Testing
