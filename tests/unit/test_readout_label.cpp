#include <QLabel>
#include <QtTest>

#include "readout_label.h"

// A readout remembers its size hints per shape of text; whatever it remembers must be what a
// plain label with the same text and font would answer.
class ReadoutLabelTest : public QObject {
    Q_OBJECT
private slots:
    void hintsAreAPlainLabelsAfterEveryText_data();
    void hintsAreAPlainLabelsAfterEveryText();
    void aNewFontIsMeasuredAnew();
};

namespace {

void compare(const ReadoutLabel& readout, const QLabel& plain) {
    QCOMPARE(readout.sizeHint(), plain.sizeHint());
    QCOMPARE(readout.minimumSizeHint(), plain.minimumSizeHint());
}

}  // namespace

void ReadoutLabelTest::hintsAreAPlainLabelsAfterEveryText_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("same shape, other digits")
        << QStringList{QStringLiteral("A: 49,000.125 nT"), QStringLiteral("A: 48,999.870 nT")};
    QTest::newRow("more digits") << QStringList{QStringLiteral("Distance: 1.0 ms"),
                                                QStringLiteral("Distance: 1,234.5 ms")};
    QTest::newRow("words, then figures again")
        << QStringList{QStringLiteral("A: 49,000.125 nT"), QStringLiteral("A: timestamp required"),
                       QStringLiteral("A: 11,111.111 nT")};
    QTest::newRow("empty") << QStringList{QStringLiteral("0.5"), QString()};
}

void ReadoutLabelTest::hintsAreAPlainLabelsAfterEveryText() {
    QFETCH(QStringList, texts);
    ReadoutLabel readout;
    QLabel plain;
    readout.ensurePolished();
    plain.ensurePolished();
    for (const QString& text : texts) {
        readout.setText(text);
        plain.setText(text);
        compare(readout, plain);
    }
}

void ReadoutLabelTest::aNewFontIsMeasuredAnew() {
    ReadoutLabel readout(QStringLiteral("A: 49,000.125 nT"));
    QLabel plain(readout.text());
    readout.ensurePolished();
    const QSize small = readout.sizeHint();
    for (QLabel* label : {static_cast<QLabel*>(&readout), &plain}) {
        label->setStyleSheet(QStringLiteral("font-size: 30px;"));
        label->ensurePolished();
        label->setText(QStringLiteral("A: 48,000.125 nT"));
    }
    QVERIFY(readout.sizeHint().width() > small.width());
    compare(readout, plain);
}

QTEST_MAIN(ReadoutLabelTest)
#include "test_readout_label.moc"
