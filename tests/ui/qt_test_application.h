#pragma once
// What the Qt window's test programs share: one application for the whole
// program, and a wait that keeps the event loop running.

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace ui_test {

// One application for the whole test program, gone before the process ends.
class ApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { m_application = std::make_unique<QApplication>(m_argc, m_argv); }
    void TearDown() override { m_application.reset(); }

  private:
    int m_argc = 1;
    char m_name[8] = "ui_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
};

// Runs the event loop until the condition holds; false when the time is up.
inline bool processUntil(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ui_test
