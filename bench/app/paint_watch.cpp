// Watches the X display from outside and reports when a top-level window first shows
// a page with a dark side rail (a flat #0b0b0b block) together with near-white text
// and a logo, as the wizard and the benchmark's page have. Used to time start to
// first paint of any program.
//
//   paint_watch [--timeout SECONDS] [--interval-ms N] [--dump FILE.ppm]
//
// Prints "ready" once the screen holds no big mapped window, then polls. On success
// prints "mapped <t> painted <t> window <id> <w>x<h> polls <n>" with CLOCK_MONOTONIC
// seconds and exits 0; on timeout prints "timeout mapped <t|-1>" and exits 1.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr int kMinWidth = 300;
constexpr int kMinHeight = 200;
constexpr long kRailPixels = 20000;   // the rail alone is 260 x ~800 px
constexpr long kBrightPixels = 80;    // logo bar (7 x 20 px) plus the "KELVO" letters

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Windows come and go while programs start: a window gone between listing and
// inspecting it is not an error worth dying for.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

void sleep_ms(int ms) {
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

struct Rect {
  Window id = 0;
  int x = 0, y = 0, w = 0, h = 0;
};

// The largest mapped child of the root window (no window manager runs, so top-level
// windows are the root's direct children).
Rect biggest_window(Display* display, Window root) {
  Rect best;
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return best;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, children[i], &a)) continue;
    if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
    if (a.width < kMinWidth || a.height < kMinHeight) continue;
    if (static_cast<long>(a.width) * a.height > static_cast<long>(best.w) * best.h) {
      best = Rect{children[i], a.x, a.y, a.width, a.height};
    }
  }
  if (children) XFree(children);
  return best;
}

struct Grabber {
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  int w = 0, h = 0;

  void release() {
    if (!image) return;
    XShmDetach(display, &shm);
    XDestroyImage(image);
    shmdt(shm.shmaddr);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    image = nullptr;
  }

  bool ensure(int width, int height) {
    if (image && w == width && h == height) return true;
    release();
    const int screen = XDefaultScreen(display);
    image = XShmCreateImage(display, XDefaultVisual(display, screen),
                            static_cast<unsigned>(XDefaultDepth(display, screen)), ZPixmap, nullptr, &shm,
                            static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return false;
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height),
                       IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(display, &shm);
    XSync(display, False);
    w = width;
    h = height;
    return true;
  }
};

struct Counts {
  long rail = 0;
  long bright = 0;
};

Counts count(const XImage* image) {
  Counts c;
  for (int y = 0; y < image->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<long>(y) * image->bytes_per_line);
    for (int x = 0; x < image->width; ++x) {
      const std::uint32_t p = row[x];
      const unsigned r = (p >> 16) & 0xffU, g = (p >> 8) & 0xffU, b = p & 0xffU;
      if (r >= 9 && r <= 13 && g >= 9 && g <= 13 && b >= 9 && b <= 13) ++c.rail;
      else if (r >= 200 && g >= 200 && b >= 200) ++c.bright;
    }
  }
  return c;
}

void dump_ppm(const XImage* image, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<long>(y) * image->bytes_per_line);
    for (int x = 0; x < image->width; ++x) {
      const unsigned char rgb[3] = {static_cast<unsigned char>(row[x] >> 16), static_cast<unsigned char>(row[x] >> 8),
                                    static_cast<unsigned char>(row[x])};
      std::fwrite(rgb, 1, 3, f);
    }
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  double timeout = 30;
  int interval_ms = 10;
  const char* dump = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--timeout") timeout = std::atof(argv[i + 1]);
    else if (flag == "--interval-ms") interval_ms = std::atoi(argv[i + 1]);
    else if (flag == "--dump") dump = argv[i + 1];
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::puts("error no display");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) {
    std::puts("error no MIT-SHM");
    return 2;
  }
  const Window root = XDefaultRootWindow(display);
  // A root colour no contender paints, so an empty area never reads as the wizard.
  XSetWindowBackground(display, root, 0x406040);
  XClearWindow(display, root);
  XSync(display, False);
  const int screen_w = XDisplayWidth(display, XDefaultScreen(display));
  const int screen_h = XDisplayHeight(display, XDefaultScreen(display));

  const double quiet_until = now() + 5;
  while (biggest_window(display, root).id != 0 && now() < quiet_until) sleep_ms(20);
  std::puts("ready");
  std::fflush(stdout);

  Grabber grabber;
  grabber.display = display;
  const double end = now() + timeout;
  double mapped = -1;
  long polls = 0;
  while (now() < end) {
    const Rect win = biggest_window(display, root);
    if (win.id != 0) {
      const double seen = now();
      if (mapped < 0) mapped = seen;
      // The part of the window on screen, read from the root (what the screen shows).
      const int x0 = win.x < 0 ? 0 : win.x, y0 = win.y < 0 ? 0 : win.y;
      const int x1 = win.x + win.w > screen_w ? screen_w : win.x + win.w;
      const int y1 = win.y + win.h > screen_h ? screen_h : win.y + win.h;
      if (x1 - x0 >= kMinWidth && y1 - y0 >= kMinHeight && grabber.ensure(x1 - x0, y1 - y0) &&
          XShmGetImage(display, root, grabber.image, x0, y0, AllPlanes)) {
        ++polls;
        const Counts c = count(grabber.image);
        if (c.rail >= kRailPixels && c.bright >= kBrightPixels) {
          std::printf("mapped %.6f painted %.6f window 0x%lx %dx%d polls %ld\n", mapped, seen, win.id, win.w, win.h,
                      polls);
          std::fflush(stdout);
          if (dump) dump_ppm(grabber.image, dump);
          grabber.release();
          XCloseDisplay(display);
          return 0;
        }
      }
    }
    sleep_ms(interval_ms);
  }
  std::printf("timeout mapped %.6f\n", mapped);
  grabber.release();
  XCloseDisplay(display);
  return 1;
}
