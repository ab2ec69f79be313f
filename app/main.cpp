// The auction client: one executable for the viewer, the relay process and
// the server-override mode (chosen by the command line).
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/CMyBrowserApp.h"

using app::CMyBrowserApp;

namespace {

// Every PulseAudio connection of the process (and of the relay and web
// processes it starts) reads PULSE_PROP: the sound server then knows our
// streams for a voice call, so a headset switches to its headset profile, and
// shows them with the program's icon. The user's own properties come after
// ours and win. Set before any thread runs, as setenv must be.
void AnnounceToTheSoundServer() {
    std::string properties = "media.role=phone application.icon_name=zelto application.id=zelto";
    if (const char* own = std::getenv("PULSE_PROP")) properties += std::string(" ") + own;
    setenv("PULSE_PROP", properties.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    AnnounceToTheSoundServer();
    // Window enumeration for the client count needs X11, also under XWayland.
    gdk_set_allowed_backends("x11");
    // GTK would take its own options out of argv; the program sees them all.
    std::vector<std::string> args(argv, argv + argc);
    int gtkArgc = 1;
    char** gtkArgv = argv;
    if (!gtk_init_check(&gtkArgc, &gtkArgv)) {
        g_printerr("zelto: cannot open the X11 display\n");
        return 1;
    }
    CMyBrowserApp app;
    if (!app.InitInstance(args)) return 1;
    return app.Run();
}
