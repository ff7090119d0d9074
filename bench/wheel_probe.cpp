// Turns the mouse wheel with real X events and records, from outside any page,
// when the pixels of a rectangle of the screen change.
//
//   bench_wheel_probe X Y W H NOTCHES DELAY_MS [BUTTON] [STILL_MS]
//
// The pointer is moved to the middle of the rectangle; once nothing in it has
// changed for STILL_MS (400 by default; 0 starts at once), NOTCHES clicks of
// BUTTON (5, down, by default) are sent DELAY_MS apart, and the changes are
// recorded from the notches on until the rectangle, once it has changed (on a loaded
// machine the first frame may come late), has been still for two seconds. Prints one
// JSON object: the wall-clock milliseconds (the same
// clock as the page's performance.timeOrigin + now()) of every notch and of every
// change, with the damaged area (left, top, right, bottom within the rectangle)
// and how far its content moved: the vertical shift that matches most rows of
// pixels of the frame before (0 when the content stayed and only some part changed).
//
// Damage is tracked on the root window, which reports what is drawn into any
// window on it; only rectangles meeting the given one count, and only when its
// pixels then differ from what they were (a web view presents whole frames, also
// when only its scrollbar fades).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Change {
  double at;
  int left, top, right, bottom;
  int shift;
};

struct Probe {
  Display* dpy;
  int damage_base;
  int x, y, w, h;
  std::vector<Change> changes;
  std::vector<unsigned long> seen;

  XImage* shot = nullptr;
  XShmSegmentInfo segment{};

  // The rectangle's pixels through shared memory, but for its right edge, where an
  // overlay scrollbar shows and fades without the content moving.
  std::vector<unsigned long> sample() {
    if (shot == nullptr) {
      shot = XShmCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), DefaultDepth(dpy, DefaultScreen(dpy)),
                             ZPixmap, nullptr, &segment, w, h);
      segment.shmid = shmget(IPC_PRIVATE, shot->bytes_per_line * shot->height, IPC_CREAT | 0600);
      segment.shmaddr = shot->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
      segment.readOnly = False;
      XShmAttach(dpy, &segment);
      shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both ends detach
    }
    XShmGetImage(dpy, DefaultRootWindow(dpy), shot, x, y, AllPlanes);
    const int used = std::max(1, w - 24) * shot->bits_per_pixel / 8;
    std::vector<unsigned long> sums;
    sums.reserve(h);
    for (int row = 0; row < h; ++row) {
      const auto* line = reinterpret_cast<const unsigned char*>(shot->data + row * shot->bytes_per_line);
      unsigned long sum = 1469598103934665603UL;  // FNV-1a over the row
      for (int i = 0; i < used; ++i) sum = (sum ^ line[i]) * 1099511628211UL;
      sums.push_back(sum);
    }
    return sums;
  }

  // The shift d for which row r of `now` equals row r + d of the frame before for most
  // rows; 0 unless it beats the rows that stayed in place (a hover, a drawn picture).
  int shift(const std::vector<unsigned long>& now) const {
    const int n = static_cast<int>(std::min(now.size(), seen.size()));
    auto matches = [&](int d) {
      int m = 0;
      for (int r = std::max(0, -d); r < n && r + d < n; ++r) m += now[r] == seen[r + d];
      return m;
    };
    int best = 0, most = matches(0);
    for (int d = 1 - n; d < n; ++d) {
      if (d == 0) continue;
      const int m = matches(d);
      if (m > most) best = d, most = m;
    }
    return best;
  }

  // Takes every damage event waiting, or waiting within `ms`; true when the pixels
  // of the rectangle changed.
  bool drain(int ms) {
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    if (XPending(dpy) == 0 && poll(&fd, 1, ms) <= 0) return false;
    Change c{0, w, h, 0, 0, 0};
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != damage_base + XDamageNotify) continue;
      const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
      const int top = std::max<int>(d.area.y, y), bottom = std::min<int>(d.area.y + d.area.height, y + h);
      const int left = std::max<int>(d.area.x, x), right = std::min<int>(d.area.x + d.area.width, x + w);
      if (top >= bottom || left >= right) continue;
      if (c.at == 0) c.at = now_ms();
      c.left = std::min(c.left, left - x);
      c.top = std::min(c.top, top - y);
      c.right = std::max(c.right, right - x);
      c.bottom = std::max(c.bottom, bottom - y);
    }
    if (c.at == 0) return false;
    std::vector<unsigned long> now = sample();
    if (now == seen) return false;
    c.shift = shift(now);
    seen = std::move(now);
    changes.push_back(c);
    return true;
  }

  // Waits until the rectangle has been still for `quiet` ms, at most `limit` ms.
  void settle(int quiet, int limit) {
    const double end = now_ms() + limit;
    double last = now_ms();
    while (now_ms() < end && now_ms() - last < quiet) {
      if (drain(10)) last = now_ms();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s X Y W H NOTCHES DELAY_MS [BUTTON] [STILL_MS]\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  int damage_base = 0, damage_error = 0, xtest_event = 0, xtest_error = 0, major = 0, minor = 0;
  if (!XDamageQueryExtension(dpy, &damage_base, &damage_error) ||
      !XTestQueryExtension(dpy, &xtest_event, &xtest_error, &major, &minor)) {
    std::fprintf(stderr, "the X server lacks DAMAGE or XTEST\n");
    return 1;
  }
  Probe p{dpy, damage_base, std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), {}, {}};
  const int notches = std::atoi(argv[5]);
  const int delay = std::atoi(argv[6]);
  const unsigned button = argc > 7 ? static_cast<unsigned>(std::atoi(argv[7])) : 5;
  const int still = argc > 8 ? std::atoi(argv[8]) : 400;

  Damage damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportRawRectangles);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), p.x + p.w / 2, p.y + p.h / 2, CurrentTime);
  XSync(dpy, False);
  p.seen = p.sample();
  if (still > 0) p.settle(still, 10000);
  p.changes.clear();

  // A line that tells the caller the notches begin, for what it measures meanwhile.
  std::puts("notching");
  std::fflush(stdout);
  std::vector<double> sent;
  for (int i = 0; i < notches; ++i) {
    const double due = now_ms() + delay;
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XSync(dpy, False);
    sent.push_back(now_ms());
    while (now_ms() < due) p.drain(std::max(1, static_cast<int>(due - now_ms())));
  }
  // The quiet time counts from the first change: a busy machine may draw none for a while.
  for (const double due = now_ms() + 30000; p.changes.empty() && now_ms() < due;) p.drain(50);
  p.settle(2000, 15000);
  XDamageDestroy(dpy, damage);
  if (p.shot != nullptr) {
    XShmDetach(dpy, &p.segment);
    shmdt(p.segment.shmaddr);
    p.shot->data = nullptr;  // shared memory, not Xlib's to free
    XDestroyImage(p.shot);
  }
  XCloseDisplay(dpy);

  std::string out = "{\"notches\": [";
  char num[96];
  for (size_t i = 0; i < sent.size(); ++i) {
    std::snprintf(num, sizeof num, "%s%.3f", i ? ", " : "", sent[i]);
    out += num;
  }
  out += "], \"changes\": [";
  for (size_t i = 0; i < p.changes.size(); ++i) {
    const Change& c = p.changes[i];
    std::snprintf(num, sizeof num, "%s[%.3f, %d, %d, %d, %d, %d]", i ? ", " : "", c.at, c.left, c.top, c.right,
                  c.bottom, c.shift);
    out += num;
  }
  out += "]}";
  std::puts(out.c_str());
  return 0;
}
