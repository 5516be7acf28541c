/*
 * Starts the built program as a child process and judges it from outside, by how it ended, its
 * exit code and the text it printed. Two tests open windows on Qt's offscreen platform with
 * --smoke-test and expect the program to end by itself. A table-driven test takes the display
 * settings away and checks options that must answer on the command line. Each test sets up its own
 * process and environment, so they share no state and can run in any order.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <utility>

// Runs the built application the way a packaging check would.
class SmokeTest : public QObject {
    Q_OBJECT
private slots:
    void smokeTestOptionQuitsCleanly();
    void recordingsOnTheCommandLineOpenAndTheProgramStillQuits();
    void answersWithoutADisplay_data();
    void answersWithoutADisplay();
};

namespace {

// The path is anchored at the folder of the test binary, not the working directory: a test in
// build/tests looks for build/vantrel wherever it is launched from.
QString program_path() {
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../vantrel"));
}

}  // namespace

void SmokeTest::smokeTestOptionQuitsCleanly() {
    const QString program = program_path();
    QVERIFY2(QFileInfo::exists(program), qPrintable(program));

    QProcess process;
    // setProcessEnvironment replaces the child's whole environment, so the copy of this process's
    // variables comes first and only the platform is overridden.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(program, {QStringLiteral("--smoke-test")});
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    // A generous bound only against a hang; the quit itself comes 750 ms after showing.
    QVERIFY2(process.waitForFinished(30000), "the application did not quit by itself");
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void SmokeTest::recordingsOnTheCommandLineOpenAndTheProgramStillQuits() {
    QTemporaryDir folder;
    const QString recording = folder.filePath(QStringLiteral("run_gradiometer.csv"));
    const QString other = folder.filePath(QStringLiteral("weather.csv"));
    for (const auto& [path, bytes] :
         {std::pair<QString, QByteArray>{
              recording,
              "pc_time_utc,timestamp_ms,sensor_a_nt [1],sensor_b_nt [2],a_minus_b_nt\r\n"
              "2025-01-31T09:05:07.042+00:00,100,50000.500000000,49999.250000000,1.250000000\r\n"},
          std::pair<QString, QByteArray>{other, "time,temperature\r\n"}}) {
        // The file object ends with each round of the loop, which flushes and closes it, so the
        // bytes are on disk before the program starts.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    // A file that is no recording, or not there at all, is said so in its window: still exit 0.
    process.start(program_path(), {QStringLiteral("--smoke-test"), recording, other,
                                   folder.filePath(QStringLiteral("missing.csv"))});
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    QVERIFY2(process.waitForFinished(30000), "the application did not quit by itself");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void SmokeTest::answersWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("stdout_text");
    QTest::addColumn<QString>("stderr_text");
    QTest::newRow("version") << QStringList{"--version"} << 0 << QStringLiteral("Vantrel 1.0.0")
                             << QString();
    QTest::newRow("help") << QStringList{"--help"} << 0 << QStringLiteral("--simulate")
                          << QString();
    QTest::newRow("help names the file argument")
        << QStringList{"--help"} << 0 << QStringLiteral("[FILE.csv …]") << QString();
    // The empty stdout column means that output is not checked in this row, not that it must be
    // empty.
    QTest::newRow("unknown option")
        << QStringList{"--no-such-option"} << 2 << QString() << QStringLiteral("no-such-option");
}

// With no display and no platform chosen, a window could not open: these must not try.
void SmokeTest::answersWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QString, stdout_text);
    QFETCH(QString, stderr_text);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QLatin1String(name));
    }
    process.setProcessEnvironment(environment);
    process.start(program_path(), arguments);
    // This also returns false when the program could not be started, so no separate wait for the
    // start is needed.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exit_code);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    if (!stdout_text.isEmpty()) QVERIFY2(out.contains(stdout_text), qPrintable(out));
    if (!stderr_text.isEmpty()) QVERIFY2(err.contains(stderr_text), qPrintable(err));
}

// The guiless main creates a QCoreApplication: the test itself needs no display, and
// applicationDirPath() has the application object it depends on.
QTEST_GUILESS_MAIN(SmokeTest)
#include "test_smoke.moc"
