#include "desktop/app/ProgramRun.h"
#include "support/StatusNotifierHost.h"

#include <gtest/gtest.h>

using namespace quilo::test;

TEST(ShellProbe, Dump)
{
    StatusNotifierHost host;
    ASSERT_TRUE(host.isValid());
    ProgramHome home;
    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("LaunchWiring: launch steps done")));
    waitUntil([&] { return !host.itemService().isEmpty(); });
    std::cout << host.itemService().toStdString() << "\n";
    std::cout << host.toolTipTitle().toStdString() << "\n";
    const QImage icon = host.icon();
    std::cout << icon.width() << "x" << icon.height() << "\n";
    waitUntil([] { return false; }, std::chrono::seconds(1));
    auto menu = host.menu();
    ASSERT_TRUE(menu);
    std::cout << menu->outline().join("\n").toStdString() << "\n";
    for (auto& c : menu->items()) std::cout << c.id << " " << c.label().toStdString() << " children " << c.children.size() << "\n";
    program.terminate();
    program.waitForExit();
    std::cout << program.log().toStdString();
}
