// The editor's X11 child window, drawn with cairo-xlib.
#include "x11_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

namespace kit {

namespace {

// X errors on our own connection (a parent that is not a window, a window the server already
// destroyed) must not reach the host's error handler, whose default ends the process. The
// handler is process-wide, so it is installed only around our requests that may fail, and
// errors of other connections go on to the handler that was there before.
Display* guardedDisplay = nullptr;
bool guardedError = false;
XErrorHandler previousHandler = nullptr;

int recordError(Display* display, XErrorEvent* event) {
    if (display == guardedDisplay) {
        guardedError = true;
        return 0;
    }
    return previousHandler != nullptr ? previousHandler(display, event) : 0;
}

class ErrorGuard {
public:
    explicit ErrorGuard(Display* display) {
        XSync(display, False);
        guardedDisplay = display;
        guardedError = false;
        previousHandler = XSetErrorHandler(recordError);
    }
    // Waits for the server's answers; true when one of them was an error.
    bool failed(Display* display) {
        XSync(display, False);
        return guardedError;
    }
    ~ErrorGuard() {
        XSetErrorHandler(previousHandler);
        previousHandler = nullptr;
        guardedDisplay = nullptr;
    }
};

// Xlib's default reaction to a lost connection prints a message and ends the process. For a
// top-level window of our own program the message is kept quiet, and the exit is replaced by a
// mark on the window (XSetIOErrorExitHandler, libX11 1.7 and later): the program ends in its own
// way, its settings saved.
int quietIOError(Display*) { return 0; }

constexpr long kEventMask =
    ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;

}  // namespace

struct X11EditorWindow::Connection {
    Display* display = nullptr;
    cairo_surface_t* surface = nullptr;  // the window
    cairo_surface_t* frame = nullptr;    // the back buffer, window-sized
};

std::unique_ptr<X11EditorWindow> X11EditorWindow::connect(std::string& error) {
    std::unique_ptr<X11EditorWindow> window(new X11EditorWindow());
    window->connection_ = std::make_unique<Connection>();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        error = "cannot open the X display";
        return nullptr;
    }
    window->connection_->display = display;
    return window;
}

bool X11EditorWindow::attachSurfaces(void* visual, uint32_t width, uint32_t height,
                                     std::string& error) {
    alive_ = !connectionLost_;
    width_ = width;
    height_ = height;
    connection_->surface =
        cairo_xlib_surface_create(connection_->display, window_, static_cast<Visual*>(visual),
                                  static_cast<int>(width), static_cast<int>(height));
    connection_->frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                    static_cast<int>(height));
    if (cairo_surface_status(connection_->surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(connection_->frame) != CAIRO_STATUS_SUCCESS) {
        error = "cannot draw into the editor window";
        return false;
    }
    return true;
}

std::unique_ptr<X11EditorWindow> X11EditorWindow::open(unsigned long parent, uint32_t width,
                                                       uint32_t height, std::string& error) {
    std::unique_ptr<X11EditorWindow> window = connect(error);
    if (window == nullptr) return nullptr;
    Display* display = window->connection_->display;
    if (parent == 0 || width == 0 || height == 0) {
        error = "no parent window";
        return nullptr;
    }

    XWindowAttributes parentAttributes{};
    {
        ErrorGuard guard(display);
        const Status found = XGetWindowAttributes(display, parent, &parentAttributes);
        if (guard.failed(display) || found == 0) {
            error = "the host's parent is not an X window";
            return nullptr;
        }
        XSetWindowAttributes attributes{};
        attributes.event_mask = kEventMask;
        attributes.background_pixel = 0;
        attributes.border_pixel = 0;
        attributes.colormap = parentAttributes.colormap;
        window->window_ =
            XCreateWindow(display, parent, 0, 0, width, height, 0, parentAttributes.depth,
                          InputOutput, parentAttributes.visual,
                          CWEventMask | CWBackPixel | CWBorderPixel | CWColormap, &attributes);
        XMapWindow(display, window->window_);
        if (guard.failed(display)) {
            window->window_ = 0;
            error = "cannot create the editor window in the host's window";
            return nullptr;
        }
    }
    if (!window->attachSurfaces(parentAttributes.visual, width, height, error)) return nullptr;
    return window;
}

std::unique_ptr<X11EditorWindow> X11EditorWindow::openTopLevel(const std::string& title,
                                                               uint32_t width, uint32_t height,
                                                               std::string& error) {
    std::unique_ptr<X11EditorWindow> window = connect(error);
    if (window == nullptr) return nullptr;
    Display* display = window->connection_->display;
    // From the first request on: the connection may be lost at any moment.
    XSetIOErrorHandler(quietIOError);
    XSetIOErrorExitHandler(
        display,
        [](Display*, void* lost) {
            auto* self = static_cast<X11EditorWindow*>(lost);
            self->connectionLost_ = true;
            self->alive_ = false;
        },
        window.get());
    if (width == 0 || height == 0) {
        error = "the editor has no size";
        return nullptr;
    }
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    XSetWindowAttributes attributes{};
    attributes.event_mask = kEventMask;
    attributes.background_pixel = 0;
    attributes.border_pixel = 0;
    attributes.colormap = DefaultColormap(display, screen);
    window->window_ = XCreateWindow(
        display, RootWindow(display, screen), 0, 0, width, height, 0, DefaultDepth(display, screen),
        InputOutput, visual, CWEventMask | CWBackPixel | CWBorderPixel | CWColormap, &attributes);

    // The title in both the old property and the UTF-8 one desktops read; a fixed size; the
    // program's class for the desktop file; and the close button as a message, not a kill.
    XStoreName(display, window->window_, title.c_str());
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window->window_, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = static_cast<int>(width);
    hints->min_height = hints->max_height = static_cast<int>(height);
    XSetWMNormalHints(display, window->window_, hints);
    XFree(hints);
    XClassHint* classHint = XAllocClassHint();
    char resourceName[] = "kantorel";
    char resourceClass[] = "Kantorel";
    classHint->res_name = resourceName;
    classHint->res_class = resourceClass;
    XSetClassHint(display, window->window_, classHint);
    XFree(classHint);
    Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window->window_, &deleteAtom, 1);
    window->deleteAtom_ = deleteAtom;
    XMapWindow(display, window->window_);
    XSync(display, False);

    if (!window->attachSurfaces(visual, width, height, error)) return nullptr;
    return window;
}

X11EditorWindow::~X11EditorWindow() {
    if (connection_ == nullptr) return;
    Display* display = connection_->display;
    if (display == nullptr) return;
    if (connectionLost_) {
        // Every request would fail again; the image in memory is all that can be freed.
        if (connection_->frame != nullptr) cairo_surface_destroy(connection_->frame);
        return;
    }
    {
        // The window may be gone already with its parent; freeing what the server destroyed
        // with it fails, expectedly.
        ErrorGuard guard(display);
        if (connection_->frame != nullptr) cairo_surface_destroy(connection_->frame);
        if (connection_->surface != nullptr) {
            cairo_surface_finish(connection_->surface);
            cairo_surface_destroy(connection_->surface);
        }
        if (window_ != 0) XDestroyWindow(display, window_);
        guard.failed(display);
    }
    XCloseDisplay(display);
}

int X11EditorWindow::fileDescriptor() const noexcept {
    return ConnectionNumber(connection_->display);
}

void X11EditorWindow::resize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || (width == width_ && height == height_)) return;
    width_ = width;
    height_ = height;
    if (!alive_) return;
    ErrorGuard guard(connection_->display);
    XResizeWindow(connection_->display, window_, width, height);
    guard.failed(connection_->display);
    cairo_xlib_surface_set_size(connection_->surface, static_cast<int>(width),
                                static_cast<int>(height));
    cairo_surface_destroy(connection_->frame);
    connection_->frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                    static_cast<int>(height));
}

bool X11EditorWindow::dispatchEvents(UI& ui) {
    Display* display = connection_->display;
    bool needsPaint = false;
    while (!connectionLost_ && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.xany.window != window_) continue;
        switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) needsPaint = true;
            break;
        case ButtonPress:
        case ButtonRelease:
            // Buttons 4 and up are the wheel and side buttons: not the editor's.
            if (event.xbutton.button >= 1 && event.xbutton.button <= 3) {
                MouseEvent mouse;
                mouse.button = event.xbutton.button;
                mouse.press = event.type == ButtonPress;
                mouse.pos = {static_cast<double>(event.xbutton.x),
                             static_cast<double>(event.xbutton.y)};
                ui.onMouse(mouse);
            }
            break;
        case MotionNotify: {
            // Only the latest position of a burst matters.
            XEvent latest = event;
            while (XCheckTypedWindowEvent(display, window_, MotionNotify, &latest)) {
            }
            MotionEvent motion;
            motion.pos = {static_cast<double>(latest.xmotion.x),
                          static_cast<double>(latest.xmotion.y)};
            ui.onMotion(motion);
            break;
        }
        case ClientMessage:
            if (deleteAtom_ != 0 &&
                static_cast<unsigned long>(event.xclient.data.l[0]) == deleteAtom_)
                closeRequested_ = true;
            break;
        case DestroyNotify:
            alive_ = false;
            window_ = 0;
            break;
        default: break;
        }
    }
    return needsPaint && alive_;
}

void X11EditorWindow::paint(UI& ui) {
    if (!alive_) return;
    // The host may destroy its window at any moment; drawing into it then fails on the server.
    ErrorGuard guard(connection_->display);
    // The picture is drawn into an image in memory and copied to the window whole: no flicker,
    // and the same pixels as an image drawn anywhere else, whatever the server's renderer.
    cairo_t* back = cairo_create(connection_->frame);
    ui.display(back);
    cairo_destroy(back);
    cairo_surface_flush(connection_->frame);
    cairo_t* context = cairo_create(connection_->surface);
    cairo_set_source_surface(context, connection_->frame, 0, 0);
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_paint(context);
    cairo_destroy(context);
    cairo_surface_flush(connection_->surface);
    if (guard.failed(connection_->display)) alive_ = false;
}

}  // namespace kit
