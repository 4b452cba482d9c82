/*
 * Lists monitors, reads the pointer and copies monitor pixels from an X server through Xlib, with
 * RandR for the monitor layout and MIT-SHM for faster copies. X11Capture opens its own display on
 * first use and keeps it in a Connection, together with the RandR version, whether shared memory
 * is still in use and the last shared-memory image. A mutex serializes the public calls. One error
 * handler, installed once per process, records the errors of the display an ErrorTrap watches on
 * the current thread, so failed requests become returned errors. to_rgba converts the server's
 * pixels, with an SSE2 path for the common layout.
 */
#include "gtk/x11_capture.hpp"

#include "base/hot_path.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include <bit>
#include <cstring>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

// Xlib's macros would shadow the names of the platform layer.
#undef Status
#undef None

namespace tesvar::platform::gtk {

// XInitThreads only takes effect when called before any other Xlib call in the process.
void prepare_x11_threads() { XInitThreads(); }

namespace {

// X errors arrive through one process-wide handler. Ours records the errors of the display
// that a trap on this thread watches and hands every other error to the handler it replaced
// (GTK's, which owns its own display).
int (*previous_handler)(Display*, XErrorEvent*) = nullptr;
// Thread-local, so traps on different threads do not clear each other's state.
thread_local Display* trapped_display = nullptr;
thread_local unsigned char trapped_error = 0;

// Keeps only the first error code until error() reads it; later errors on the watched display are
// dropped.
int record_error(Display* display, XErrorEvent* event) {
    if (display == trapped_display) {
        if (!trapped_error) trapped_error = event->error_code;
        return 0;
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

// call_once keeps a second X11Capture from installing again, which would store record_error as the
// previous handler and make it forward to itself.
void install_error_handler() {
    static std::once_flag installed;
    std::call_once(installed, [] { previous_handler = XSetErrorHandler(record_error); });
}

// Watches `display` for X errors for as long as it lives.
class ErrorTrap {
public:
    // Starts with no error recorded, so one left from an earlier trap is never reported here. The
    // destructor clears the watched display rather than restoring it, so traps on one thread must
    // not overlap.
    explicit ErrorTrap(Display* display) : display_(display) {
        trapped_display = display;
        trapped_error = 0;
    }
    ~ErrorTrap() { trapped_display = nullptr; }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to handle every request so far; the first error's text, if any.
    std::optional<std::string> error() {
        // XSync waits for the server's replies, so errors from earlier asynchronous requests have
        // reached the handler before the check. The error is cleared once read.
        XSync(display_, False);
        if (!trapped_error) return std::nullopt;
        char text[256] = {};
        XGetErrorText(display_, trapped_error, text, sizeof text);
        trapped_error = 0;
        return std::string(text);
    }

private:
    Display* display_;
};

// Where each channel sits in a pixel of 4 bytes, as the server stores it.
struct PixelLayout {
    // When false, the red, green and blue offsets are not used.
    bool bytes = false;  // every channel is one whole byte at these offsets
    int red = 0, green = 0, blue = 0;
};

// The mask must cover exactly 8 bits that start on a byte boundary. For example, 0x00FF0000 has
// shift 16: offset 2 when the byte order is LSBFirst, 3 - 2 = 1 when MSBFirst. Any other mask
// gives -1.
int byte_offset(unsigned long mask, int byte_order) {
    const int shift = std::countr_zero(mask);
    if (std::popcount(mask) != 8 || shift % 8 != 0) return -1;
    return byte_order == LSBFirst ? shift / 8 : 3 - shift / 8;
}

// Only 32-bit pixels can be read byte by byte; any other depth leaves `bytes` false, and to_rgba
// then reads each pixel through XGetPixel.
PixelLayout layout_of(const XImage& image, const Visual& visual) {
    PixelLayout layout;
    if (image.bits_per_pixel != 32) return layout;
    layout.red = byte_offset(visual.red_mask, image.byte_order);
    layout.green = byte_offset(visual.green_mask, image.byte_order);
    layout.blue = byte_offset(visual.blue_mask, image.byte_order);
    layout.bytes = layout.red >= 0 && layout.green >= 0 && layout.blue >= 0;
    return layout;
}

// A channel of `pixel` under `mask`, scaled to 8 bits.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
    const unsigned long top = mask >> std::countr_zero(mask);
    return static_cast<uint8_t>(value * 255 / top);
}

// The server's pixels as RGBA; the padding byte of each pixel becomes alpha 255.
TESVAR_HOT_PATH RgbaImage to_rgba(XImage& image, const Visual& visual) {
    // Output rows are packed at width * 4 bytes. Source rows step by bytes_per_line, which may
    // include padding.
    RgbaImage out = image_allocate(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height));
    const PixelLayout layout = layout_of(image, visual);
    for (int y = 0; y < image.height; ++y) {
        uint8_t* target = &out.rgba[size_t(y) * image.width * 4];
        const auto* source = reinterpret_cast<const uint8_t*>(image.data) + size_t(y) * image.bytes_per_line;
        // The per-pixel path for every layout that is not whole bytes.
        if (!layout.bytes) {
            for (int x = 0; x < image.width; ++x) {
                const unsigned long pixel = XGetPixel(&image, x, y);
                target[x * 4] = channel(pixel, visual.red_mask);
                target[x * 4 + 1] = channel(pixel, visual.green_mask);
                target[x * 4 + 2] = channel(pixel, visual.blue_mask);
                target[x * 4 + 3] = 255;
            }
            continue;
        }
        int x = 0;
#if defined(__x86_64__)
        // Four pixels per step. Each pixel, read as the 32-bit value 0xPPRRGGBB, keeps green in
        // place, moves red down to byte 0 and blue up to byte 2, and ORs in alpha 0xFF. The bytes
        // become R, G, B, 255. The scalar loop after this takes the width % 4 pixels left over.
        if (layout.blue == 0 && layout.green == 1 && layout.red == 2) {
            // The usual little-endian layout B, G, R, pad: swap red and blue, set alpha.
            const __m128i green = _mm_set1_epi32(0x0000FF00), low = _mm_set1_epi32(0x000000FF),
                          opaque = _mm_set1_epi32(static_cast<int>(0xFF000000));
            for (; x + 4 <= image.width; x += 4) {
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x * 4));
                const __m128i swapped = _mm_or_si128(
                    _mm_or_si128(_mm_and_si128(p, green), _mm_and_si128(_mm_srli_epi32(p, 16), low)),
                    _mm_or_si128(_mm_slli_epi32(_mm_and_si128(p, low), 16), opaque));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x * 4), swapped);
            }
        }
#endif
        // Takes every pixel of the other byte layouts, and of all layouts off x86_64, as well as
        // the SIMD loop's leftovers.
        for (; x < image.width; ++x) {
            const uint8_t* pixel = source + x * 4;
            target[x * 4] = pixel[layout.red];
            target[x * 4 + 1] = pixel[layout.green];
            target[x * 4 + 2] = pixel[layout.blue];
            target[x * 4 + 3] = 255;
        }
    }
    return out;
}

}  // namespace

// Made once per X11Capture, on first use, and kept until it is destroyed.
struct X11Capture::Connection {
    Display* display = nullptr;
    int screen = 0;
    ::Window root = 0;
    // Only a major version of 1 sets this.
    int randr_minor = -1;  // RandR 1.x, -1 when absent
    // Starts as the constructor's wish and the server's support; the first failed attach clears it
    // for good.
    bool shm = false;

    // The shared-memory image of the last capture size, kept for the next capture.
    XImage* shm_image = nullptr;
    XShmSegmentInfo segment{};

    // The shared-memory image is dropped first, since detaching it needs the open display.
    ~Connection() {
        drop_shm_image();
        if (display) XCloseDisplay(display);
    }

    // XSync makes sure the server has detached before the segment is unmapped here.
    void drop_shm_image() {
        if (!shm_image) return;
        XShmDetach(display, &segment);
        XSync(display, False);
        XDestroyImage(shm_image);
        shmdt(segment.shmaddr);
        shm_image = nullptr;
        segment = {};
    }

    // A shared-memory image of the size, or none when the server cannot attach one (a
    // remote server, or no segments left); shared memory is then given up for good.
    XImage* shm_image_of(unsigned width, unsigned height) {
        if (shm_image && unsigned(shm_image->width) == width && unsigned(shm_image->height) == height) return shm_image;
        drop_shm_image();
        Visual* visual = DefaultVisual(display, screen);
        XImage* image = XShmCreateImage(display, visual, DefaultDepth(display, screen), ZPixmap, nullptr, &segment,
                                        width, height);
        if (!image) return give_up_shm();
        segment.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            XDestroyImage(image);
            return give_up_shm();
        }
        segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
            image->data = nullptr;
            XDestroyImage(image);
            shmctl(segment.shmid, IPC_RMID, nullptr);
            return give_up_shm();
        }
        ErrorTrap trap(display);
        // The server's refusal arrives as an asynchronous error, so the trap's sync is needed to
        // see it.
        const bool attached = XShmAttach(display, &segment) && !trap.error();
        shmctl(segment.shmid, IPC_RMID, nullptr);  // freed once both sides have detached
        if (!attached) {
            XDestroyImage(image);
            shmdt(segment.shmaddr);
            segment = {};
            return give_up_shm();
        }
        shm_image = image;
        return image;
    }

    // Every failure to set up shared memory ends here, so later captures go straight to XGetImage.
    XImage* give_up_shm() {
        shm = false;
        segment = {};
        return nullptr;
    }
};

// Only installs the error handler; the display opens on the first call that needs it.
X11Capture::X11Capture(std::string display_name, bool shared_memory)
    : display_name_(std::move(display_name)), shared_memory_(shared_memory) {
    install_error_handler();
}

X11Capture::~X11Capture() = default;

// A failed open leaves connection_ empty, so the next call tries again. An empty name lets Xlib
// take the display from its default, which the error text shows.
Result<X11Capture::Connection*> X11Capture::connection() {
    if (connection_) return connection_.get();
    auto opened = std::make_unique<Connection>();
    opened->display = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!opened->display) {
        const char* name = display_name_.empty() ? XDisplayName(nullptr) : display_name_.c_str();
        return fail(fmt::format("cannot open the X display \"{}\"", name ? name : ""));
    }
    opened->screen = DefaultScreen(opened->display);
    opened->root = RootWindow(opened->display, opened->screen);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(opened->display, &event_base, &error_base) &&
        XRRQueryVersion(opened->display, &major, &minor) && major == 1)
        opened->randr_minor = minor;
    opened->shm = shared_memory_ && XShmQueryExtension(opened->display);
    connection_ = std::move(opened);
    return connection_.get();
}

namespace {

// Atom 0 has no name and gives an empty string; the name Xlib returns is freed after it is copied.
std::string atom_name(Display* display, Atom atom) {
    if (!atom) return {};
    char* name = XGetAtomName(display, atom);
    std::string text = name ? name : "";
    if (name) XFree(name);
    return text;
}

// RandR 1.5 monitors: what the desktop itself calls monitors, in its order.
std::vector<ScreenMonitor> randr_monitors(X11Capture::Connection& c) {
    std::vector<ScreenMonitor> list;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(c.display, c.root, True, &count);
    for (int i = 0; i < count; ++i) {
        const auto& m = monitors[i];
        if (m.width <= 0 || m.height <= 0) continue;
        list.push_back({atom_name(c.display, m.name), m.x, m.y, uint32_t(m.width), uint32_t(m.height), bool(m.primary)});
    }
    if (monitors) XRRFreeMonitors(monitors);
    return list;
}

// RandR 1.2 to 1.4: every active CRTC with its first output's name.
std::vector<ScreenMonitor> randr_crtcs(X11Capture::Connection& c) {
    std::vector<ScreenMonitor> list;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(c.display, c.root);
    if (!resources) return list;
    const RROutput primary = XRRGetOutputPrimary(c.display, c.root);
    for (int i = 0; i < resources->ncrtc; ++i) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(c.display, resources, resources->crtcs[i]);
        if (!crtc) continue;
        if (crtc->mode && crtc->noutput > 0 && crtc->width > 0 && crtc->height > 0) {
            ScreenMonitor monitor{{}, crtc->x, crtc->y, crtc->width, crtc->height, false};
            for (int o = 0; o < crtc->noutput; ++o) monitor.primary |= crtc->outputs[o] == primary;
            if (XRROutputInfo* output = XRRGetOutputInfo(c.display, resources, crtc->outputs[0])) {
                monitor.name.assign(output->name, output->nameLen);
                XRRFreeOutputInfo(output);
            }
            list.push_back(std::move(monitor));
        }
        XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(resources);
    return list;
}

}  // namespace

// RandR 1.5 and up lists monitors and 1.2 to 1.4 lists CRTCs. An X error in either discards the
// whole list.
Result<std::vector<ScreenMonitor>> X11Capture::monitors() {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return fail(c.error());
    Connection& connection = **c;
    ErrorTrap trap(connection.display);
    std::vector<ScreenMonitor> list;
    if (connection.randr_minor >= 5) list = randr_monitors(connection);
    else if (connection.randr_minor >= 2) list = randr_crtcs(connection);
    if (auto error = trap.error()) return fail(fmt::format("cannot list the monitors: {}", *error));
    // With RandR 1.2 or later an empty list is returned as it is; only without RandR does the
    // whole screen count as one monitor.
    if (list.empty() && connection.randr_minor < 2) {
        // Without RandR the screen is one monitor.
        list.push_back({"screen", 0, 0, uint32_t(DisplayWidth(connection.display, connection.screen)),
                        uint32_t(DisplayHeight(connection.display, connection.screen)), true});
    }
    return list;
}

// The position is in the default screen's root coordinates. XQueryPointer returns false when the
// pointer is on another screen.
Result<CursorPosition> X11Capture::cursor_position() {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return fail(c.error());
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer((*c)->display, (*c)->root, &root, &child, &root_x, &root_y, &window_x, &window_y, &buttons))
        return fail("the mouse pointer is on another screen");
    return CursorPosition{double(root_x), double(root_y)};
}

// The bounds are checked in 64 bits, so a large unsigned width cannot wrap. For example, a
// 1920x1080 monitor at +1920+0 fits a 3840x1080 screen; at +2000 it fails, since 3920 > 3840.
Result<RgbaImage> X11Capture::capture_monitor(const ScreenMonitor& monitor) {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return fail(c.error());
    Connection& connection = **c;
    if (monitor.width == 0 || monitor.height == 0) return fail("the monitor has no pixels");
    const int64_t screen_width = DisplayWidth(connection.display, connection.screen);
    const int64_t screen_height = DisplayHeight(connection.display, connection.screen);
    if (monitor.x < 0 || monitor.y < 0 || monitor.x + int64_t{monitor.width} > screen_width ||
        monitor.y + int64_t{monitor.height} > screen_height)
        return fail(fmt::format("the monitor {}x{}+{}+{} lies outside the {}x{} screen", monitor.width, monitor.height,
                                monitor.x, monitor.y, screen_width, screen_height));
    const Visual& visual = *DefaultVisual(connection.display, connection.screen);

    // A shared copy reads straight into the reused segment. On failure the image is dropped but
    // shared memory stays on, so the next capture builds a new image and tries again.
    if (connection.shm) {
        if (XImage* image = connection.shm_image_of(monitor.width, monitor.height)) {
            ErrorTrap trap(connection.display);
            const bool copied = XShmGetImage(connection.display, connection.root, image, monitor.x, monitor.y, AllPlanes);
            const auto error = trap.error();
            if (copied && !error) return to_rgba(*image, visual);
            // A failed shared copy is tried once more the ordinary way.
            connection.drop_shm_image();
        }
    }

    // XGetImage returns null on failure. The trapped error's text explains it when there is one,
    // and the image is freed after conversion.
    ErrorTrap trap(connection.display);
    XImage* image = XGetImage(connection.display, connection.root, monitor.x, monitor.y, monitor.width, monitor.height,
                              AllPlanes, ZPixmap);
    const auto error = trap.error();
    if (!image) return fail(fmt::format("the X server refused the copy: {}", error.value_or("no image")));
    RgbaImage pixels = to_rgba(*image, visual);
    XDestroyImage(image);
    return pixels;
}

}  // namespace tesvar::platform::gtk
