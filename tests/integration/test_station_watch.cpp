/*
 * Checks what a station window shows while a recorder publishes through an MQTT broker, and the
 * parsing that comes before it. The live test starts a broker on a free local port, then a
 * listener on the station's resend topic, then a simulated recorder process and at last the
 * window, and follows the window's labels until the recorder ends. A second broker turns anonymous
 * clients away, to see how a refusal is reported. The layout test calls the window's show methods
 * directly with made-up data. The two table tests open no window and hand text straight to
 * parse_station_row and watch_request.
 */
#include <qcustomplot.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "asd_panel.h"
#include "broker_fixture.h"
#include "main_window.h"
#include "main_window_fixture.h"
#include "mqtt_client.h"
#include "sensor_panel.h"
#include "station_feed.h"
#include "station_window.h"
#include "theme.h"
#include "time_series_panel.h"
#include "watch_station_dialog.h"
#include "wrapping_label.h"

// WATCH STATION: a read-only window on a station that publishes through a real broker.
class StationWatchTest : public QObject {
    Q_OBJECT
private slots:
    void watchShowsARunningStationAndSendsItNothing();
    void aBrokerThatRefusesUsIsAFinalAnswer();
    void plotsFillTheWatchWindowAtEverySize();
    // QtTest pairs a slot with the one of the same name ending in _data: that one fills a table,
    // and the test then runs once for each row of it.
    void rowsAreReadAsTheStationWroteThem_data();
    void rowsAreReadAsTheStationWroteThem();
    void requestsAreCheckedBeforeAnythingIsTried_data();
    void requestsAreCheckedBeforeAnythingIsTried();
};

namespace {

// Given to the recorder as its run length, and also the base of the wait for its exit: (12 + 40) *
// 1000 allows 52,000 ms.
constexpr int STATION_SECONDS = 12;

}  // namespace

void StationWatchTest::watchShowsARunningStationAndSendsItNothing() {
    // A machine without the broker fails the test instead of skipping it, so a run cannot pass
    // with the live part left out.
    if (TestBroker::binary().isEmpty()) {
        QFAIL("mosquitto is not installed: run scripts/install-deps.sh");
    }
    // Declared before the broker and the station process, so it is destroyed after both and the
    // directory stays in place while they may still use it.
    QTemporaryDir folder;
    const int port = free_port();
    TestBroker broker(folder.path(), port);
    QVERIFY(broker.start());
    const QString base = QStringLiteral("mqtt://127.0.0.1:%1").arg(port);

    // Anything published towards the station (a resend request, a command) would land here.
    MqttClient::Settings listener_settings;
    listener_settings.host = QStringLiteral("127.0.0.1");
    listener_settings.port = port;
    listener_settings.client_id = QStringLiteral("test-listener");
    MqttClient listener(listener_settings);
    QStringList towards_station;
    // Connected before start(), so no message can come in ahead of the handler. The topics are
    // kept for the failure text; the payload does not matter, since one entry is already a
    // failure.
    QObject::connect(
        &listener, &MqttClient::message, &listener,
        [&towards_station](const QString& topic, const QByteArray&) { towards_station << topic; });
    listener.subscribe(QStringLiteral("vantrel/base/resend"));
    listener.start();
    // The final check is for an empty list, which a listener that never got through would also
    // give. Its connection is therefore proved before the station starts.
    QTRY_VERIFY_WITH_TIMEOUT(listener.connected(), 10000);

    QProcess station;
    // The recorder's error output appears in the test's own, so a failed start can be read in the
    // log.
    station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.start(
        program_path("vantrel-record"),
        {QStringLiteral("--simulate"), QStringLiteral("--rate"), QStringLiteral("4"),
         QStringLiteral("--duration"), QString::number(STATION_SECONDS), QStringLiteral("--quiet"),
         QStringLiteral("--out"), folder.filePath(QStringLiteral("base.csv")),
         QStringLiteral("--publish"), base + QStringLiteral("/base")});
    // Says that the process runs, not that it has reached the broker; the label waits below cover
    // that.
    QVERIFY(station.waitForStarted(10000));

    std::unique_ptr<MainWindow> window = test_support::make_portless_window();
    QString error;
    const std::optional<WatchRequest> request =
        watch_request(base, QStringLiteral("base"), QString(), QString(), &error);
    QVERIFY2(request, qPrintable(error));
    StationWindow* watch = window->watch_station(*request);
    QVERIFY(watch != nullptr);

    // The QTRY macros run the event loop while they poll and go on as soon as the text matches, so
    // the times are upper limits. The link to the broker, the station's state and the timing
    // verdict are awaited one by one, so a failure shows which stage was not reached.
    QTRY_COMPARE_WITH_TIMEOUT(watch->connection_label()->text(),
                              QStringLiteral("Connected to the broker"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(watch->state_label()->text(), QStringLiteral("Station: online"),
                              10000);
    // The verdict goes back to "not known" once the station is offline, so this text has to be
    // seen while the 12 second run lasts.
    QTRY_COMPARE_WITH_TIMEOUT(watch->verdict_label()->text(), QStringLiteral("Timing: TIMING OK"),
                              20000);
    // The object name has to follow the verdict too, not just the words; Qt style sheets can
    // select a widget by it.
    QCOMPARE(watch->verdict_label()->objectName(), QStringLiteral("timestampAlignmentGood"));
    QVERIFY(watch->progress_label()->text().startsWith(QStringLiteral("Recording: ")));
    // The recorder was given base.csv and names its file base_gradiometer.csv, so finding that
    // name shows that the station's own description has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(
        watch->setup_label()->text().contains(QStringLiteral("base_gradiometer.csv")), 10000);
    QVERIFY2(watch->setup_label()->text().contains(QStringLiteral("A S/N NORV-A-1001")),
             qPrintable(watch->setup_label()->text()));
    QTRY_VERIFY_WITH_TIMEOUT(
        !watch->time_series()->value_difference_label()->text().contains(QStringLiteral("—")),
        10000);

    // No card, no command line, no sync: nothing in the window can reach a sensor.
    QVERIFY(watch->findChildren<SensorPanel*>().isEmpty());
    // findChildren searches all levels below the window. The match is on part of the text and on
    // case, so CONNECT also catches a button that says DISCONNECT.
    for (const QPushButton* button : watch->findChildren<QPushButton*>()) {
        for (const char* command :
             {"CONNECT", "SYNC SENSORS", "REBOOT", "MASTER", "SLAVE", "SEND"}) {
            QVERIFY2(!button->text().contains(QLatin1String(command)), qPrintable(button->text()));
        }
    }

    // The station ends its run: the window says so, and nothing was ever sent towards it.
    QVERIFY(station.waitForFinished((STATION_SECONDS + 40) * 1000));
    // waitForFinished blocks without running this thread's event loop, so the window's labels can
    // catch up only here, where the loop runs again.
    QTRY_COMPARE_WITH_TIMEOUT(watch->state_label()->text(),
                              QStringLiteral("Station: offline (not recording)"), 10000);
    // Read without a further wait: by the time the state says offline, the old TIMING OK must be
    // gone as well.
    QCOMPARE(watch->verdict_label()->text(), QStringLiteral("Timing: not known"));
    QVERIFY2(towards_station.isEmpty(), qPrintable(towards_station.join(QLatin1Char(' '))));
    watch->close();
}

void StationWatchTest::aBrokerThatRefusesUsIsAFinalAnswer() {
    if (TestBroker::binary().isEmpty()) {
        QFAIL("mosquitto is not installed: run scripts/install-deps.sh");
    }
    QTemporaryDir folder;
    const int port = free_port();
    // Nobody without a user name gets in.
    TestBroker broker(folder.path(), port, QStringLiteral("allow_anonymous false\n"));
    // The address below carries no user name, so this broker answers the connection attempt and
    // turns it down, which is a different case from nobody listening.
    QVERIFY(broker.start());
    std::unique_ptr<MainWindow> window = test_support::make_portless_window();
    QString error;
    const std::optional<WatchRequest> request =
        watch_request(QStringLiteral("mqtt://127.0.0.1:%1").arg(port), QStringLiteral("base"),
                      QString(), QString(), &error);
    QVERIFY2(request, qPrintable(error));
    StationWindow* watch = window->watch_station(*request);
    QTRY_VERIFY_WITH_TIMEOUT(
        watch->connection_label()->text().startsWith(QStringLiteral("The broker refused: ")),
        10000);
    // Said once and for all: no "trying again", and it stays said.
    QVERIFY2(!watch->connection_label()->text().contains(QStringLiteral("trying again")),
             qPrintable(watch->connection_label()->text()));
    // qWait keeps the event loop running, so a retry within these 1.5 seconds could still change
    // the label and would be caught by the next line.
    QTest::qWait(1500);
    QVERIFY(watch->connection_label()->text().startsWith(QStringLiteral("The broker refused: ")));
    watch->close();
}

void StationWatchTest::plotsFillTheWatchWindowAtEverySize() {
    // Fonts and padding from the style sheet change how much height is left for the plots, so the
    // sizes are measured with it on. It is set on the application and stays set after this test.
    qApp->setStyleSheet(QString::fromLatin1(theme::APP_STYLESHEET));
    std::unique_ptr<MainWindow> window = test_support::make_portless_window();
    QString error;
    // Nothing listens there: the window shows what it is given, and says it keeps trying.
    const std::optional<WatchRequest> request =
        watch_request(QStringLiteral("mqtt://127.0.0.1:%1").arg(free_port()),
                      QStringLiteral("base"), QString(), QString(), &error);
    QVERIFY2(request, qPrintable(error));
    StationWindow* watch = window->watch_station(*request);
    station_protocol::Meta meta;
    meta.file = QStringLiteral("base_20261218_gradiometer.csv");
    meta.serial_a = QStringLiteral("NORV-A-1001");
    meta.serial_b = QStringLiteral("NORV-B-1002");
    meta.rate_ms = QStringLiteral("1");
    meta.role_a = QStringLiteral("master");
    meta.role_b = QStringLiteral("slave");
    meta.version = QStringLiteral("1.0.0");
    watch->show_meta(meta);
    watch->show_state(QStringLiteral("online"));
    // A long line in the form a station would send, with numbers that agree: 01:02:03 is 3,723
    // seconds, which at 1000 pairs/s gives 3,723,000 pairs. Its length tests the wrapping at the
    // narrowest window.
    watch->show_progress(
        QStringLiteral("01:02:03  3,723,000 pairs  1000 pairs/s  0 interruptions  "
                       "TIMING OK, 0 batches wait for the broker"));
    watch->show_event(QStringLiteral("Timing OK again; recording resumes."));
    std::vector<StationRow> rows;
    for (std::uint64_t t = 0; t < 3000; ++t) {
        // The last value must equal the first reading minus the second. For t = 8 the remainders
        // are 1 and 3, so the readings are 49001 and 49005 and the difference is -2 + 1 - 3 = -4.
        rows.push_back({1797560000000 + std::int64_t(t), t, 49000.0 + double(t % 7),
                        49002.0 + double(t % 5), -2.0 + double(t % 7) - double(t % 5)});
    }
    watch->show_rows(rows);

    // Least heights in pixels for a window size: the first for each of the three plots on the
    // first tab, the second for the single spectrum plot. They apply to the axis rect, which
    // leaves out the margins with the tick labels.
    struct Size {
        QSize window;
        int least_plot_height;
        int least_spectrum_height;
    };
    for (const Size& size :
         {Size{{960, 780}, 100, 300}, Size{{1200, 1000}, 190, 480}, Size{{1920, 1080}, 220, 540}}) {
        watch->resize(size.window);
        // The pass before left the second tab in front, and a plot on a hidden tab has no visible
        // region, so the tab is set again for each size.
        watch->plot_tabs()->setCurrentIndex(0);
        // Lets the resize, the layout and the redraw run before anything is measured.
        QTest::qWait(200);
        QCustomPlot* canvas = watch->time_series()->plot_canvas();
        for (QCPAxisRect* plot : {watch->time_series()->plot_a(), watch->time_series()->plot_b(),
                                  watch->time_series()->plot_difference()}) {
            // Takes the visible part of the canvas away from the plot's rectangle, both in canvas
            // coordinates. If the lowest 50 pixels of a plot were clipped, a strip 50 pixels high
            // would remain and the check would fail.
            const QRegion hidden = QRegion(plot->rect()) - canvas->visibleRegion();
            QVERIFY2(hidden.isEmpty(), qPrintable(QStringLiteral("%1x%2: a plot is cut")
                                                      .arg(size.window.width())
                                                      .arg(size.window.height())));
            QVERIFY(plot->rect().height() >= size.least_plot_height);
        }
        watch->plot_tabs()->setCurrentIndex(1);
        QTest::qWait(200);
        QCustomPlot* spectrum = watch->spectrum()->plot_widget;
        QCPAxisRect* spectrum_rect = spectrum->axisRect();
        QVERIFY((QRegion(spectrum_rect->rect()) - spectrum->visibleRegion()).isEmpty());
        QVERIFY(spectrum_rect->rect().height() >= size.least_spectrum_height);
        for (const QLabel* label :
             {watch->progress_label(), watch->setup_label(), watch->event_label()}) {
            // The cast is not checked at run time, so these three accessors must go on returning
            // WrappingLabel objects.
            QVERIFY2(static_cast<const WrappingLabel*>(label)->text_fits(),
                     qPrintable(label->text()));
        }
    }
    watch->close();
}

// Column names and types must match the QFETCH calls in the test. Rows marked invalid carry 0 and
// 0.0 as fillers, which are not compared.
void StationWatchTest::rowsAreReadAsTheStationWroteThem_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qulonglong>("timestamp");
    QTest::addColumn<double>("difference");
    // The carriage return is what remains of a CR LF line end after splitting at the line feed.
    // The difference agrees with the readings: 48999.831 - 49002.358 = -2.527.
    QTest::newRow("row with CR LF")
        << QByteArray(
               "2026-12-18T02:16:29.780+00:00,448,48999.831000000,49002.358000000,"
               "-2.527000000\r")
        << true << qulonglong(448) << -2.527;
    // Has five fields like a real row, so counting fields would not be enough to turn it down.
    QTest::newRow("header") << QByteArray("pc_time_utc,timestamp_ms,sensor_a_nt,sensor_b_nt,d")
                            << false << qulonglong(0) << 0.0;
    // Stops inside the third field, yet 48999.8 is still a good number; it is the absent fields
    // that make the line invalid.
    QTest::newRow("cut short") << QByteArray("2026-12-18T02:16:29.780+00:00,448,48999.8") << false
                               << qulonglong(0) << 0.0;
    QTest::newRow("empty") << QByteArray() << false << qulonglong(0) << 0.0;
    // Words a number parser takes, but never a reading.
    QTest::newRow("infinite reading")
        << QByteArray("2026-12-18T02:16:29.780+00:00,448,inf,49002.358000000,-inf") << false
        << qulonglong(0) << 0.0;
    // Both readings are good and just the last field is not, so the difference has to be checked
    // as well.
    QTest::newRow("not a number")
        << QByteArray("2026-12-18T02:16:29.780+00:00,448,48999.831000000,49002.358000000,nan")
        << false << qulonglong(0) << 0.0;
}

void StationWatchTest::rowsAreReadAsTheStationWroteThem() {
    QFETCH(QByteArray, line);
    QFETCH(bool, valid);
    const std::optional<StationRow> row = parse_station_row(line);
    QCOMPARE(row.has_value(), valid);
    // An invalid line has been fully checked by now, and reading from the empty optional below
    // would be undefined.
    if (!row) return;
    QFETCH(qulonglong, timestamp);
    QFETCH(double, difference);
    QCOMPARE(row->timestamp_ms, timestamp);
    QCOMPARE(row->difference, difference);
    // The time in the line ends in 29.780, so the remainder shows that the milliseconds survive
    // the conversion.
    QCOMPARE(row->utc_ms % 1000, 780);
}

void StationWatchTest::requestsAreCheckedBeforeAnythingIsTried_data() {
    QTest::addColumn<QString>("broker");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("cafile");
    QTest::addColumn<QString>("error");  // empty: accepted
    QTest::addColumn<int>("port");
    // Without a port in the address the scheme decides: 1883 for mqtt here, 8883 for mqtts in the
    // next row.
    QTest::newRow("plain") << "mqtt://broker.local"
                           << "base"
                           << ""
                           << "" << 1883;
    QTest::newRow("TLS default port") << "mqtts://broker.local"
                                      << "base"
                                      << ""
                                      << "" << 8883;
    // The station argument is empty and the name comes from the address path; the port given there
    // replaces the default.
    QTest::newRow("station in the address") << "mqtt://broker.local:1999/rover"
                                            << ""
                                            << ""
                                            << "" << 1999;
    QTest::newRow("not an address")
        << "broker.local"
        << "base"
        << ""
        << "Broker: give it as mqtt://HOST[:PORT] or mqtts://HOST[:PORT]." << 0;
    QTest::newRow("no station") << "mqtt://broker.local"
                                << ""
                                << ""
                                << "Station: a name of letters, digits, '-', '_' and '.', as "
                                   "the station publishes under."
                                << 0;
    // In MQTT a plus sign in a subscription matches any name at that level, so it would select
    // many stations instead of one.
    QTest::newRow("wildcard station") << "mqtt://broker.local"
                                      << "+"
                                      << ""
                                      << "Station: a name of letters, digits, '-', '_' and "
                                         "'.', as the station publishes under."
                                      << 0;
    // Names a file that normally exists on Linux, so the refusal is about the plain address and
    // not about an absent file.
    QTest::newRow("CA file without TLS")
        << "mqtt://broker.local"
        << "base"
        << "/etc/hostname"
        << "A CA file is for a TLS broker: give the address as mqtts://." << 0;
    QTest::newRow("missing CA file") << "mqtts://broker.local"
                                     << "base"
                                     << "/no/such/ca.pem"
                                     << "There is no CA file /no/such/ca.pem." << 0;
}

void StationWatchTest::requestsAreCheckedBeforeAnythingIsTried() {
    QFETCH(QString, broker);
    QFETCH(QString, station);
    QFETCH(QString, cafile);
    QFETCH(QString, error);
    QFETCH(int, port);
    QString said;
    const std::optional<WatchRequest> request =
        watch_request(broker, station, QString(), cafile, &said);
    QCOMPARE(said, error);
    // Either a request or a message comes back, not both: a request exists exactly when the
    // expected error is empty.
    QCOMPARE(request.has_value(), error.isEmpty());
    if (request) {
        QCOMPARE(request->address.port, port);
        // Holds for both ways of naming the station, as an argument or in the address.
        QVERIFY(!request->address.station.isEmpty());
    }
}

// The tests create widgets, so they need the full application object that this macro sets up.
QTEST_MAIN(StationWatchTest)
#include "test_station_watch.moc"
