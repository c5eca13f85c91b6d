#include "desktop/ui/common/FocusStyle.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    quilo::test::prepareTestProcess();
    QApplication app(argc, argv);
    // The program's own style, as it installs it.
    quilo::ui::installFocusStyle();
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
