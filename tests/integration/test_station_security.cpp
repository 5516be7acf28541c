/*
 * Builds a small certificate authority, a password file and a TLS broker once, then runs real
 * stations and collectors against it with good and bad credentials. The table-driven test expects
 * the collector to exit with the reason for the refusal, while the station records to the end and
 * reports that nothing was published. The last test lets one user publish under two station names
 * and expects only its own to be collected. All tests share the temporary folder, port and broker
 * made in initTestCase, so each uses file names of its own.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "broker_fixture.h"

// A broker that only speaks TLS, knows its users from a password file and keeps each station to
// its own topics with the packaged example's access rules: a station and a collector it refuses
// are told so for good, and a station keeps recording whatever the broker says.
class StationSecurityTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedStationRecordsAndCollectorStops_data();
    void refusedStationRecordsAndCollectorStops();
    void stationCannotPublishUnderAnotherStationsTopic();

private:
    QString _path(const QString& name) const { return _dir.filePath(name); }
    bool _run(const QStringList& arguments, const QString& out);
    QString _credentials(const QString& name, const QString& username, const QString& password);
    QProcess* _station(const QString& station, const QString& credentials, const QString& cafile,
                       const QString& out);

    // The order of these members matters at the end: they are destroyed from last to first, so the
    // station processes go before the broker object, and the folder they write into is removed
    // last.
    QTemporaryDir _dir;
    int _port = 0;
    std::unique_ptr<TestBroker> _broker;
    // Owns the processes that _station hands out as plain pointers. Growing the vector moves only
    // the unique_ptrs, so pointers returned earlier stay valid as long as the test object lives.
    std::vector<std::unique_ptr<QProcess>> _processes;
};

namespace {

constexpr int RECORD_SECONDS = 4;
// The collector's promise: a refusal ends it within this long.
constexpr int REFUSED_EXIT_MS = 10000;
constexpr int CATCH_UP_MS = 20000;
// Exit codes of two different programs: the value is the same, but each is named apart so that one
// can change without the other.
constexpr int NOT_PUBLISHED = 6;
constexpr int COLLECTOR_REFUSED = 6;
// The space is part of the check: the credentials file holds it unquoted, so the station must take
// the password to the end of the line to be let in.
constexpr char STATION_PASSWORD[] = "st1-pass phrase";
constexpr char COLLECTOR_PASSWORD[] = "collector-secret";

// Simulated pairs come at about 250 a second: a recording that went on throughout holds
// at least this many.
int enough_rows(int seconds) { return seconds * 100; }

}  // namespace

// Runs one tool to its end and tells whether it worked: exit code 0 within 30 s and, when out is
// not empty, a file of that name. The first argument is the program, so the list must not be
// empty.
bool StationSecurityTest::_run(const QStringList& arguments, const QString& out) {
    QProcess process;
    // Lets the callers use bare names such as ca.key, which then land in the temporary folder.
    process.setWorkingDirectory(_dir.path());
    // Error text is merged into the output so that the warning below shows why a tool failed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(arguments.first(), arguments.mid(1));
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning("%s", process.readAll().constData());
        return false;
    }
    return out.isEmpty() || QFile::exists(out);
}

// Writes a credentials file and returns its full path, or an empty string when it cannot be
// opened. The file is closed on return, so the text is complete before a caller starts a process
// with it.
QString StationSecurityTest::_credentials(const QString& name, const QString& username,
                                          const QString& password) {
    QFile file(_path(name));
    if (!file.open(QIODevice::WriteOnly)) return QString();
    // Access is narrowed to the owner before the password is written, so it is never in the file
    // under wider permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QStringLiteral("username %1\npassword %2\n").arg(username, password).toUtf8());
    return file.fileName();
}

// Qt Test calls this once before the other tests and skips them if it fails. The steps build on
// each other: the authorities, the broker's request, its signed certificate, the password file,
// and last the broker that loads them.
void StationSecurityTest::initTestCase() {
    if (TestBroker::binary().isEmpty()) {
        QFAIL("mosquitto is not installed: run scripts/install-deps.sh");
    }
    QVERIFY(_dir.isValid());
    const QString openssl = QStringLiteral("openssl");
    const QString ec = QStringLiteral("ec");
    const QStringList curve{QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1")};
    // The broker's certificate authority, one the clients do not trust, and the broker's
    // certificate for 127.0.0.1.
    for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
        // Each round makes a self-signed certificate and its key, ca.crt with ca.key and then
        // other-ca.crt with other-ca.key. -nodes leaves the key without a passphrase, so that
        // openssl does not stop to ask for one.
        QVERIFY(_run(QStringList{openssl, QStringLiteral("req"), QStringLiteral("-x509"),
                                 QStringLiteral("-newkey"), ec}
                         << curve
                         << QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                        ca + QStringLiteral(".key"), QStringLiteral("-out"),
                                        ca + QStringLiteral(".crt"), QStringLiteral("-days"),
                                        QStringLiteral("2"), QStringLiteral("-subj"),
                                        QStringLiteral("/CN=Vantrel test ") + ca},
                     _path(ca + QStringLiteral(".crt"))));
    }
    // Without -x509 this yields only a key and a signing request; the certificate itself comes
    // from the x509 step below.
    QVERIFY(_run(QStringList{openssl, QStringLiteral("req"), QStringLiteral("-newkey"), ec}
                     << curve
                     << QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                    QStringLiteral("broker.key"), QStringLiteral("-out"),
                                    QStringLiteral("broker.csr"), QStringLiteral("-subj"),
                                    QStringLiteral("/CN=127.0.0.1")},
                 _path(QStringLiteral("broker.csr"))));
    // Clients connect to an IP address, which the certificate has to list as a subject alternative
    // name of type IP. The entry is handed over in a file when the certificate is signed.
    QFile extensions(_path(QStringLiteral("broker.ext")));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=IP:127.0.0.1\n");
    // The object stays in scope while openssl reads the file, so it has to be closed here to get
    // the buffered line onto disk.
    extensions.close();
    // Signed with ca and not with other-ca: a client given ca.crt can verify the broker, one given
    // other-ca.crt cannot.
    QVERIFY(
        _run({openssl, QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
              QStringLiteral("broker.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
              QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
              QStringLiteral("-out"), QStringLiteral("broker.crt"), QStringLiteral("-days"),
              QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("broker.ext")},
             _path(QStringLiteral("broker.crt"))));

    const QString passwords = _path(QStringLiteral("passwd"));
    // Creates the file empty, since mosquitto_passwd without -c only adds to a file that exists.
    // The temporary object closes it again at the end of the statement.
    QFile(passwords).open(QIODevice::WriteOnly);
    QFile::setPermissions(passwords, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString mosquitto_passwd = QStringLiteral("mosquitto_passwd");
    // No output file is named because the password file is there already: only the exit code tells
    // whether the user was added.
    QVERIFY(_run({mosquitto_passwd, QStringLiteral("-b"), passwords, QStringLiteral("st1"),
                  QString::fromLatin1(STATION_PASSWORD)},
                 QString()));
    QVERIFY(_run({mosquitto_passwd, QStringLiteral("-b"), passwords, QStringLiteral("collector"),
                  QString::fromLatin1(COLLECTOR_PASSWORD)},
                 QString()));

    _port = free_port();
    QVERIFY(_port > 0);
    // The rules come from the source tree and not from a copy in the test, so a change to the
    // packaged file is tested here as well.
    const QString acl = QStringLiteral(VANTREL_SOURCE_DIR) +
                        QStringLiteral("/packaging/mosquitto/vantrel-stations.acl");
    QVERIFY(QFile::exists(acl));
    // The paths are absolute, so they hold whatever the broker's working directory is. With
    // anonymous access off, each client has to log in as one of the two users added above.
    _broker = std::make_unique<TestBroker>(
        _dir.path(), _port,
        QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\nallow_anonymous false\n"
                       "password_file %4\nacl_file %5\n")
            .arg(_path(QStringLiteral("ca.crt")), _path(QStringLiteral("broker.crt")),
                 _path(QStringLiteral("broker.key")), passwords, acl));
    QVERIFY(_broker->start());
}

// Starts a station and returns without waiting, so that several can run side by side. The caller
// has to wait for the end before it reads the output or the files; the pointer stays owned by
// _processes.
QProcess* StationSecurityTest::_station(const QString& station, const QString& credentials,
                                        const QString& cafile, const QString& out) {
    auto process = std::make_unique<QProcess>();
    process->start(
        program_path("vantrel-record"),
        {QStringLiteral("--simulate"), QStringLiteral("--out"), out, QStringLiteral("--publish"),
         QStringLiteral("mqtts://127.0.0.1:%1/%2").arg(_port).arg(station),
         QStringLiteral("--cafile"), cafile, QStringLiteral("--credentials"), credentials,
         QStringLiteral("--duration"), QString::number(RECORD_SECONDS)});
    _processes.push_back(std::move(process));
    return _processes.back().get();
}

// Each row breaks one thing only. The wrong password comes with the right authority, so the
// connection gets as far as the login; the wrong authority comes with the right password, so the
// TLS handshake fails before any login.
void StationSecurityTest::refusedStationRecordsAndCollectorStops_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("cafile");
    QTest::addColumn<QString>("reason");
    QTest::newRow("wrong password") << "not-the-password"
                                    << "ca.crt"
                                    << "reason code 135";
    QTest::newRow("untrusted certificate") << STATION_PASSWORD << "other-ca.crt"
                                           << "certificate verify failed";
}

void StationSecurityTest::refusedStationRecordsAndCollectorStops() {
    QFETCH(QString, password);
    QFETCH(QString, cafile);
    QFETCH(QString, reason);
    // Turns the row's name into a prefix for files, "wrong password" into "wrong-password", so
    // that the rows do not share credentials or recordings.
    const QString tag =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString station_credentials =
        _credentials(tag + QStringLiteral("-st1"), QStringLiteral("st1"), password);
    // The station's real password is the sign that this row is not about passwords, and the
    // collector then gets its own real one. In the other row both programs get the same wrong
    // password.
    const QString collector_credentials = _credentials(
        tag + QStringLiteral("-collector"), QStringLiteral("collector"),
        password == QLatin1String(STATION_PASSWORD) ? QString::fromLatin1(COLLECTOR_PASSWORD)
                                                    : password);
    const QString out = _path(tag + QStringLiteral("/run.csv"));
    // The station records in the background while the collector is checked, so both meet the
    // refusal independently.
    QProcess* const station =
        _station(QStringLiteral("st1"), station_credentials, _path(cafile), out);

    QProcess collector;
    QElapsedTimer waited;
    waited.start();
    collector.start(program_path("vantrel-collect"),
                    {QStringLiteral("mqtts://127.0.0.1:%1").arg(_port), QStringLiteral("--out"),
                     _path(tag + QStringLiteral("-collected")), QStringLiteral("--cafile"),
                     _path(cafile), QStringLiteral("--credentials"), collector_credentials});
    // The limit includes the time to start; a collector that keeps trying to connect runs past it
    // and fails here.
    QVERIFY(collector.waitForFinished(REFUSED_EXIT_MS));
    const QString collector_err = QString::fromLocal8Bit(collector.readAllStandardError());
    QVERIFY2(collector.exitCode() == COLLECTOR_REFUSED, qPrintable(collector_err));
    QVERIFY2(collector_err.contains(reason), qPrintable(collector_err));
    QVERIFY(!collector_err.contains(password));

    QVERIFY(station->waitForFinished(60000));
    const QString station_err = QString::fromLocal8Bit(station->readAllStandardError());
    // The station ends with its own code, not 0, although the recording is whole. The pattern
    // below needs the rate, the notice and the reason on one line, as a dot does not match a line
    // break. The reason goes into it unescaped, so a new row's reason must not contain characters
    // special to regular expressions.
    QVERIFY2(station->exitCode() == NOT_PUBLISHED, qPrintable(station_err));
    QVERIFY2(station_err.contains(QRegularExpression(
                 QStringLiteral("pairs/s .*recorded locally, not published: .*%1").arg(reason))),
             qPrintable(station_err));
    // The password this station was given must not show up in its messages, nor in the session log
    // read next.
    QVERIFY(!station_err.contains(password));
    // The refusal must also be kept with the recording: the session log needs both the event and
    // its reason.
    const QByteArray log = file_bytes(_path(tag + QStringLiteral("/run_gradiometer_session.csv")));
    QVERIFY2(log.contains(",not published,,") && log.contains(reason.toUtf8()), log.constData());
    QVERIFY(!log.contains(password.toUtf8()));
    const QByteArray rows = file_bytes(_path(tag + QStringLiteral("/run_gradiometer.csv")));
    // For 4 s this asks for more than 400 lines, well below the roughly 1000 expected, so a slow
    // machine passes but a recording cut short by the refusal does not.
    QVERIFY2(rows.count('\n') > enough_rows(RECORD_SECONDS), rows.left(200).constData());
}

// Both stations log in as the same valid user, and only the station name in the address differs.
// The first one succeeding shows that the login is good, so the failure of the second comes from
// the rules on topics.
void StationSecurityTest::stationCannotPublishUnderAnotherStationsTopic() {
    const QString st1 = _credentials(QStringLiteral("acl-st1"), QStringLiteral("st1"),
                                     QString::fromLatin1(STATION_PASSWORD));
    const QString collector_credentials =
        _credentials(QStringLiteral("acl-collector"), QStringLiteral("collector"),
                     QString::fromLatin1(COLLECTOR_PASSWORD));
    const QString collected = _path(QStringLiteral("acl-collected"));
    QProcess collector;
    collector.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    collector.start(program_path("vantrel-collect"),
                    {QStringLiteral("mqtts://127.0.0.1:%1").arg(_port), QStringLiteral("--out"),
                     collected, QStringLiteral("--cafile"), _path(QStringLiteral("ca.crt")),
                     QStringLiteral("--credentials"), collector_credentials});
    QVERIFY(collector.waitForStarted(10000));
    // st1 publishes as itself, and with the same user name as st2.
    QProcess* const own = _station(QStringLiteral("st1"), st1, _path(QStringLiteral("ca.crt")),
                                   _path(QStringLiteral("acl-own/run.csv")));
    // Started while the first station is still running, so the collector is listening during both
    // and could receive from either.
    QProcess* const other = _station(QStringLiteral("st2"), st1, _path(QStringLiteral("ca.crt")),
                                     _path(QStringLiteral("acl-other/run.csv")));
    QVERIFY(own->waitForFinished(60000));
    QVERIFY(other->waitForFinished(60000));
    const QString own_err = QString::fromLocal8Bit(own->readAllStandardError());
    const QString other_err = QString::fromLocal8Bit(other->readAllStandardError());
    QVERIFY2(own->exitCode() == 0, qPrintable(own_err));
    // The refused station has to end with the code for unpublished data, and its message must name
    // the topic as well as the reason.
    QVERIFY2(other->exitCode() == NOT_PUBLISHED, qPrintable(other_err));
    QVERIFY2(other_err.contains(QStringLiteral("vantrel/st2/pairs")) &&
                 other_err.contains(QStringLiteral("reason code 135")),
             qPrintable(other_err));
    const QByteArray other_rows =
        file_bytes(_path(QStringLiteral("acl-other/run_gradiometer.csv")));
    // Being refused must not cost any data: the same minimum of rows holds as for a station that
    // may publish.
    QVERIFY(other_rows.count('\n') > enough_rows(RECORD_SECONDS));
    QVERIFY(file_bytes(_path(QStringLiteral("acl-other/run_gradiometer_session.csv")))
                .contains(",not published,,"));

    // The station allowed on its topic is collected whole through TLS and the access rules;
    // nothing of the other reached the collector.
    const QByteArray expected = file_bytes(_path(QStringLiteral("acl-own/run_gradiometer.csv")));
    const QString remote = QDir(collected).filePath(QStringLiteral("st1/run_gradiometer.csv"));
    QElapsedTimer catching_up;
    catching_up.start();
    // Leaves early once the files match; if the time runs out, the comparison below reports the
    // difference.
    while (file_bytes(remote) != expected && catching_up.elapsed() < CATCH_UP_MS) {
        QTest::qWait(200);
    }
    collector.terminate();
    QVERIFY(collector.waitForFinished(10000));
    // Guards the comparison that follows, which two empty files would pass as well.
    QVERIFY(expected.count('\n') > enough_rows(RECORD_SECONDS));
    QCOMPARE(file_bytes(remote), expected);
    // Checked after the collector has ended, so no folder can appear later. The st1 recording has
    // arrived by then, so the missing st2 folder cannot be put down to a collector that received
    // nothing.
    QVERIFY2(!QDir(collected).exists(QStringLiteral("st2")),
             qPrintable(QDir(collected).entryList().join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(StationSecurityTest)
#include "test_station_security.moc"
