// Prints the palette the program gets on the desktop it is started in: the
// colours Qt reads from the desktop's settings, as the program's own style
// polishes them. One colour a line, "<group> <role> #aarrggbb", with the
// numbers of QPalette::ColorGroup and QPalette::ColorRole.
#include "desktop/ui/common/FocusStyle.h"

#include <QApplication>
#include <QPalette>
#include <QTextStream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    quilo::ui::installFocusStyle();
    const QPalette palette = QApplication::palette();
    QTextStream out(stdout);
    for (auto group : {QPalette::Active, QPalette::Disabled, QPalette::Inactive})
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            out << int(group) << ' ' << role << ' '
                << palette.color(group, QPalette::ColorRole(role)).name(QColor::HexArgb) << '\n';
    return 0;
}
