// Runs one simulated sensor, or two wired by a sync cable, on pseudo-terminals until Ctrl-C.

#include <signal.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <vector>

#include "simulated_sensor.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norv-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated NORV sensors on pseudo-terminals. Open the printed device paths as serial "
        "ports. With --pair, sensor A's Sync Out is wired to sensor B's Sync In."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption pair_option(QStringLiteral("pair"),
                                         QStringLiteral("Run two sensors wired by a sync cable."));
    const QCommandLineOption rate_option(QStringLiteral("rate"),
                                         QStringLiteral("Initial data rate in ms (default 8)."),
                                         QStringLiteral("ms"), QStringLiteral("8"));
    const QCommandLineOption no_timestamps_option(
        QStringLiteral("no-timestamps"), QStringLiteral("Start with the ms timestamp off."));
    const QCommandLineOption counter_option(QStringLiteral("counter"),
                                            QStringLiteral("Add the sample counter field."));
    const QCommandLineOption noise_option(
        QStringLiteral("noise"), QStringLiteral("White sensor noise in nT rms (default 0.01)."),
        QStringLiteral("nt"), QStringLiteral("0.01"));
    const QCommandLineOption seed_option(QStringLiteral("seed"),
                                         QStringLiteral("Random seed (default 1)."),
                                         QStringLiteral("n"), QStringLiteral("1"));
    parser.addOptions({pair_option, rate_option, no_timestamps_option, counter_option, noise_option,
                       seed_option});
    // Handles --help, --version and unknown options itself and exits the process for them.
    parser.process(app);

    bool ok = true;
    SimulatedSensorConfig config;
    // Only text that is not a number is rejected here; the sensor itself rounds the rate up to one
    // it supports.
    config.data_rate_ms = parser.value(rate_option).toInt(&ok);
    // showHelp() ends the process with status 1. The check follows each conversion because the
    // next one overwrites ok.
    if (!ok) parser.showHelp(1);
    config.noise_rms_nt = parser.value(noise_option).toDouble(&ok);
    if (!ok) parser.showHelp(1);
    config.seed = parser.value(seed_option).toULongLong(&ok);
    if (!ok) parser.showHelp(1);
    config.timestamps_enabled = !parser.isSet(no_timestamps_option);
    config.counter_enabled = parser.isSet(counter_option);

    std::vector<std::unique_ptr<SimulatedSensor>> sensors;
    config.serial_number = QStringLiteral("NORV-A-1001");
    // The sensor keeps its own copy of the configuration, so the changes made for B below do not
    // reach A.
    sensors.push_back(std::make_unique<SimulatedSensor>(config));
    if (parser.isSet(pair_option)) {
        // B was powered up earlier than A and sits a little further from the source.
        config.serial_number = QStringLiteral("NORV-B-1002");
        config.start_clock_ms = 73561;
        // B inherits the rate, noise and field options given for A. At 20 ppm its clock gains 1 ms
        // every 50 s.
        config.clock_drift_ppm = 20.0;
        config.gradient_offset_nt = 2.5;
        // A different seed keeps the noise of the two sensors independent; the default gives A
        // seed 1 and B seed 2.
        config.seed += 1;
        sensors.push_back(std::make_unique<SimulatedSensor>(config));
        SimulatedSensor::wire_sync_cable(*sensors[0], *sensors[1]);
    }

    // Block the stop signals before the sensor threads start, so only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // A thread inherits the signal mask of its creator. Were the signals left unblocked, their
    // default action would end the process before the stop() calls below.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const char* names[] = {"A (Sync Out)", "B (Sync In)"};
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        // Returning early destroys the vector, and each sensor's destructor stops its thread, so A
        // is shut down properly when B cannot start.
        if (!sensors[i]->start()) {
            std::fprintf(stderr, "norv-sim: %s\n", qPrintable(sensors[i]->error_string()));
            return 1;
        }
        std::printf("Sensor %s: %s\n", sensors.size() > 1 ? names[i] : "A",
                    qPrintable(sensors[i]->device_path()));
    }
    std::printf("Press Ctrl-C to stop.\n");
    // Output to a pipe is block buffered; without the flush a script waiting for the device paths
    // would see nothing while the program sits in sigwait.
    std::fflush(stdout);

    int received = 0;
    // A signal that arrived during start-up is still pending, so this returns at once for it.
    sigwait(&stop_signals, &received);
    for (auto& sensor : sensors) sensor->stop();
    return 0;
}
