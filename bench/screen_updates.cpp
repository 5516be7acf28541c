// Counts how often a region of the X screen changes: the visible update rate of whatever program
// draws there, seen from outside it, so that two programs are measured the same way.
//
//   screen_updates X Y WIDTH HEIGHT SECONDS [PERIOD_MS [LAST.png]]
//
// The region is read every PERIOD_MS (default 5 ms) with the shared-memory extension where the
// server offers it; each read that differs from the one before counts as one update. Sampling at
// several times the drawing rate keeps two updates from falling between reads. Prints the count,
// the rate and this counter's own CPU, which lands on the machine and not on the program measured.
// LAST.png keeps the last read, to see what was counted.

// Qt first: Xlib defines macros (Bool, Status, CursorShape) that Qt's headers cannot follow.
// clang-format off
#include <QImage>
// clang-format on
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct ScreenRect {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
};

// One way of reading the region into memory; the shared-memory one avoids a copy through the
// socket, which at 200 reads a second would otherwise load the server we are measuring through.
class RegionReader {
public:
    RegionReader(Display* display, const ScreenRect& region) : _display(display), _region(region) {
        const int screen = DefaultScreen(display);
        _root = RootWindow(display, screen);
        if (XShmQueryExtension(display)) {
            _image = XShmCreateImage(display, DefaultVisual(display, screen),
                                     static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                     nullptr, &_shm, region.width, region.height);
            if (_image != nullptr) {
                const auto bytes = static_cast<std::size_t>(_image->bytes_per_line) * region.height;
                _shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
                _shm.shmaddr = _image->data = static_cast<char*>(shmat(_shm.shmid, nullptr, 0));
                _shm.readOnly = False;
                _shared = _shm.shmid >= 0 && XShmAttach(display, &_shm);
                // Marked for removal now, so that a killed counter leaves no segment behind.
                if (_shm.shmid >= 0) shmctl(_shm.shmid, IPC_RMID, nullptr);
            }
        }
    }
    RegionReader(const RegionReader&) = delete;
    RegionReader& operator=(const RegionReader&) = delete;
    ~RegionReader() {
        if (_shared) {
            XShmDetach(_display, &_shm);
            shmdt(_shm.shmaddr);
        }
        if (_image != nullptr) {
            _image->data = nullptr;  // the segment is not XDestroyImage's to free
            XDestroyImage(_image);
        }
    }

    int bytes_per_line() const {
        return _image != nullptr ? _image->bytes_per_line : _bytes_per_line;
    }

    // The region's pixels, or an empty vector when the server refused the read.
    std::vector<char> read() {
        if (_shared) {
            if (!XShmGetImage(_display, _root, _image, _region.x, _region.y, AllPlanes)) return {};
            const auto bytes = static_cast<std::size_t>(_image->bytes_per_line) * _region.height;
            return std::vector<char>(_image->data, _image->data + bytes);
        }
        XImage* image = XGetImage(_display, _root, _region.x, _region.y, _region.width,
                                  _region.height, AllPlanes, ZPixmap);
        if (image == nullptr) return {};
        const auto bytes = static_cast<std::size_t>(image->bytes_per_line) * _region.height;
        std::vector<char> pixels(image->data, image->data + bytes);
        _bytes_per_line = image->bytes_per_line;
        XDestroyImage(image);
        return pixels;
    }

private:
    Display* _display;
    ScreenRect _region;
    Window _root = 0;
    XShmSegmentInfo _shm{};
    XImage* _image = nullptr;
    bool _shared = false;
    int _bytes_per_line = 0;
};

double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: screen_updates X Y WIDTH HEIGHT SECONDS [PERIOD_MS]\n");
        return 2;
    }
    const ScreenRect region{std::atoi(argv[1]), std::atoi(argv[2]),
                            static_cast<unsigned>(std::atoi(argv[3])),
                            static_cast<unsigned>(std::atoi(argv[4]))};
    const double seconds = std::atof(argv[5]);
    const int period_ms = argc > 6 ? std::atoi(argv[6]) : 5;
    const char* last_png = argc > 7 ? argv[7] : nullptr;
    if (region.width == 0 || region.height == 0 || seconds <= 0.0 || period_ms <= 0) {
        std::fprintf(stderr, "screen_updates: the region and the times must be positive\n");
        return 2;
    }
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr),
                                                              &XCloseDisplay);
    if (!display) {
        std::fprintf(stderr, "screen_updates: cannot open the X display\n");
        return 1;
    }
    RegionReader reader(display.get(), region);

    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(period_ms);
    const double cpu_before = own_cpu_seconds();
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<char> previous = reader.read();
    long updates = 0;
    long reads = 1;
    long failed = previous.empty() ? 1 : 0;
    auto due = start + period;
    while (Clock::now() < end) {
        std::this_thread::sleep_until(due);
        due += period;
        std::vector<char> pixels = reader.read();
        ++reads;
        if (pixels.empty()) {
            ++failed;
            continue;
        }
        if (!previous.empty() && pixels != previous) ++updates;
        previous = std::move(pixels);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // A 24-bit screen reads as 32-bit pixels, the layout QImage calls RGB32.
    if (last_png != nullptr && !previous.empty()) {
        const QImage image(reinterpret_cast<const uchar*>(previous.data()),
                           static_cast<int>(region.width), static_cast<int>(region.height),
                           reader.bytes_per_line(), QImage::Format_RGB32);
        image.save(QString::fromLocal8Bit(last_png));
    }
    const double cpu = own_cpu_seconds() - cpu_before;
    std::printf("visible updates     %ld in %.1f s = %.1f per second (region %ux%u at %d,%d)\n",
                updates, wall, static_cast<double>(updates) / wall, region.width, region.height,
                region.x, region.y);
    std::printf("update counter CPU  %.1f%% of one core, %ld reads, %ld refused\n",
                100.0 * cpu / wall, reads, failed);
    return failed > reads / 2 ? 1 : 0;
}
