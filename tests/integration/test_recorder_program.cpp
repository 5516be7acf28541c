#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <memory>
#include <optional>

#include "file_size_limit.h"
#include "recording_reader.h"
#include "sensor_fixture.h"

// The unattended recorder as a user runs it: the real program against simulated sensors on
// real pseudo-terminals.
class RecorderProgramTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void exitStatusTellsWhatWentWrong_data();
    void exitStatusTellsWhatWentWrong();
    void recordsExactPairsForTheDuration();
    void stopSignalLeavesACompleteFile_data();
    void stopSignalLeavesACompleteFile();
    void lostSensorIsOpenedAgainAndRecordingResumes();
    void serviceManagerHearsReadyAndTheWatchdog();

private:
    std::unique_ptr<QTemporaryDir> _dir;
};

namespace {

QString program_path() {
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../vantrel-record"));
}

// A running recorder with its output collected as it comes.
class Run {
public:
    explicit Run(const QStringList& arguments, const QProcessEnvironment& environment =
                                                   QProcessEnvironment::systemEnvironment()) {
        _process.setProcessEnvironment(environment);
        _process.start(program_path(), arguments);
    }
    ~Run() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    bool started() { return _process.waitForStarted(10000); }
    // Waits until stderr holds text; false after timeout_ms.
    bool wait_for_stderr(const QString& text, int timeout_ms) {
        QElapsedTimer timer;
        timer.start();
        while (!_stderr.contains(text)) {
            if (timer.elapsed() > timeout_ms || _process.state() == QProcess::NotRunning) {
                collect();
                return _stderr.contains(text);
            }
            _process.waitForReadyRead(100);
            collect();
        }
        return true;
    }
    // A generous bound only against a hang.
    bool wait_for_exit(int timeout_ms = 60000) {
        const bool done = _process.waitForFinished(timeout_ms);
        collect();
        return done;
    }
    void signal(int number) { ::kill(static_cast<pid_t>(_process.processId()), number); }

    int exit_code() const { return _process.exitCode(); }
    QProcess::ExitStatus exit_status() const { return _process.exitStatus(); }
    const QString& out() const { return _stdout; }
    const QString& err() const { return _stderr; }
    QString output() const { return _stdout + _stderr; }

private:
    void collect() {
        _stdout += QString::fromLocal8Bit(_process.readAllStandardOutput());
        _stderr += QString::fromLocal8Bit(_process.readAllStandardError());
    }

    QProcess _process;
    QString _stdout;
    QString _stderr;
};

// The whole file read back; fails the test when it is not a recording of whole rows.
std::optional<Recording> read_whole(const QString& path) {
    const RecordingLoad load = read_recording(path);
    if (!load.error.isEmpty() || !load.warning.isEmpty()) {
        qWarning("%s: %s%s", qPrintable(path), qPrintable(load.error), qPrintable(load.warning));
        return std::nullopt;
    }
    return load.recording;
}

// Exact pairs of the wired pair: one device timestamp per row, rising, and A − B near the
// simulated gradient: the Sync In sensor reads 2.5 nT more.
void check_exact_pairs(const Recording& recording, double gradient_nt = -2.5) {
    for (std::size_t i = 0; i < recording.size(); ++i) {
        QVERIFY2(std::abs(recording.difference_nt[i] - gradient_nt) < 0.5,
                 qPrintable(
                     QStringLiteral("row %1: A − B = %2").arg(i).arg(recording.difference_nt[i])));
        QVERIFY(std::abs(recording.a_nt[i] - recording.b_nt[i] - recording.difference_nt[i]) <
                1e-6);
        if (i > 0) QVERIFY(recording.timestamp_ms[i] > recording.timestamp_ms[i - 1]);
    }
}

bool ends_with_crlf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 2) return false;
    file.seek(file.size() - 2);
    return file.read(2) == "\r\n";
}

QStringList read_lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QString argument_text(const QStringList& arguments) { return arguments.join(QLatin1Char(' ')); }

}  // namespace

void RecorderProgramTest::init() {
    QVERIFY2(QFileInfo::exists(program_path()), qPrintable(program_path()));
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

enum class Rig {
    none,
    wired_pair,
    slave_never_confirms,
    no_sync_cable,
    file_size_limit,
    free_space_floor,
    earlier_recording
};
Q_DECLARE_METATYPE(Rig)

void RecorderProgramTest::exitStatusTellsWhatWentWrong_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("output");

    // {A} and {B} stand for the ports of the wired pair, {OUT} for a file in a fresh folder.
    QTest::newRow("help") << QStringList{"--help"} << Rig::none << 0
                          << QStringLiteral("5  write failure");
    QTest::newRow("version") << QStringList{"--version"} << Rig::none << 0
                             << QStringLiteral("vantrel-record (Vantrel) 1.0.0");
    QTest::newRow("unknown option") << QStringList{"--simulate", "--no-such-option"} << Rig::none
                                    << 2 << QStringLiteral("no-such-option");
    QTest::newRow("one port only")
        << QStringList{"--port-a", "/dev/null"} << Rig::none << 2 << QStringLiteral("--port-b");
    QTest::newRow("ports and simulation")
        << QStringList{"--simulate", "--port-a", "x", "--port-b", "y"} << Rig::none << 2
        << QStringLiteral("--simulate replaces the ports");
    QTest::newRow("rate the sensors lack") << QStringList{"--simulate", "--rate", "3"} << Rig::none
                                           << 2 << QStringLiteral("Invalid data rate '3'");
    QTest::newRow("split by week") << QStringList{"--simulate", "--split", "week"} << Rig::none << 2
                                   << QStringLiteral("Invalid --split 'week': day or hour.");
    QTest::newRow("retention without split")
        << QStringList{"--simulate", "--keep-days", "3"} << Rig::none << 2
        << QStringLiteral("--keep-days needs --split");
    QTest::newRow("free space floor unreadable")
        << QStringList{"--simulate", "--min-free", "1T"} << Rig::none << 2
        << QStringLiteral("Invalid --min-free '1T'");
    QTest::newRow("spool bound without publishing")
        << QStringList{"--simulate", "--spool-max", "10M"} << Rig::none << 2
        << QStringLiteral("--spool-max needs --publish");
    QTest::newRow("spool bound too small")
        << QStringList{"--simulate", "--publish", "mqtt://127.0.0.1/st", "--spool-max", "10K"}
        << Rig::none << 2 << QStringLiteral("Invalid --spool-max '10K'");
    QTest::newRow("TLS files without mqtts")
        << QStringList{"--simulate", "--publish", "mqtt://127.0.0.1/st", "--cafile", "ca.pem"}
        << Rig::none << 2 << QStringLiteral("need an mqtts:// address");
    QTest::newRow("earlier recording kept")
        << QStringList{"--port-a", "{A}", "--port-b", "{B}", "--out", "{OUT}"}
        << Rig::earlier_recording << 2 << QStringLiteral("run_gradiometer.csv already exists");
    QTest::newRow("no such port") << QStringList{"--port-a", "{A}",
                                                 "--port-b", "/nonexistent/ttyNORV",
                                                 "--out",    "{OUT}"}
                                  << Rig::wired_pair << 3
                                  << QStringLiteral("Sensor B (/nonexistent/ttyNORV)");
    QTest::newRow("slave never confirms")
        << QStringList{"--port-a", "{A}", "--port-b", "{B}", "--out", "{OUT}"}
        << Rig::slave_never_confirms << 4
        << QStringLiteral(
               "Sensor B could not be set to Slave: Mode change failed: requested "
               "Slave, sensor reports Master.");
    QTest::newRow("no sync cable")
        << QStringList{"--port-a", "{A}", "--port-b", "{B}", "--out", "{OUT}"} << Rig::no_sync_cable
        << 4 << QStringLiteral("Sensor B could not be set to Slave: Slave needs an input clock.");
    QTest::newRow("disk full") << QStringList{"--port-a", "{A}",   "--port-b", "{B}",
                                              "--out",    "{OUT}", "--rate",   "1"}
                               << Rig::file_size_limit << 5
                               << QStringLiteral("Writing the recording failed");
    // No disk has this much free: the recording stops at once, cleanly.
    QTest::newRow("free space below the floor")
        << QStringList{"--port-a", "{A}",   "--port-b",   "{B}",
                       "--out",    "{OUT}", "--min-free", "1048576G"}
        << Rig::free_space_floor << 5 << QStringLiteral("(stopped: free space ");
}

void RecorderProgramTest::exitStatusTellsWhatWentWrong() {
    QFETCH(QStringList, arguments);
    QFETCH(Rig, rig);
    QFETCH(int, exit_code);
    QFETCH(QString, output);

    test_support::WiredPair pair;
    if (rig != Rig::none) {
        pair = test_support::start_wired_pair();
        QVERIFY(pair.sync_out && pair.sync_in);
        // The Slave answers every mode command with Master.
        if (rig == Rig::slave_never_confirms) pair.sync_in->set_mode_reply_override(1);
        if (rig == Rig::no_sync_cable) pair.sync_in->cut_sync_cable();
    }
    const QString out = _dir->filePath(QStringLiteral("run.csv"));
    const QString recording = _dir->filePath(QStringLiteral("run_gradiometer.csv"));
    const QByteArray earlier = "an earlier night's recording\r\n";
    if (rig == Rig::earlier_recording) {
        QFile file(recording);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    for (QString& argument : arguments) {
        if (argument == QLatin1String("{A}")) argument = pair.sync_out->device_path();
        if (argument == QLatin1String("{B}")) argument = pair.sync_in->device_path();
        if (argument == QLatin1String("{OUT}")) argument = out;
    }

    constexpr rlim_t LIMIT_BYTES = 16 * 1024;
    std::optional<FileSizeLimit> limit;
    // The child inherits the cap when it starts; the test's own files are written later. It
    // inherits the signal's disposition too: with SIGXFSZ at its default, as under a shell's
    // ulimit -f, only the program's own handling turns the cap into a write failure.
    if (rig == Rig::file_size_limit) {
        limit.emplace(LIMIT_BYTES, FileSizeLimit::Signal::default_action);
    }
    Run run(arguments);
    const bool started = run.started();
    limit.reset();
    QVERIFY(started);
    QVERIFY2(run.wait_for_exit(), qPrintable(argument_text(arguments)));

    QCOMPARE(run.exit_status(), QProcess::NormalExit);
    QVERIFY2(run.output().contains(output), qPrintable(run.output()));
    QCOMPARE(run.exit_code(), exit_code);

    if (rig == Rig::earlier_recording) {
        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    } else if (rig == Rig::file_size_limit || rig == Rig::free_space_floor) {
        // Everything up to the last complete row is in the file.
        QVERIFY(QFileInfo(recording).size() <= static_cast<qint64>(LIMIT_BYTES));
        const std::optional<Recording> rows = read_whole(recording);
        QVERIFY(rows);
        QVERIFY(rig == Rig::free_space_floor || rows->size() > 0);
        QVERIFY(ends_with_crlf(recording));
        // The session log is closed by its stop event, with the failure in it.
        const QStringList log = read_lines(_dir->filePath("run_gradiometer_session.csv"));
        QVERIFY2(!log.isEmpty() && log.last().contains(QStringLiteral(",stop,")),
                 qPrintable(log.join('\n')));
    } else if (exit_code != 0) {
        // Nothing was recorded before the pair was ready.
        QVERIFY(!QFileInfo::exists(recording));
    }
}

void RecorderProgramTest::recordsExactPairsForTheDuration() {
    SimulatedSensorConfig sync_in = test_support::default_sync_in_config();
    sync_in.timestamps_enabled = false;
    test_support::WiredPair pair = test_support::start_wired_pair({}, sync_in);
    QVERIFY(pair.sync_out && pair.sync_in);
    // B is the Master here, both start at 8 ms and A sends no timestamps: the recorder sets
    // B's role and the rate, and turns A's timestamps on.
    const QString out = _dir->filePath(QStringLiteral("night run.csv"));
    const QStringList arguments{"--port-a",       pair.sync_in->device_path(),
                                "--port-b",       pair.sync_out->device_path(),
                                "--master",       "b",
                                "--rate",         "4",
                                "--duration",     "3",
                                "--out",          out,
                                "--metrics-file", _dir->filePath(QStringLiteral("vantrel.prom"))};
    Run run(arguments);
    QVERIFY(run.started());
    QVERIFY(run.wait_for_exit());
    QCOMPARE(run.exit_status(), QProcess::NormalExit);
    QVERIFY2(run.exit_code() == 0, qPrintable(run.output()));

    const QString recording = _dir->filePath(QStringLiteral("night run_gradiometer.csv"));
    QVERIFY2(run.out().contains(QStringLiteral("Recording to %1").arg(recording)),
             qPrintable(run.out()));
    QCOMPARE(pair.sync_out->mode(), 1);
    QCOMPARE(pair.sync_in->mode(), 0);
    QCOMPARE(pair.sync_out->data_rate_ms(), 4);
    QVERIFY(pair.sync_in->timestamps_enabled());

    const std::optional<Recording> rows = read_whole(recording);
    QVERIFY(rows);
    // Three seconds at 4 ms: about 750 pairs; a wide margin for a loaded machine.
    QVERIFY2(rows->size() > 300, qPrintable(QString::number(rows->size())));
    check_exact_pairs(*rows, 2.5);
    if (QTest::currentTestFailed()) return;
    // Sensor A is on the Sync In sensor: the columns follow the ports, not the roles.
    QCOMPARE(rows->serial_a, QStringLiteral("NORV-B-1002"));
    for (std::size_t i = 1; i < rows->size(); ++i) {
        QCOMPARE(rows->timestamp_ms[i] - rows->timestamp_ms[i - 1], std::uint64_t{4});
    }
    QVERIFY(run.err().count(QStringLiteral("pairs/s")) >= 2);
    // The session log beside it, from start to stop.
    const QStringList log = read_lines(_dir->filePath("night run_gradiometer_session.csv"));
    QVERIFY2(log.size() > 3, qPrintable(log.join('\n')));
    QVERIFY2(log.at(1).contains(QStringLiteral(",start,")), qPrintable(log.join('\n')));
    QVERIFY2(log.last().contains(QStringLiteral(",stop,")), qPrintable(log.join('\n')));
    QVERIFY(run.err().contains(QStringLiteral("TIMING OK")));
    // The metrics file's last write, at the stop, counts every pair of the file.
    const QStringList metrics = read_lines(_dir->filePath(QStringLiteral("vantrel.prom")))
                                    .join(QLatin1Char('\n'))
                                    .split(QLatin1Char('\n'));
    QVERIFY2(metrics.contains(QStringLiteral("vantrel_pairs_written_total %1").arg(rows->size())),
             qPrintable(metrics.join('\n')));
}

void RecorderProgramTest::stopSignalLeavesACompleteFile_data() {
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void RecorderProgramTest::stopSignalLeavesACompleteFile() {
    QFETCH(int, signal_number);
    test_support::WiredPair pair = test_support::start_wired_pair();
    QVERIFY(pair.sync_out && pair.sync_in);
    const QString out = _dir->filePath(QStringLiteral("run.csv"));
    // At 1 ms the recorder is mid-buffer whenever the signal comes.
    Run run({"--port-a", pair.sync_out->device_path(), "--port-b", pair.sync_in->device_path(),
             "--rate", "1", "--out", out});
    QVERIFY(run.started());
    QVERIFY2(run.wait_for_stderr(QStringLiteral("pairs/s"), 30000), qPrintable(run.output()));
    run.signal(signal_number);
    QVERIFY(run.wait_for_exit());
    QCOMPARE(run.exit_status(), QProcess::NormalExit);
    QVERIFY2(run.exit_code() == 0, qPrintable(run.output()));

    const QString recording = _dir->filePath(QStringLiteral("run_gradiometer.csv"));
    QVERIFY(ends_with_crlf(recording));
    const std::optional<Recording> rows = read_whole(recording);
    QVERIFY(rows);
    check_exact_pairs(*rows);
    // The summary counts what the file holds.
    QVERIFY2(run.err().contains(QStringLiteral("Saved %1 exact timestamp pairs").arg(rows->size())),
             qPrintable(run.err()));
}

void RecorderProgramTest::lostSensorIsOpenedAgainAndRecordingResumes() {
    test_support::WiredPair pair = test_support::start_wired_pair();
    QVERIFY(pair.sync_out && pair.sync_in);
    // The Slave comes back on a new pseudo-terminal; the recorder keeps the name it was given,
    // as it keeps /dev/ttyUSB1 for a sensor plugged in again.
    const QString port_b = _dir->filePath(QStringLiteral("ttyB"));
    QVERIFY(QFile::link(pair.sync_in->device_path(), port_b));
    const QString out = _dir->filePath(QStringLiteral("run.csv"));
    Run run({"--port-a", pair.sync_out->device_path(), "--port-b", port_b, "--out", out});
    QVERIFY(run.started());
    QVERIFY2(run.wait_for_stderr(QStringLiteral("pairs/s"), 30000), qPrintable(run.output()));

    // The name goes first: a pseudo-terminal of another program may take the old number.
    QVERIFY(QFile::remove(port_b));
    pair.sync_in->unplug();
    QVERIFY2(run.wait_for_stderr(QStringLiteral("Sensor B lost ("), 10000), qPrintable(run.err()));
    // Gone for longer than a retry interval: at least one attempt to open it fails.
    QTest::qWait(4000);
    QVERIFY(pair.sync_in->start());
    QVERIFY(QFile::link(pair.sync_in->device_path(), port_b));
    QVERIFY2(run.wait_for_stderr(QStringLiteral("Timing OK again; recording resumes."), 30000),
             qPrintable(run.err()));
    QVERIFY2(run.wait_for_stderr(QStringLiteral("  1 interruption  "), 10000),
             qPrintable(run.err().right(800)));
    run.signal(SIGTERM);
    QVERIFY(run.wait_for_exit());
    QVERIFY2(run.exit_code() == 0, qPrintable(run.output()));
    QVERIFY2(run.err().contains(QStringLiteral(", 1 sensor loss.")),
             qPrintable(run.err().right(800)));
    QCOMPARE(run.err().count(QStringLiteral("Sensor B lost (")), 1);

    const std::optional<Recording> rows = read_whole(_dir->filePath("run_gradiometer.csv"));
    QVERIFY(rows);
    check_exact_pairs(*rows);
    if (QTest::currentTestFailed()) return;
    // One gap of several seconds, with pairs on both sides of it.
    std::size_t gaps = 0;
    std::size_t after_gap = 0;
    for (std::size_t i = 1; i < rows->size(); ++i) {
        if (rows->timestamp_ms[i] - rows->timestamp_ms[i - 1] > 3000) {
            ++gaps;
            after_gap = rows->size() - i;
        }
    }
    QCOMPARE(gaps, std::size_t{1});
    QVERIFY(after_gap > 0);
    // The session log tells of the loss and the return.
    const QString log = read_lines(_dir->filePath("run_gradiometer_session.csv")).join('\n');
    QVERIFY2(log.contains(QStringLiteral(",connection error,B,")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral(",connected,B")), qPrintable(log));
}

// Run as a service with a watchdog: the test stands in for systemd with a datagram socket in
// NOTIFY_SOCKET and a short WATCHDOG_USEC, and hears READY=1, then WATCHDOG=1 at half that
// interval while the recorder runs, then STOPPING=1.
void RecorderProgramTest::serviceManagerHearsReadyAndTheWatchdog() {
    const QString socket_path = _dir->filePath(QStringLiteral("notify"));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(socket_path);
    QVERIFY(static_cast<std::size_t>(encoded.size()) < sizeof(address.sun_path));
    std::copy(encoded.begin(), encoded.end(), address.sun_path);
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), socket_path);
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
    environment.remove(QStringLiteral("WATCHDOG_PID"));
    Run run({"--simulate", "--duration", "2", "--quiet", "--out",
             _dir->filePath(QStringLiteral("run.csv"))},
            environment);
    QVERIFY(run.started());
    QStringList messages;
    const auto receive = [&] {
        char buffer[4096];
        ssize_t size = 0;
        while ((size = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
            messages << QString::fromUtf8(buffer, static_cast<int>(size));
        }
    };
    QElapsedTimer elapsed;
    elapsed.start();
    while (!run.wait_for_exit(50) && elapsed.elapsed() < 60000) receive();
    receive();
    ::close(fd);
    QVERIFY2(run.exit_code() == 0, qPrintable(run.output()));

    QVERIFY2(!messages.isEmpty() && messages.first() == QLatin1String("READY=1"),
             qPrintable(messages.join(QLatin1Char('|'))));
    QCOMPARE(messages.last(), QStringLiteral("STOPPING=1"));
    // Every 100 ms for the run's two seconds and its set-up: a wide margin for a loaded machine.
    QVERIFY2(messages.count(QStringLiteral("WATCHDOG=1")) >= 5,
             qPrintable(messages.join(QLatin1Char('|'))));
    bool status_seen = false;
    for (const QString& message : messages) {
        status_seen = status_seen || message.startsWith(QLatin1String("STATUS=Recording to "));
    }
    QVERIFY(status_seen);
}

QTEST_GUILESS_MAIN(RecorderProgramTest)
#include "test_recorder_program.moc"
