// The quit signals' handler, in this very process: what the process was
// started with for each signal comes back as the handler goes, and a signal
// started ignored is never caught meanwhile.
#include "desktop/app/SignalHandler.h"

#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
void callersOwn(int) {}

void (*dispositionOf(int signalNumber))(int)
{
    struct sigaction now{};
    ::sigaction(signalNumber, nullptr, &now);
    return now.sa_handler;
}

void setDisposition(int signalNumber, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}
}  // namespace

// SIGINT inherited with a handler of the caller's, SIGTERM with the default,
// SIGHUP ignored (as under nohup): the first two are caught and told, SIGHUP
// stays ignored; once the handler goes, each is as it was inherited.
TEST(SignalHandler, ASignalStartedIgnoredStaysIgnoredAndWhatWasInheritedComesBack)
{
    struct sigaction before[3]{};
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], nullptr, &before[i]);
    setDisposition(SIGINT, callersOwn);
    setDisposition(SIGTERM, SIG_DFL);
    setDisposition(SIGHUP, SIG_IGN);
    {
        SignalHandler handler;
        EXPECT_EQ(dispositionOf(SIGHUP), SIG_IGN);
        EXPECT_NE(dispositionOf(SIGINT), callersOwn);
        EXPECT_NE(dispositionOf(SIGTERM), SIG_DFL);
        QSignalSpy told(&handler, &SignalHandler::terminationRequested);
        ::raise(SIGHUP);
        ::raise(SIGTERM);
        ASSERT_TRUE(told.wait(5000));
        // The SIGHUP raised first would have been told first.
        EXPECT_EQ(told.first().first().toInt(), SIGTERM);
    }
    EXPECT_EQ(dispositionOf(SIGINT), callersOwn);
    EXPECT_EQ(dispositionOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(dispositionOf(SIGHUP), SIG_IGN);
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &before[i], nullptr);
}
