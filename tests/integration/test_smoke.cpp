#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

// Runs the built application the way a packaging check would.
class SmokeTest : public QObject {
    Q_OBJECT
private slots:
    void smokeTestOptionQuitsCleanly();
};

void SmokeTest::smokeTestOptionQuitsCleanly() {
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../vantrel"));
    QVERIFY2(QFileInfo::exists(program), qPrintable(program));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(program, {QStringLiteral("--smoke-test")});
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    // A generous bound only against a hang; the quit itself comes 750 ms after showing.
    QVERIFY2(process.waitForFinished(30000), "the application did not quit by itself");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(SmokeTest)
#include "test_smoke.moc"
