/*
 * Checks how a list of command-line arguments becomes launch options and what the usage text
 * mentions. Each data row pairs an argument list with the expected flags, error fragment and
 * recordings, and one test function parses every row and compares the result. The usage text is
 * checked separately, for what it must name and what it must leave out.
 */
#include <QtTest>

#include "app.h"

class LaunchOptionsTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest pairs this with commandLines() by the _data suffix, so the two names must change
    // together.
    void commandLines_data();
    void commandLines();
    void usageListsTheProgramsOptions();
};

void LaunchOptionsTest::commandLines_data() {
    // Every row streams its values in this column order, and QFETCH looks columns up by name and
    // type, so a change here must be repeated in both places.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    QTest::addColumn<bool>("simulate");
    QTest::addColumn<bool>("smoke_test");
    // A piece of the error message; empty when the line is accepted.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("recordings");

    QTest::newRow("nothing") << QStringList{} << false << false << false << false << QString()
                             << QStringList{};
    QTest::newRow("help") << QStringList{"--help"} << true << false << false << false << QString()
                          << QStringList{};
    QTest::newRow("short help") << QStringList{"-h"} << true << false << false << false << QString()
                                << QStringList{};
    QTest::newRow("version") << QStringList{"--version"} << false << true << false << false
                             << QString() << QStringList{};
    // The value after -platform belongs to that option, so "offscreen" must not turn up among the
    // recordings.
    QTest::newRow("demo and smoke test anywhere")
        << QStringList{"--smoke-test", "-platform", "offscreen", "--simulate"} << false << false
        << true << true << QString() << QStringList{};
    QTest::newRow("Qt options pass")
        << QStringList{"-style", "fusion", "-reverse", "--platform=offscreen"} << false << false
        << false << false << QString() << QStringList{};
    // One letter longer than --simulate, so it shows that a near match is refused.
    QTest::newRow("unknown option") << QStringList{"--simulated"} << false << false << false
                                    << false << QStringLiteral("simulated") << QStringList{};
    QTest::newRow("recordings to review")
        << QStringList{"run_gradiometer.csv", "--simulate", "-platform", "offscreen", "b.csv"}
        << false << false << true << false << QString()
        << QStringList{"run_gradiometer.csv", "b.csv"};
    // After "--" a leading dash no longer marks an option.
    QTest::newRow("a recording named like an option")
        << QStringList{"--", "-odd.csv"} << false << false << false << false << QString()
        << QStringList{"-odd.csv"};
    QTest::newRow("Qt option without its value")
        << QStringList{"-platform"} << false << false << false << false
        << QStringLiteral("platform") << QStringList{};
}

void LaunchOptionsTest::commandLines() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, help);
    QFETCH(bool, version);
    QFETCH(bool, simulate);
    QFETCH(bool, smoke_test);
    QFETCH(QString, error);
    QFETCH(QStringList, recordings);
    // Rows omit the program name. It goes first here, and the "nothing" row proves that it is not
    // taken for a recording.
    arguments.prepend(QStringLiteral("vantrel"));
    const LaunchOptions options = parse_launch_options(arguments);
    // An empty expectation needs its own branch: contains() is true for an empty string, so any
    // unexpected error would pass.
    QVERIFY2(error.isEmpty() ? options.error.isEmpty() : options.error.contains(error),
             qPrintable(options.error));
    // For a refused line only the error is checked; the other fields are left open.
    if (!error.isEmpty()) return;
    QCOMPARE(options.help, help);
    QCOMPARE(options.version, version);
    QCOMPARE(options.simulate, simulate);
    QCOMPARE(options.smoke_test, smoke_test);
    QCOMPARE(options.recordings, recordings);
}

void LaunchOptionsTest::usageListsTheProgramsOptions() {
    const QString usage = launch_usage();
    for (const char* option : {"--help", "--version", "--simulate", "--smoke-test", "FILE.csv"}) {
        QVERIFY2(usage.contains(QLatin1String(option)), option);
    }
    // Qt's own options are accepted but are not this program's to explain.
    QVERIFY(!usage.contains(QLatin1String("--platform")));
    QVERIFY(!usage.contains(QLatin1String("stylesheet")));
}

// No application object is created, so parsing and the usage text have to work without one.
QTEST_APPLESS_MAIN(LaunchOptionsTest)
#include "test_launch_options.moc"
