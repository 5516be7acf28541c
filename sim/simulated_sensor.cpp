/*
 * Emulates a serial sensor on the master side of a pseudo-terminal. start() creates the terminal
 * and one thread, whose run() loop passes commands to handle_command(), lets tick() append due
 * samples to pending, and has write_pending() send them. The public methods are called from other
 * threads and share state with that loop under the Impl mutex. Two sensors may share a SyncCable,
 * on which the Sync Out end publishes its clock, rate and trigger count for generate() of a Slave
 * on the other end. Sample instants come from a DeviceClock and not from the loop's wake-ups, so a
 * late tick delays lines without shifting their timestamps.
 */
#include "simulated_sensor.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace {

constexpr std::int64_t NS_PER_MS = 1000000;
constexpr double TWO_PI = 6.283185307179586;
// A stalled thread catches up at most this much device time; older samples are skipped.
constexpr std::int64_t MAX_CATCH_UP_MS = 2000;
constexpr int GARBAGE_BYTES_PER_SAMPLE = 24;
constexpr int MAX_SPLIT_HOLD_BACK_BYTES = 12;

std::int64_t now_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// Rounds toward negative infinity where plain division truncates toward zero: floor_div(-1, 4) is
// -1, not 0. This keeps the sample grid even for counts below zero. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Maps host time onto a device's unwrapped millisecond count.
struct DeviceClock {
    std::int64_t origin_ns = 0;
    std::int64_t origin_ms = 0;
    double ppm = 0.0;

    // Rounds down to the last full millisecond. Without drift the sum stays in exact integers;
    // with 20 ppm, 60 s of host time make 60001.2 ms and the count has advanced by 60001.
    std::int64_t ms_at(std::int64_t host_ns) const {
        const std::int64_t elapsed = host_ns - origin_ns;
        if (ppm == 0.0) return origin_ms + floor_div(elapsed, NS_PER_MS);
        return origin_ms + static_cast<std::int64_t>(
                               std::floor(static_cast<double>(elapsed) * (1.0 + ppm * 1e-6) /
                                          static_cast<double>(NS_PER_MS)));
    }
    // Host time at which the count reaches ms.
    std::int64_t host_ns_of(std::int64_t ms) const {
        // Rounds up so that ms_at() of the result has reached ms. At 20 ppm, 4 ms take
        // 3999920.0016 ns: 3999921 maps back to 4, while 3999920 would map back to 3.
        const std::int64_t elapsed_ms = ms - origin_ms;
        if (ppm == 0.0) return origin_ns + elapsed_ms * NS_PER_MS;
        return origin_ns + static_cast<std::int64_t>(std::ceil(static_cast<double>(elapsed_ms) *
                                                               NS_PER_MS / (1.0 + ppm * 1e-6)));
    }
    // generate() uses this to notice that the Master's clock was replaced. Exact comparison of ppm
    // works because both sides are copies of published values.
    bool operator==(const DeviceClock& o) const {
        return origin_ns == o.origin_ns && origin_ms == o.origin_ms && ppm == o.ppm;
    }
    bool operator!=(const DeviceClock& o) const { return !(*this == o); }
};

// Takes the first table entry not below the request, or the last entry if the request exceeds them
// all. That is the nearest higher rate only while DATA_RATES_MS is in ascending order, and
// generate() divides by the result, so the table must not contain zero.
int valid_rate(int rate_ms) {
    for (int rate : SimulatedSensor::DATA_RATES_MS)
        if (rate >= rate_ms) return rate;
    return SimulatedSensor::DATA_RATES_MS.back();
}

QByteArray mode_report(int mode) {
    switch (mode) {
        case 0:
            return QByteArrayLiteral("#Slave MS Mode: 0\r\n");
        case 2:
            return QByteArrayLiteral("#External PPS MS Mode: 2\r\n");
        case 3:
            return QByteArrayLiteral("#GPS MS Mode: 3\r\n");
        default:
            return QByteArrayLiteral("#Master MS Mode: 1\r\n");
    }
}

// Null means the byte is no filter command, and handle_command() then ignores it. The name is only
// reported; samples do not change.
const char* filter_name(char command) {
    switch (command) {
        case '{':
            return "off";
        case 'u':
            return "60 Hz notch";
        case 'v':
            return "50 Hz notch";
        case 'w':
            return "high-pass 10 Hz";
        case 'x':
            return "high-pass 20 Hz";
        case 'y':
            return "low-pass 10 Hz";
        case 'z':
            return "low-pass 20 Hz";
        default:
            return nullptr;
    }
}

}  // namespace

// The state both ends of one sync cable see. Lock order: a sensor's own mutex, then this one.
struct SyncCable {
    std::mutex mutex;
    // Published by the Sync Out end: it drives the cable while it runs in Master mode.
    bool out_clock_running = false;
    DeviceClock out_clock;
    int out_rate_ms = 8;
    // A running count, not a flag: the Slave compares it with the value it last saw, so nobody has
    // to reset it. Several triggers between two ticks act as one.
    std::uint64_t trigger_count = 0;
    // Published by the Sync In end: it takes a trigger while it runs in Slave mode.
    bool in_slave_ready = false;
};

struct SimulatedSensor::Impl {
    // The 'e' command leads to rebooting, and tick() then goes on to running through boot(), or to
    // hung if reboot_hangs is set. Nothing leads out of hung, not even stop() and start().
    enum class Power { running, rebooting, hung };
    // Where the sample instants come from: the own clock, the wired Master's, or nowhere
    // (Slave mode without an input clock).
    enum class Timing { unset, own, master, none };

    explicit Impl(const SimulatedSensorConfig& c) : config(c), rng(c.seed) {
        // A mode outside 0 to 3 falls back to Master.
        mode = (c.mode >= 0 && c.mode <= 3) ? c.mode : 1;
        rate_ms = valid_rate(c.data_rate_ms);
        timestamps = c.timestamps_enabled;
        counter = c.counter_enabled;
        write_interval_ns = std::clamp(c.write_interval_ms, 1, 100) * NS_PER_MS;
    }

    void run();
    void read_commands(std::int64_t now);
    void handle_command(char command, std::int64_t now);
    void tick(std::int64_t now);
    void generate(std::int64_t now);
    void emit_sample(std::int64_t device_ms, const DeviceClock& source);
    double field_nt(std::int64_t host_ns);
    void boot(std::int64_t now);
    void publish_cable();
    void unpublish_cable();
    void write_pending();
    void flush_reader_side();
    QByteArray settings_lines() const;
    // A Slave locked to a Master samples at the Master's rate; its own rate_ms is kept for when it
    // runs on its own clock again.
    int reported_rate_ms() const { return timing == Timing::master ? master_rate_ms : rate_ms; }

    const SimulatedSensorConfig config;

    mutable std::mutex mutex;  // guards everything up to the thread-only part
    int mode = 1;
    int rate_ms = 8;
    bool timestamps = true;
    bool counter = false;
    SimulatedFault fault = SimulatedFault::none;
    std::optional<int> mode_override;
    bool reboot_hangs = false;
    Power power = Power::running;
    std::int64_t boot_at_ns = 0;
    std::int64_t settle_until_ns = 0;
    bool synced = false;
    Timing timing = Timing::unset;
    int master_rate_ms = 8;
    std::uint64_t samples = 0;
    int reboots = 0;
    QByteArray received;
    QByteArray injected;
    std::shared_ptr<SyncCable> cable;
    bool cable_out_end = false;
    bool trigger_lost = false;
    bool running = false;
    bool powered = false;
    QString path;
    QString error;

    std::mutex lifecycle_mutex;  // serialises start() and stop()
    // Changed only while no sensor thread exists, so the thread may use it without the mutex. -1
    // means closed.
    int master_fd = -1;
    QByteArray slave_name;  // written before the thread starts
    std::thread thread;
    std::atomic<bool> stop_requested{false};

    // Thread-only from here.
    std::mt19937_64 rng;
    std::normal_distribution<double> noise{0.0, 1.0};
    std::int64_t write_interval_ns = 4 * NS_PER_MS;
    DeviceClock own_clock;
    DeviceClock master_clock;
    std::int64_t ts_offset_ms = 0;  // printed timestamp minus source clock
    // In milliseconds of the current source clock, so it has to be set anew whenever that clock
    // changes.
    std::int64_t last_sample_ms = 0;
    std::uint64_t seen_trigger_count = 0;
    std::optional<std::int64_t> no_clock_report_at_ns;
    std::int64_t next_overlong_ns = 0;
    std::uint64_t sample_counter = 0;
    QByteArray pending;
    // The tail of pending that the last write held back: already on its way, so silence
    // must not cut it (it may be the rest of injected bytes).
    int held_back_bytes = 0;
};

SimulatedSensor::SimulatedSensor(const SimulatedSensorConfig& config)
    : _impl(std::make_unique<Impl>(config)) {}

SimulatedSensor::~SimulatedSensor() {
    stop();
    std::lock_guard<std::mutex> lock(_impl->mutex);
    // The other sensor may keep the cable alive after this one is gone, so this end must not leave
    // a clock or a ready Slave behind on it.
    _impl->unpublish_cable();
}

bool SimulatedSensor::start() {
    Impl& d = *_impl;
    // Taken before the state mutex, as in stop(), which holds only this one while it waits for the
    // thread.
    std::lock_guard<std::mutex> lifecycle(d.lifecycle_mutex);
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.running) return true;

    // Close-on-exec: a program started meanwhile must not hold the port open after unplug().
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128] = {};
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
        // The message is built before close(), which may overwrite errno.
        d.error = QStringLiteral("Cannot create a pseudo-terminal: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0) ::close(fd);
        return false;
    }
    // Raw mode stays with the terminal; without it the line discipline would echo our own data
    // lines back to us as commands. Closing our slave handle again leaves the master in
    // hang-up until a reader opens the port, which is how we tell that nobody listens.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios attributes{};
    if (slave < 0 || tcgetattr(slave, &attributes) != 0) {
        d.error =
            QStringLiteral("Cannot open %1: %2")
                .arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(std::strerror(errno)));
        if (slave >= 0) ::close(slave);
        ::close(fd);
        return false;
    }
    cfmakeraw(&attributes);
    tcsetattr(slave, TCSANOW, &attributes);
    ::close(slave);

    const std::int64_t now = now_ns();
    d.master_fd = fd;
    d.slave_name = QByteArray(name);
    d.path = QString::fromLocal8Bit(name);
    d.error.clear();
    // Only the first start sets the clock. After stop() or unplug() and a new start() the device
    // time has run on, as if just the port had been closed.
    if (!d.powered) {
        // The sensor has been powered and settled long before its port is first opened.
        d.powered = true;
        d.own_clock = DeviceClock{now, d.config.start_clock_ms, d.config.clock_drift_ppm};
    }
    // Must be cleared before the thread exists, or run() could return at once after an earlier
    // stop().
    d.stop_requested = false;
    d.running = true;
    d.publish_cable();
    d.thread = std::thread([&d] { d.run(); });
    return true;
}

void SimulatedSensor::stop() {
    Impl& d = *_impl;
    std::lock_guard<std::mutex> lifecycle(d.lifecycle_mutex);
    d.stop_requested = true;
    // Joins without the state mutex: the thread takes that mutex in tick(), so holding it here
    // would deadlock.
    if (d.thread.joinable()) d.thread.join();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Closed only after the join, so the thread cannot poll a closed or reused descriptor. A
    // second stop() finds -1 and does nothing here.
    if (d.master_fd >= 0) {
        ::close(d.master_fd);
        d.master_fd = -1;
    }
    d.running = false;
    // With running false this withdraws the clock or the ready flag, so a wired partner notices
    // the stop.
    d.publish_cable();
}

void SimulatedSensor::unplug() { stop(); }

bool SimulatedSensor::is_running() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->running;
}

QString SimulatedSensor::device_path() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->path;
}

QString SimulatedSensor::error_string() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->error;
}

// Replaces the cable that either sensor had before. The sensors are locked one after the other,
// never together, so no lock order between them is needed. Wiring a sensor to itself is ignored,
// because an Impl can be only one end of a cable.
void SimulatedSensor::wire_sync_cable(SimulatedSensor& sync_out, SimulatedSensor& sync_in) {
    if (&sync_out == &sync_in) return;
    auto cable = std::make_shared<SyncCable>();
    for (SimulatedSensor* sensor : {&sync_out, &sync_in}) {
        Impl& d = *sensor->_impl;
        std::lock_guard<std::mutex> lock(d.mutex);
        d.unpublish_cable();
        d.cable = cable;
        d.cable_out_end = sensor == &sync_out;
        d.publish_cable();
    }
}

void SimulatedSensor::cut_sync_cable() {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    // Must come before the reset, which gives up this sensor's access to state the other end still
    // reads.
    _impl->unpublish_cable();
    _impl->cable.reset();
}

void SimulatedSensor::set_fault(SimulatedFault fault) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->fault = fault;
}

// The override changes the mode the sensor really enters on ' ' and '!', not just the reply: with
// 2 set, '!' gives External PPS instead of Slave. A value outside 0 to 3 removes the override.
void SimulatedSensor::set_mode_reply_override(std::optional<int> mode) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->mode_override = (mode && *mode >= 0 && *mode <= 3) ? mode : std::nullopt;
}

void SimulatedSensor::set_reboot_hangs(bool hangs) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->reboot_hangs = hangs;
}

void SimulatedSensor::set_trigger_lost(bool lost) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->trigger_lost = lost;
}

void SimulatedSensor::inject_bytes(const QByteArray& bytes) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    // A deep copy: nothing of the caller's array is shared with the sensor thread.
    _impl->injected.append(bytes.constData(), bytes.size());
}

QByteArray SimulatedSensor::received_bytes() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->received;
}

void SimulatedSensor::clear_received_bytes() {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->received.clear();
}

int SimulatedSensor::mode() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->mode;
}

int SimulatedSensor::data_rate_ms() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->reported_rate_ms();
}

bool SimulatedSensor::timestamps_enabled() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->timestamps;
}

bool SimulatedSensor::counter_enabled() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->counter;
}

// True for a hung sensor as well.
bool SimulatedSensor::is_rebooting() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->power != Impl::Power::running;
}

bool SimulatedSensor::has_input_clock() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->timing == Impl::Timing::master;
}

bool SimulatedSensor::is_synced() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->timing == Impl::Timing::master && _impl->synced;
}

std::uint64_t SimulatedSensor::samples_sent() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->samples;
}

int SimulatedSensor::reboot_count() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->reboots;
}

void SimulatedSensor::Impl::run() {
    std::int64_t next_tick = now_ns();
    bool reader_present = false;
    while (!stop_requested) {
        std::int64_t now = now_ns();
        // Rounded up to whole milliseconds: with 0.3 ms left, rounding down would give a timeout
        // of 0 and the loop would spin until the tick.
        const int timeout_ms = static_cast<int>(
            std::max<std::int64_t>(0, (next_tick - now + NS_PER_MS - 1) / NS_PER_MS));
        pollfd request{master_fd, POLLIN, 0};
        const int ready = ::poll(&request, 1, timeout_ms);
        const bool hung_up = ready > 0 && (request.revents & (POLLHUP | POLLERR | POLLNVAL));
        if (ready > 0 && (request.revents & POLLIN)) read_commands(now_ns());
        if (hung_up) {
            // Nobody has the port open: what a reader left unread must not greet the next one.
            if (reader_present) flush_reader_side();
            reader_present = false;
            // With the port closed poll() reports the hang-up at once instead of waiting, so this
            // sleep is what keeps the loop from using a full core.
            std::this_thread::sleep_for(
                std::chrono::nanoseconds(std::max<std::int64_t>(NS_PER_MS, next_tick - now_ns())));
        } else {
            reader_present = true;
        }
        now = now_ns();
        // A command can end the poll early; the loop then waits again for the rest of the
        // interval.
        if (now < next_tick) continue;
        tick(now);
        if (reader_present) {
            write_pending();
        } else {
            // Output without a reader is lost, as on a real serial line, while device time and the
            // sample counter go on.
            pending.clear();
            held_back_bytes = 0;
        }
        // Steps from the planned time, not from now, so small delays do not add up. With a 4 ms
        // interval and a tick planned at 100, running at 101 plans 104, but running at 110 plans
        // 114 instead of a burst of late ticks.
        next_tick += write_interval_ns;
        if (next_tick < now) next_tick = now + write_interval_ns;
    }
}

// Unread output waits in the input queue of the slave side, so that side is opened briefly to
// discard it.
void SimulatedSensor::Impl::flush_reader_side() {
    const int slave = ::open(slave_name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) return;
    tcflush(slave, TCIFLUSH);
    ::close(slave);
}

void SimulatedSensor::Impl::read_commands(std::int64_t now) {
    char buffer[256];
    for (;;) {
        // The descriptor is non-blocking, so the loop drains the port until read() has nothing
        // more. Each byte is a command of its own, so it does not matter how a sequence is split
        // over reads.
        const ssize_t count = ::read(master_fd, buffer, sizeof buffer);
        if (count <= 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        received.append(buffer, static_cast<int>(count));
        for (ssize_t i = 0; i < count; ++i) handle_command(buffer[i], now);
    }
}

// Called with the mutex held.
void SimulatedSensor::Impl::handle_command(char command, std::int64_t now) {
    // Commands are lost while the sensor reboots or hangs, including those behind an 'e' in the
    // same read, though received still records them.
    if (power != Power::running) return;
    switch (command) {
        case ' ':
        case '!':
            mode = mode_override.value_or(command == ' ' ? 1 : 0);
            pending += mode_report(mode);
            break;
        case '"':
            pending += mode_report(mode);
            break;
        case 's':
            pending += settings_lines();
            break;
        case '}': {
            const auto& rates = SimulatedSensor::DATA_RATES_MS;
            const auto it = std::find(rates.begin(), rates.end(), rate_ms);
            // Steps to the next table entry and wraps from the last to the first. On a locked
            // Slave this changes its own rate, while the reply still gives the Master's.
            rate_ms = (it == rates.end() || it + 1 == rates.end()) ? rates.front() : *(it + 1);
            pending += "#Data rate: " + QByteArray::number(reported_rate_ms()) + "\r\n";
            break;
        }
        case 'm':
            timestamps = !timestamps;
            pending += timestamps ? "#MS timestamp: on\r\n" : "#MS timestamp: off\r\n";
            break;
        case 'e':
            pending += "#Rebooting...\r\n";
            power = Power::rebooting;
            // Only the time is set here; tick() performs the boot once it has passed.
            boot_at_ns = now + static_cast<std::int64_t>(config.reboot_pause_ms) * NS_PER_MS;
            ++reboots;
            break;
        case 'T': {
            // Outside Master mode the trigger is ignored without any reply.
            if (mode != 1) break;
            bool triggered = false;
            if (cable && cable_out_end && !trigger_lost) {
                std::lock_guard<std::mutex> cable_lock(cable->mutex);
                if (cable->in_slave_ready) {
                    // Counted only when a Slave is ready. The Slave sees the new count at its next
                    // generate() and sends its own completion line then.
                    ++cable->trigger_count;
                    triggered = true;
                }
            }
            pending += triggered ? "#Sensors Sync Complete\r\n"
                                 : "#Sync trigger sent; no Slave answered on Sync Out\r\n";
            break;
        }
        default:
            if (const char* name = filter_name(command))
                pending += QByteArray("#Filter: ") + name + "\r\n";
            break;
    }
    // The mode, rate or power may have changed; publishing now lets the partner see it without
    // waiting for this sensor's next tick.
    publish_cable();
}

QByteArray SimulatedSensor::Impl::settings_lines() const {
    QByteArray lines;
    lines += "#NORV scalar magnetometer\r\n";
    lines += "#Serial Number: " + config.serial_number.toLatin1() + "\r\n";
    lines += "#Firmware: 3.2.0\r\n";
    lines += "#Data rate: " + QByteArray::number(reported_rate_ms()) + "\r\n";
    lines += timestamps ? "#MS timestamp: on\r\n" : "#MS timestamp: off\r\n";
    lines += counter ? "#Counter: on\r\n" : "#Counter: off\r\n";
    return lines;
}

void SimulatedSensor::Impl::tick(std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex);
    if (power == Power::rebooting && now >= boot_at_ns) {
        if (reboot_hangs) {
            power = Power::hung;
        } else {
            boot(now);
        }
    }
    // Runs after a possible boot(), so the cable carries the new clock, and before generate().
    publish_cable();
    generate(now);
    // Cuts all that was added since the last write, so command replies vanish along with samples;
    // no_data, in contrast, drops samples only.
    if (fault == SimulatedFault::silence) pending.truncate(held_back_bytes);
    // Added after the cut, so injected bytes go out even during silence.
    pending += injected;
    injected.clear();
}

// Power-up: Master mode and a fresh clock; rate, timestamp and counter settings are kept.
void SimulatedSensor::Impl::boot(std::int64_t now) {
    power = Power::running;
    mode = 1;
    synced = false;
    // Forces generate() through its change branch, which restarts last_sample_ms on the new clock.
    // Otherwise the larger value from the old clock would hold back samples until the new clock
    // had passed it.
    timing = Timing::unset;
    own_clock = DeviceClock{now, config.start_clock_ms, config.clock_drift_ppm};
    settle_until_ns = now + static_cast<std::int64_t>(config.settle_ms) * NS_PER_MS;
    sample_counter = 0;
    no_clock_report_at_ns.reset();
    pending += settings_lines();
}

// Called with the mutex held.
void SimulatedSensor::Impl::publish_cable() {
    if (!cable) return;
    const bool live = running && power == Power::running;
    std::lock_guard<std::mutex> lock(cable->mutex);
    if (cable_out_end) {
        cable->out_clock_running = live && mode == 1;
        cable->out_clock = own_clock;
        cable->out_rate_ms = rate_ms;
    } else {
        cable->in_slave_ready = live && mode == 0;
    }
}

void SimulatedSensor::Impl::unpublish_cable() {
    if (!cable) return;
    std::lock_guard<std::mutex> lock(cable->mutex);
    if (cable_out_end) {
        cable->out_clock_running = false;
    } else {
        cable->in_slave_ready = false;
    }
}

// Called with the mutex held.
void SimulatedSensor::Impl::generate(std::int64_t now) {
    if (power != Power::running) return;

    DeviceClock source = own_clock;
    int rate = rate_ms;
    std::uint64_t triggers = 0;
    Timing wanted = Timing::own;
    if (mode == 0) {
        wanted = Timing::none;
        // A clock arrives only at the Sync In end, so a Slave on the Sync Out end stays without
        // one.
        if (cable && !cable_out_end) {
            std::lock_guard<std::mutex> lock(cable->mutex);
            if (cable->out_clock_running) {
                wanted = Timing::master;
                source = cable->out_clock;
                rate = cable->out_rate_ms;
                triggers = cable->trigger_count;
            }
        }
    }

    if (wanted != timing) {
        // The own clock runs on through every change, so timestamps stay continuous.
        if (timing == Timing::master)
            own_clock =
                DeviceClock{now, master_clock.ms_at(now) + ts_offset_ms, config.clock_drift_ppm};
        // Correct for the own clock, which has just taken over the offset if a Master was followed
        // before.
        ts_offset_ms = 0;
        synced = false;
        no_clock_report_at_ns.reset();
        if (wanted == Timing::master) {
            master_clock = source;
            // Makes printed time run on from the own clock: with the own count at 73561 and the
            // Master's at 1000 the offset is 72561, and Master time 1004 prints as 73565.
            ts_offset_ms = own_clock.ms_at(now) - source.ms_at(now);
            // Triggers sent before this sensor locked on must not count as new ones.
            seen_trigger_count = triggers;
        } else if (wanted == Timing::none) {
            no_clock_report_at_ns = now + SimulatedSensor::NO_CLOCK_REPORT_DELAY_MS * NS_PER_MS;
        }
        last_sample_ms = source.ms_at(now);
        timing = wanted;
    } else if (timing == Timing::master && source != master_clock) {
        // The Master rebooted or changed its clock between two looks: lock on again.
        ts_offset_ms += master_clock.ms_at(now) - source.ms_at(now);
        // Replaced only after the offset, which needs the old clock. If that stood at 5000, the
        // new one at 0 and the offset at 100, the offset becomes 5100 and printed time does not
        // jump.
        master_clock = source;
        last_sample_ms = source.ms_at(now);
        synced = false;
    }
    if (timing == Timing::master) master_rate_ms = rate;

    if (timing == Timing::none) {
        if (no_clock_report_at_ns && now >= *no_clock_report_at_ns) {
            // Clearing the time makes the report appear once per loss of the clock.
            no_clock_report_at_ns.reset();
            pending += "ISR.Er1\r\n#Slave needs input clock\r\n";
        }
        return;
    }
    if (timing == Timing::master && triggers != seen_trigger_count) {
        seen_trigger_count = triggers;
        // From here on the Slave prints the Master's own count, so both print the same timestamp
        // for the same instant.
        ts_offset_ms = 0;
        synced = true;
        pending += "#Sensors Sync Complete\r\n";
    }

    if (fault == SimulatedFault::overlong_lines) {
        if (now >= next_overlong_ns) {
            next_overlong_ns = now + SimulatedSensor::OVERLONG_INTERVAL_MS * NS_PER_MS;
            QByteArray line(SimulatedSensor::OVERLONG_LINE_BYTES, 'x');
            pending += line + "\r\n";
        }
        // Moves the sample position along, so that clearing the fault does not release a backlog.
        last_sample_ms = source.ms_at(now);
        return;
    }

    const std::int64_t current_ms = source.ms_at(now);
    last_sample_ms = std::max(last_sample_ms, current_ms - MAX_CATCH_UP_MS);
    // Starts at the first multiple of the rate after the last sample: with last 9, rate 4 and
    // current 21 it emits 12, 16 and 20. Master and locked Slave use the same clock and rate, so
    // both sample at the same instants.
    for (std::int64_t ms = (floor_div(last_sample_ms, rate) + 1) * rate; ms <= current_ms;
         ms += rate) {
        emit_sample(ms, source);
        last_sample_ms = ms;
    }
}

double SimulatedSensor::Impl::field_nt(std::int64_t host_ns) {
    // The ambient part depends on the instant alone, so two sensors sampling at the same
    // instant get bit-identical values and only gradient and noise remain in their difference.
    const double t = static_cast<double>(host_ns) * 1e-9;
    // The weights add up to 1, so the drift stays within plus or minus drift_amplitude_nt.
    const double drift = config.drift_amplitude_nt * (0.7 * std::sin(TWO_PI * t / 600.0 + 0.3) +
                                                      0.3 * std::sin(TWO_PI * t / 47.0 + 1.1));
    const double hum = config.hum_amplitude_nt *
                       (std::sin(TWO_PI * config.hum_frequency_hz * t) +
                        0.15 * std::sin(TWO_PI * 3.0 * config.hum_frequency_hz * t + 0.5));
    return config.ambient_nt + drift + hum + config.gradient_offset_nt +
           config.noise_rms_nt * noise(rng);
}

void SimulatedSensor::Impl::emit_sample(std::int64_t device_ms, const DeviceClock& source) {
    // Uses the instant of the sample, not of the tick, so samples caught up in one burst still
    // follow the waveform correctly.
    const std::int64_t host_ns = source.host_ns_of(device_ms);
    const double value = field_nt(host_ns);
    // Counts samples that a fault suppresses below too, so the counter field shows a gap
    // afterwards; samples counts only regular lines.
    ++sample_counter;
    switch (fault) {
        case SimulatedFault::garbage:
            // Setting the top bit gives values from 0x80 to 0xFF, so garbage never contains a line
            // end or any other ASCII character.
            for (int i = 0; i < GARBAGE_BYTES_PER_SAMPLE; ++i)
                pending += static_cast<char>(0x80 | (rng() & 0x7F));
            return;
        case SimulatedFault::unframed_lines:
            pending += "F " + QByteArray::number(value, 'f', 3) + " nT\r\n";
            return;
        case SimulatedFault::silence:
        case SimulatedFault::no_data:
            return;
        default:
            break;
    }
    char line[96];
    int length =
        std::snprintf(line, sizeof line, "!%.3f%c", value, host_ns < settle_until_ns ? '*' : '_');
    // The cast wraps printed time as a 32-bit counter does: 4294967295 is followed by 0.
    if (timestamps)
        length += std::snprintf(line + length, sizeof line - length, ">%u",
                                static_cast<std::uint32_t>(device_ms + ts_offset_ms));
    if (counter)
        length += std::snprintf(line + length, sizeof line - length, "@%llu",
                                static_cast<unsigned long long>(sample_counter));
    pending.append(line, length);
    pending += fault == SimulatedFault::no_line_feeds ? "\r" : "\r\n";
    ++samples;
}

// Writes what the port takes without blocking; now and then a few bytes wait for the next
// burst, so lines get split across reads as they do behind a USB adapter.
void SimulatedSensor::Impl::write_pending() {
    if (!pending.isEmpty()) {
        int count = pending.size();
        // About one write in four holds back 1 to 12 bytes but sends at least one: of 5 bytes it
        // keeps 1 to 4. The test for more than one byte also avoids a remainder by zero.
        if (count > 1 && rng() % 4 == 0)
            count -= 1 + static_cast<int>(rng() % std::min(MAX_SPLIT_HOLD_BACK_BYTES, count - 1));
        // A short write or a full port leaves the rest in pending for the next tick.
        const ssize_t written = ::write(master_fd, pending.constData(), count);
        if (written > 0) pending.remove(0, static_cast<int>(written));
    }
    const int excess = pending.size() - SimulatedSensor::MAX_BACKLOG_BYTES;
    if (excess > 0) {
        // Nobody reads fast enough: drop the oldest whole lines, but keep the first one, whose
        // start may already be in the port.
        const int first_end = pending.indexOf('\n') + 1;
        // Starting the search at first_end + excess - 1 ensures that enough is removed: with
        // first_end 30 and excess 50 it starts at 79, so cut_end is at least 80 and at least 50
        // bytes go.
        const int cut_end = first_end > 0 ? pending.indexOf('\n', first_end + excess - 1) + 1 : 0;
        if (cut_end > 0) {
            pending.remove(first_end, cut_end - first_end);
        } else {
            // Without a suitable line end, as under no_line_feeds, the oldest bytes go wherever
            // the cut falls.
            pending.remove(0, excess);
        }
    }
    held_back_bytes = pending.size();
}
