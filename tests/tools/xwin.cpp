// xwin: finds, photographs and talks to windows on the X display in $DISPLAY, for end-to-end tests.
//
//   xwin find NAME TIMEOUT_MS        id of a mapped window whose WM_NAME contains NAME
//   xwin list NAME                   ids of all such windows, one a line
//   xwin shot ID FILE                the window's content as PNG, or PPM (P6) if FILE ends in .ppm
//   xwin close ID                    WM_DELETE_WINDOW, as a window manager asks a window to close
//   xwin key ID KEY                  press and release KEY (a keysym name: q, Q, e, E, ...)
//   xwin drag ID X0 Y0 X1 Y1         a left-button drag, in window coordinates
//   xwin wheel ID up|down N          N wheel clicks
//   xwin end ID KEY|close AROUND     ends the window's run by a key or a close request while the hand
//                                    keeps going: AROUND is move (pointer motion right after), drag
//                                    (button held, moving before and after) or wheel (turning before
//                                    and after)
//
// Input goes through XTEST, so it reaches the window as a user's would: the pointer is moved into the
// window and the window is given the focus first. Exits 1 when the window is gone, 2 on bad usage.

// OpenCV before Xlib, whose macros (Complex, Status, ...) break OpenCV's headers.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// X errors are expected here (a window may vanish at any moment); note them instead of exiting.
int lastError = 0;

int noteError(Display* display, XErrorEvent* error)
{
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "xwin: X error: %s (request %d)\n", text, error->request_code);
    lastError = error->error_code;
    return 0;
}

bool failed(Display* display)
{
    XSync(display, False);
    return lastError != 0;
}

bool parseNumber(const char* text, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 0);
    return end != text && *end == '\0';
}

bool nameContains(Display* display, Window window, const char* name)
{
    XTextProperty property;
    if (!XGetWMName(display, window, &property) || property.value == nullptr)
        return false;
    const bool found = std::strstr(reinterpret_cast<const char*>(property.value), name) != nullptr;
    XFree(property.value);
    return found;
}

// Mapped windows with the name, below `parent`; children too, for windows framed by a window manager.
void collect(Display* display, Window parent, const char* name, std::vector<Window>& found)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (nameContains(display, children[i], name))
            found.push_back(children[i]);
        else
            collect(display, children[i], name, found);
    }
    if (children)
        XFree(children);
}

std::vector<Window> windowsNamed(Display* display, const char* name)
{
    std::vector<Window> found;
    collect(display, DefaultRootWindow(display), name, found);
    lastError = 0; // windows that vanished during the walk are simply not there
    return found;
}

bool viewable(Display* display, Window window, XWindowAttributes& attributes)
{
    if (!XGetWindowAttributes(display, window, &attributes) || failed(display))
        return false;
    return attributes.map_state == IsViewable;
}

int shot(Display* display, Window window, const char* file)
{
    XWindowAttributes attributes;
    if (!viewable(display, window, attributes)) {
        std::fprintf(stderr, "xwin: no such window\n");
        return 1;
    }
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr || failed(display)) {
        std::fprintf(stderr, "xwin: cannot read the window\n");
        return 1;
    }
    const int width = image->width, height = image->height;
    // Channels from the visual's masks (TrueColor), scaled to 8 bits: a 16-bit screen has 5 or 6.
    struct Channel {
        unsigned long mask;
        int shift;
        unsigned long max;
        uchar of(unsigned long p) const { return static_cast<uchar>(((p & mask) >> shift) * 255 / max); }
    };
    auto channel = [](unsigned long mask) {
        Channel c{mask, 0, 0};
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++c.shift;
        }
        c.max = mask ? mask : 1;
        return c;
    };
    const Channel r = channel(image->red_mask), g = channel(image->green_mask), b = channel(image->blue_mask);
    cv::Mat bgr(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(b.of(p), g.of(p), r.of(p));
        }
    }
    XDestroyImage(image);

    const size_t length = std::strlen(file);
    if (length > 4 && std::strcmp(file + length - 4, ".ppm") == 0) {
        FILE* out = std::fopen(file, "wb");
        if (out == nullptr) {
            std::perror(file);
            return 1;
        }
        std::fprintf(out, "P6\n%d %d\n255\n", width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const cv::Vec3b& c = bgr.at<cv::Vec3b>(y, x);
                const unsigned char rgb[3] = {c[2], c[1], c[0]};
                std::fwrite(rgb, 1, 3, out);
            }
        }
        if (std::fclose(out) != 0) {
            std::perror(file);
            return 1;
        }
        return 0;
    }
    try {
        if (!cv::imwrite(file, bgr)) {
            std::fprintf(stderr, "xwin: cannot write %s\n", file);
            return 1;
        }
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "xwin: cannot write %s: %s\n", file, e.what());
        return 1;
    }
    return 0;
}

int requestClose(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!viewable(display, window, attributes)) {
        std::fprintf(stderr, "xwin: no such window\n");
        return 1;
    }
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    return failed(display) ? 1 : 0;
}

// Moves the pointer to (x, y) in the window, and gives the window the focus.
bool enter(Display* display, Window window, int x, int y)
{
    XWindowAttributes attributes;
    if (!viewable(display, window, attributes)) {
        std::fprintf(stderr, "xwin: no such window\n");
        return false;
    }
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, attributes.root, x, y, &rootX, &rootY, &child);
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XTestFakeMotionEvent(display, XScreenNumberOfScreen(attributes.screen), rootX, rootY, CurrentTime);
    return !failed(display);
}

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int key(Display* display, Window window, const char* name)
{
    const KeySym keysym = XStringToKeysym(name);
    const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (code == 0) {
        std::fprintf(stderr, "xwin: unknown key %s\n", name);
        return 2;
    }
    // A keysym in the second column of its key needs Shift.
    const bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != keysym && XkbKeycodeToKeysym(display, code, 0, 1) == keysym;
    const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
    XWindowAttributes attributes;
    if (!viewable(display, window, attributes) || !enter(display, window, attributes.width / 2, attributes.height / 2))
        return 1;
    if (shift)
        XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    pause(20);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    return failed(display) ? 1 : 0;
}

int drag(Display* display, Window window, int x0, int y0, int x1, int y1)
{
    if (!enter(display, window, x0, y0))
        return 1;
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    pause(30);
    // In steps, as a hand moves, each one given time to be drawn.
    const int steps = 20;
    for (int i = 1; i <= steps; ++i) {
        if (!enter(display, window, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)) {
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
            return 1;
        }
        pause(15);
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    return failed(display) ? 1 : 0;
}

int wheel(Display* display, Window window, bool up, int clicks)
{
    XWindowAttributes attributes;
    if (!viewable(display, window, attributes) || !enter(display, window, attributes.width / 2, attributes.height / 2))
        return 1;
    const unsigned int button = up ? 4 : 5;
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XSync(display, False);
        pause(15);
    }
    return failed(display) ? 1 : 0;
}

int usage();

// Pointer steps of a few pixels, or wheel clicks, as fast as a hand makes them.
void keepGoing(Display* display, int screen, int& x, int& y, bool wheel)
{
    for (int i = 0; i < 6; ++i) {
        if (wheel) {
            XTestFakeButtonEvent(display, 4, True, CurrentTime);
            XTestFakeButtonEvent(display, 4, False, CurrentTime);
        } else {
            x += 4;
            y += 3;
            XTestFakeMotionEvent(display, screen, x, y, CurrentTime);
        }
        XFlush(display);
        pause(2);
    }
}

int endWhileGoing(Display* display, Window window, const char* way, const char* around)
{
    const bool drag = std::strcmp(around, "drag") == 0, wheel = std::strcmp(around, "wheel") == 0;
    if (!drag && !wheel && std::strcmp(around, "move") != 0)
        return usage();
    KeyCode code = 0;
    if (std::strcmp(way, "close") != 0) {
        const KeySym keysym = XStringToKeysym(way);
        code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
        if (code == 0 || XkbKeycodeToKeysym(display, code, 0, 0) != keysym) {
            std::fprintf(stderr, "xwin: %s is not an unshifted key\n", way);
            return 2;
        }
    }
    XWindowAttributes attributes;
    if (!viewable(display, window, attributes) || !enter(display, window, attributes.width / 2, attributes.height / 2))
        return 1;
    const int screen = XScreenNumberOfScreen(attributes.screen);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, attributes.root, attributes.width / 2, attributes.height / 2, &x, &y, &child);
    if (drag)
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
    if (drag || wheel)
        keepGoing(display, screen, x, y, wheel);
    if (code != 0) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    } else {
        requestClose(display, window);
    }
    XFlush(display);
    keepGoing(display, screen, x, y, wheel);
    if (drag)
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    // The window is gone by now or soon: errors about it are expected.
    lastError = 0;
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: xwin find NAME TIMEOUT_MS | list NAME | shot ID FILE | close ID | key ID KEY |\n"
                         "       drag ID X0 Y0 X1 Y1 | wheel ID up|down N | end ID KEY|close move|drag|wheel\n");
    return 2;
}

// Runs one command; the display stays open for the caller to close.
int run(Display* display, int argc, char** argv)
{
    const std::string command = argv[1];
    if (command == "find" && argc == 4) {
        long timeout = 0;
        if (!parseNumber(argv[3], timeout))
            return usage();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
        for (;;) {
            const std::vector<Window> found = windowsNamed(display, argv[2]);
            if (!found.empty()) {
                std::printf("%lu\n", found.front());
                return 0;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return 1;
            pause(50);
        }
    }
    if (command == "list" && argc == 3) {
        for (Window window : windowsNamed(display, argv[2]))
            std::printf("%lu\n", window);
        return 0;
    }

    long id = 0;
    if (!parseNumber(argv[2], id) || id <= 0)
        return usage();
    const Window window = static_cast<Window>(id);
    long n[4] = {0, 0, 0, 0};
    if (command == "shot" && argc == 4)
        return shot(display, window, argv[3]);
    if (command == "close" && argc == 3)
        return requestClose(display, window);
    if (command == "key" && argc == 4)
        return key(display, window, argv[3]);
    if (command == "drag" && argc == 7 && parseNumber(argv[3], n[0]) && parseNumber(argv[4], n[1]) &&
        parseNumber(argv[5], n[2]) && parseNumber(argv[6], n[3]))
        return drag(display, window, int(n[0]), int(n[1]), int(n[2]), int(n[3]));
    if (command == "wheel" && argc == 5 && (std::strcmp(argv[3], "up") == 0 || std::strcmp(argv[3], "down") == 0) &&
        parseNumber(argv[4], n[0]) && n[0] > 0)
        return wheel(display, window, std::strcmp(argv[3], "up") == 0, int(n[0]));
    if (command == "end" && argc == 5)
        return endWhileGoing(display, window, argv[3], argv[4]);
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "xwin: cannot open display %s\n", XDisplayName(nullptr));
        return 2;
    }
    XSetErrorHandler(noteError);
    const int status = run(display, argc, argv);
    std::fflush(stdout);
    XSync(display, False);
    XCloseDisplay(display);
    return status;
}
