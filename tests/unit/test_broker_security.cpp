/*
 * Writes small files into a temporary directory, hands their paths to read_credentials and
 * load_broker_security, and checks which are accepted and what comes back. Both tests are driven
 * by tables: a _data slot lists the rows, and the slot of the same name runs once per row with a
 * fresh directory, so no row sees another's files. The login and the TLS settings are checked
 * apart: no TLS row names a credentials file.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "broker_security.h"

// The credentials file and the TLS files as both programs read them: a password others can
// read is refused before it is read, and no error quotes what the file holds.
class BrokerSecurityTest : public QObject {
    Q_OBJECT
private slots:
    void credentialsAreReadOnlyFromAPrivateFile_data();
    void credentialsAreReadOnlyFromAPrivateFile();
    void tlsFilesNeedAnMqttsAddress_data();
    void tlsFilesNeedAnMqttsAddress();
};

namespace {

// The spaces matter: a reader that split the line at each blank would return only the first word
// as the password.
constexpr char SECRET[] = "s3cret with spaces";

}  // namespace

void BrokerSecurityTest::credentialsAreReadOnlyFromAPrivateFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("accepted");
    // The well-formed content that the permission rows share, so that in those rows the mode alone
    // decides the outcome.
    const QByteArray good = QByteArray("username base\npassword ") + SECRET + '\n';
    QTest::newRow("owner only") << good << 0600 << true;
    QTest::newRow("owner read only") << good << 0400 << true;
    QTest::newRow("CR LF line ends, blank line")
        << QByteArray("password ") + SECRET + "\r\n\r\nusername base\r\n"
        << 0600 << true;
    // One read bit beyond the owner's is enough for a refusal, although the content is good.
    QTest::newRow("group can read") << good << 0640 << false;
    QTest::newRow("others can read") << good << 0604 << false;
    QTest::newRow("no password") << QByteArray("username base\n") << 0600 << false;
    QTest::newRow("empty password") << QByteArray("username base\npassword \n") << 0600 << false;
    // The unknown key carries the secret too, so an error that quoted the offending line would be
    // caught by the check on the message.
    QTest::newRow("another line") << QByteArray("username base\npassword ") + SECRET + "\npasswd " +
                                         SECRET + '\n'
                                  << 0600 << false;
    // A repeated key is refused even though both lines hold the same value; neither the first nor
    // the last one wins.
    QTest::newRow("password twice") << good + "password " + SECRET + '\n' << 0600 << false;
}

void BrokerSecurityTest::credentialsAreReadOnlyFromAPrivateFile() {
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("station.credentials"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing writes out what is still buffered, so read_credentials finds the whole content on
    // disk.
    file.close();
    // Only these four mode bits are carried over. A row that used another one, such as 0020, would
    // need its own line here, or the bit would be dropped without notice. The mode is set after
    // writing because 0400 would stop the file from being opened for writing.
    QFileDevice::Permissions permissions;
    if (mode & 0400) permissions |= QFileDevice::ReadOwner;
    if (mode & 0200) permissions |= QFileDevice::WriteOwner;
    if (mode & 0040) permissions |= QFileDevice::ReadGroup;
    if (mode & 0004) permissions |= QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(path, permissions));

    QString error;
    const auto login = read_credentials(path, &error);
    QCOMPARE(login.has_value(), accepted);
    if (login) {
        QCOMPARE(login->username, QStringLiteral("base"));
        // For the row with CR LF ends this also shows that no carriage return is left on the
        // password.
        QCOMPARE(login->password, QString::fromLatin1(SECRET));
        return;
    }
    // A refusal has to name the file, so that the user knows which one to mend.
    QVERIFY(error.contains(path));
    // Looking for the first word alone also catches an error that quotes just part of the
    // password.
    QVERIFY2(!error.contains(QLatin1String("s3cret")), qPrintable(error));
}

void BrokerSecurityTest::tlsFilesNeedAnMqttsAddress_data() {
    QTest::addColumn<QString>("cafile");
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("mqtts with the system's authorities") << ""
                                                         << ""
                                                         << "" << true << true;
    QTest::newRow("mqtts with a CA") << "ca.pem"
                                     << ""
                                     << "" << true << true;
    QTest::newRow("mqtts with a client certificate") << "ca.pem"
                                                     << "c.pem"
                                                     << "k.pem" << true << true;
    // TLS files given with a plain mqtt address are an error rather than ignored; otherwise the
    // connection would go unencrypted although a CA was named.
    QTest::newRow("CA with mqtt") << "ca.pem"
                                  << ""
                                  << "" << false << false;
    QTest::newRow("certificate without key") << "ca.pem"
                                             << "c.pem"
                                             << "" << true << false;
    // This name is not among the files the test creates, so the path leads nowhere.
    QTest::newRow("missing CA file") << "absent.pem"
                                     << ""
                                     << "" << true << false;
}

void BrokerSecurityTest::tlsFilesNeedAnMqttsAddress() {
    QFETCH(QString, cafile);
    QFETCH(QString, cert);
    QFETCH(QString, key);
    QFETCH(bool, tls);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    for (const QString& name :
         {QStringLiteral("ca.pem"), QStringLiteral("c.pem"), QStringLiteral("k.pem")}) {
        // Opening for writing creates the file, and it stays empty. The rows thus test the paths
        // and how they combine, not what a certificate holds.
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const auto in_dir = [&dir](const QString& name) {
        // An empty name means the option was not given. Joined to the directory it would turn into
        // a path to the directory itself and count as given.
        return name.isEmpty() ? QString() : dir.filePath(name);
    };
    QString error;
    const auto security =
        load_broker_security({in_dir(cafile), in_dir(cert), in_dir(key), QString()}, tls, &error);
    QVERIFY2(security.has_value() == accepted, qPrintable(error));
    if (!security) return;
    // Every accepted row has tls set, so the next line may read the optional. An accepted row
    // without TLS would have to skip that line.
    QCOMPARE(security->tls.has_value(), tls);
    QCOMPARE(security->tls->cafile, in_dir(cafile));
    QVERIFY(!security->login);
}

QTEST_GUILESS_MAIN(BrokerSecurityTest)
#include "test_broker_security.moc"
