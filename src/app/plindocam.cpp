// The program: one main window over the application's event loop.
#include "app/errorreporter.h"
#include "app/plindoform.h"

int main(int argc, char** argv) {
    TPlindoApplication application(argc, argv);
    TPlindoApplication::setApplicationName("plindocam");
    TPlindoApplication::setApplicationDisplayName("plindocam");
    int result = 0;
    {
        TPlindofrm window;
        window.showMaximized();
        result = TPlindoApplication::exec();
    }  // settings are written as the window goes
    return result;
}
