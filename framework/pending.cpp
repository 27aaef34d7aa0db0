// framework/pending.cpp: placeholders for applets that are not built yet.
// Each is a weak symbol, so an applet's own file replaces it simply by
// defining the entry; this file shrinks as applets land.
#include "framework/applet.h"

int applet_not_available()
{
    report_error("applet not available yet");
    return 1;
}

#define PENDING(entry) \
    [[gnu::weak]] int entry(int, char **) { return applet_not_available(); }
