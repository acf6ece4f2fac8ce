// A termination signal becomes one received() on the event loop's thread,
// and the trace names the signal that came.

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <csignal>
#include <string>
#include <vector>

#include "qt_test_application.h"
#include "ui/lifecycle_trace.h"
#include "ui/termination_signals.h"

namespace {

const auto* const kApplication =
    ::testing::AddGlobalTestEnvironment(new ui_test::ApplicationEnvironment);

std::vector<std::string> g_trace;  // the trace's lines, on the test's thread

void keepTrace(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && std::string(context.category) == "callerid.lifecycle")
        g_trace.push_back(message.toStdString());
}

struct SignalCase {
    const char* name;
    int signo;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TerminationSignal : public ::testing::TestWithParam<SignalCase> {
  protected:
    void SetUp() override {
        g_trace.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("callerid.lifecycle.info=true"));
        m_previousHandler = qInstallMessageHandler(keepTrace);
    }
    void TearDown() override {
        qInstallMessageHandler(m_previousHandler);
        QLoggingCategory::setFilterRules(QString());
    }

    static bool traced(const std::string& text) {
        for (const auto& line : g_trace)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

  private:
    QtMessageHandler m_previousHandler = nullptr;
};

TEST_P(TerminationSignal, ArrivesOnceOnTheEventLoopAndIsNamedInTheTrace) {
    {
        TerminationSignals termination;
        int received = 0;
        QObject::connect(&termination, &TerminationSignals::received, [&] { ++received; });
        ASSERT_EQ(std::raise(GetParam().signo), 0);
        EXPECT_TRUE(ui_test::processUntil([&] { return received > 0; }))
            << "the signal did not reach the event loop";
        EXPECT_TRUE(traced(std::string(GetParam().name) + " received"));
        ui_test::processUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(received, 1) << "one signal, one request to end";
    }
    // Gone with its object: the default action (ending the process) is back.
    struct sigaction current {};
    ASSERT_EQ(::sigaction(GetParam().signo, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Table, TerminationSignal,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
