#include "startup.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdlib>

void openClosedStandardStreams()
{
    // In order: open() takes the lowest free number, which is then the closed one.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened != -1)
            close(opened);
    }
}

void keepPassBuffersInProcess()
{
    const int limit = 512 << 20;
    mallopt(M_MMAP_THRESHOLD, limit);
    mallopt(M_TRIM_THRESHOLD, limit);
}

namespace {

// What VTK's X11 render window asks for; it gives up when no config matches.
bool hasOpenGLVisual(Display* display)
{
    const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                              GLX_RED_SIZE,      1,              GLX_GREEN_SIZE,  1,
                              GLX_BLUE_SIZE,     1,              GLX_DEPTH_SIZE,  1,
                              GLX_DOUBLEBUFFER,  True,           None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        if (XVisualInfo* visual = glXGetVisualFromFBConfig(display, configs[i])) {
            found = true;
            XFree(visual);
        }
    }
    if (configs != nullptr)
        XFree(configs);
    return found;
}

// The checked connection. Never closed, as VTK never closes its own last connection: closing it would
// also unload Mesa's GL driver, whose one-time allocations LeakSanitizer then reports as leaks.
Display* heldDisplay = nullptr;

} // namespace

const char* displayProblem()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return "ERROR: Cannot open X display";
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
        return "ERROR: Cannot open X display";
    const char* problem = nullptr;
    int errorBase = 0, eventBase = 0;
    if (!glXQueryExtension(display, &errorBase, &eventBase))
        problem = "ERROR: X display offers no OpenGL (no GLX extension)";
    else if (!hasOpenGLVisual(display))
        problem = "ERROR: X display offers no OpenGL visual with double buffering and a depth buffer";
    if (problem != nullptr)
        XCloseDisplay(display);
    else
        heldDisplay = display;
    return problem;
}
