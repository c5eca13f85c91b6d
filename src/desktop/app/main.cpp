#include "desktop/app/Application.h"
#include "platform/clipboard/X11ClipboardKeeper.h"

#include <cstring>

int main(int argc, char** argv)
{
    // Started again by itself at its end, to keep the user's clipboard.
    if (argc == 2 && std::strcmp(argv[1], quilo::platform::kKeeperArgument) == 0)
        return quilo::platform::runClipboardKeeper(argc, argv);
    quilo::endProcess(quilo::runApplication(argc, argv));
}
