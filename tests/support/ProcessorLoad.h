#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <memory>
#include <vector>

namespace quilo::test {

// Processes that keep the processor busy, as other programs do on a user's
// machine: copies of this program started with --spin, which spin until
// killed. A program that uses it calls spinIfAsked() first in main().
class ProcessorLoad {
public:
    explicit ProcessorLoad(int processes)
    {
        for (int i = 0; i < processes; ++i) {
            auto spinner = std::make_unique<QProcess>();
            spinner->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--spin")});
            if (spinner->waitForStarted(5000)) m_spinners.push_back(std::move(spinner));
        }
    }
    ~ProcessorLoad()
    {
        for (auto& spinner : m_spinners) spinner->kill();
        for (auto& spinner : m_spinners) spinner->waitForFinished(5000);
    }
    ProcessorLoad(const ProcessorLoad&) = delete;
    ProcessorLoad& operator=(const ProcessorLoad&) = delete;
    int size() const { return int(m_spinners.size()); }

private:
    std::vector<std::unique_ptr<QProcess>> m_spinners;
};

// Spins for good when the program was started as a ProcessorLoad's spinner.
inline void spinIfAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) != "--spin") continue;
        volatile unsigned long counter = 0;
        for (;;) counter = counter + 1;
    }
}

}  // namespace quilo::test
