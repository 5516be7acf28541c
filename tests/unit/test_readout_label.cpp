/*
 * Holds ReadoutLabel to the behaviour of a plain QLabel given the same text, font and style.
 * Data-driven texts go into both labels and the size hints are compared after each one. Twins then
 * shows the pair side by side with identical settings, and its grabbed images must match pixel for
 * pixel. Each set_text repaints the readout and lets the event loop run before anything is
 * checked, so replays_text() describes a readout that has already been painted. Selection, style
 * changes and new shapes of text are the cases in which something remembered could go stale.
 */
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
    void newFiguresPaintAsAPlainLabel_data();
    void newFiguresPaintAsAPlainLabel();
    void aSelectionPaintsAsAPlainLabel();
    void aNewColourPaintsAsAPlainLabel();
};

namespace {

// A failing QCOMPARE returns from this helper only, so the calling test runs on with the failure
// already recorded.
void compare(const ReadoutLabel& readout, const QLabel& plain) {
    QCOMPARE(readout.sizeHint(), plain.sizeHint());
    QCOMPARE(readout.minimumSizeHint(), plain.minimumSizeHint());
}

}  // namespace

void ReadoutLabelTest::hintsAreAPlainLabelsAfterEveryText_data() {
    QTest::addColumn<QStringList>("texts");
    // Both texts have digits, comma and point in the same places, so the second may be answered
    // from what the first left behind.
    QTest::newRow("same shape, other digits")
        << QStringList{QStringLiteral("A: 49,000.125 nT"), QStringLiteral("A: 48,999.870 nT")};
    QTest::newRow("more digits") << QStringList{QStringLiteral("Distance: 1.0 ms"),
                                                QStringLiteral("Distance: 1,234.5 ms")};
    QTest::newRow("words, then figures again")
        << QStringList{QStringLiteral("A: 49,000.125 nT"), QStringLiteral("A: timestamp required"),
                       QStringLiteral("A: 11,111.111 nT")};
    // Going from a figure to a null string checks that the hints of "0.5" do not linger once the
    // text is gone.
    QTest::newRow("empty") << QStringList{QStringLiteral("0.5"), QString()};
}

void ReadoutLabelTest::hintsAreAPlainLabelsAfterEveryText() {
    QFETCH(QStringList, texts);
    ReadoutLabel readout;
    QLabel plain;
    // Polishing applies the style and its font. Doing it to both labels first keeps the hints from
    // being measured with different fonts.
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
    // Asked before the font changes, so that the readout has had the chance to remember a hint
    // that is about to become wrong.
    const QSize small = readout.sizeHint();
    // The cast gives both list entries the type QLabel*; without it the braced list has two
    // pointer types and the loop does not compile.
    for (QLabel* label : {static_cast<QLabel*>(&readout), &plain}) {
        label->setStyleSheet(QStringLiteral("font-size: 30px;"));
        label->ensurePolished();
        // Only one digit differs from the first text, so the shape is the same and the font alone
        // has to cause the new measurement.
        label->setText(QStringLiteral("A: 48,000.125 nT"));
    }
    // Matching hints alone would also pass if the style sheet had no effect, so the width must
    // really have grown.
    QVERIFY(readout.sizeHint().width() > small.width());
    compare(readout, plain);
}

namespace {

// The readout and a plain label, alike but for their class, side by side on screen.
struct Twins {
    // Both labels get the same fixed size, so that neither the alignment nor the clipping can
    // differ between the two images.
    explicit Twins(const QString& style, Qt::Alignment alignment, bool selectable) {
        for (QLabel* label : {static_cast<QLabel*>(&readout), &plain}) {
            label->setStyleSheet(style);
            label->setAlignment(alignment);
            if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            label->resize(260, 40);
            label->show();
        }
    }
    // The order matters: text first, then an immediate repaint, then the pending events, so that
    // work the paint left to the event loop is done before the caller looks.
    void set_text(const QString& text) {
        readout.setText(text);
        plain.setText(text);
        // Painted once, then captured for the shape.
        readout.repaint();
        QCoreApplication::processEvents();
    }
    // grab() renders each widget afresh into a pixmap, so this compares a new painting of both and
    // does not read the screen.
    void compare_pixels() { QCOMPARE(readout.grab().toImage(), plain.grab().toImage()); }

    ReadoutLabel readout;
    QLabel plain;
};

}  // namespace

void ReadoutLabelTest::newFiguresPaintAsAPlainLabel_data() {
    QTest::addColumn<QString>("style");
    // Carried as a plain int and turned back into Qt::Alignment when Twins is built.
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("selectable");
    const int left = int(Qt::AlignLeft | Qt::AlignVCenter);
    QTest::newRow("plain") << QString() << left << false;
    QTest::newRow("styled, bold, padded")
        << QStringLiteral(
               "color: #FFFFFF; background: #223344; font-weight: 600; "
               "font-size: 9pt; padding: 3px 6px;")
        << left << false;
    QTest::newRow("right-aligned") << QStringLiteral("color: #EEEFF0; font-size: 11pt;")
                                   << int(Qt::AlignRight | Qt::AlignVCenter) << false;
    QTest::newRow("selectable, as statistics figures are")
        << QStringLiteral("color: #FFFFFF; font-weight: 600;") << left << true;
}

void ReadoutLabelTest::newFiguresPaintAsAPlainLabel() {
    QFETCH(QString, style);
    QFETCH(int, alignment);
    QFETCH(bool, selectable);
    Twins twins(style, Qt::Alignment(alignment), selectable);
    // Painting needs a window that is really up; on a timeout the test ends here and compares
    // nothing.
    QVERIFY(QTest::qWaitForWindowExposed(&twins.readout));
    twins.set_text(QStringLiteral("A − B: 49,000.125 nT"));
    QVERIFY(twins.readout.replays_text());
    twins.compare_pixels();
    // Every digit swapped, the separators and units kept.
    for (const QString& text :
         {QStringLiteral("A − B: 12,345.678 nT"), QStringLiteral("A − B: 98,760.432 nT")}) {
        // "12,345.678" and "98,760.432" keep the comma and point of "49,000.125" in place, so the
        // readout must still be replaying while it shows entirely new digits.
        twins.set_text(text);
        QVERIFY(twins.readout.replays_text());
        twins.compare_pixels();
    }
    // A new shape is painted plainly first, then replayed too.
    twins.set_text(QStringLiteral("A − B: -1.500 nT = 1.000 nT/m"));
    twins.compare_pixels();
    QVERIFY(twins.readout.replays_text());
    // Its size hints stay a plain label's.
    QCOMPARE(twins.readout.sizeHint(), twins.plain.sizeHint());
    QCOMPARE(twins.readout.minimumSizeHint(), twins.plain.minimumSizeHint());
}

void ReadoutLabelTest::aSelectionPaintsAsAPlainLabel() {
    Twins twins(QStringLiteral("color: #FFFFFF; font-weight: 600;"),
                Qt::AlignRight | Qt::AlignVCenter, true);
    QVERIFY(QTest::qWaitForWindowExposed(&twins.readout));
    twins.set_text(QStringLiteral("12.345"));
    // A second figure of the same shape, so that the readout is replaying new digits by the time
    // the selection is made.
    twins.set_text(QStringLiteral("67.890"));
    QVERIFY(twins.readout.replays_text());

    // With part of the figure selected, the selection shows, as on a plain label.
    for (QLabel* label : {static_cast<QLabel*>(&twins.readout), &twins.plain}) {
        // Start 1 and length 3 select "7.8" out of "67.890", leaving unselected text on both
        // sides.
        label->setSelection(1, 3);
    }
    QCoreApplication::processEvents();
    QVERIFY(twins.readout.hasSelectedText());
    QCOMPARE(twins.readout.selectedText(), twins.plain.selectedText());
    twins.compare_pixels();
    // Replay must be off while a selection exists.
    QVERIFY(!twins.readout.replays_text());

    // A new figure clears the selection and is replayed again.
    twins.set_text(QStringLiteral("24.680"));
    twins.compare_pixels();
    QVERIFY(twins.readout.replays_text());
}

void ReadoutLabelTest::aNewColourPaintsAsAPlainLabel() {
    Twins twins(QStringLiteral("color: #FFFFFF;"), Qt::AlignLeft | Qt::AlignVCenter, false);
    QVERIFY(QTest::qWaitForWindowExposed(&twins.readout));
    twins.set_text(QStringLiteral("1.250"));
    QVERIFY(twins.readout.replays_text());

    // A rule that recolours the figure (as a warning state would) must not leave the old colour.
    for (QLabel* label : {static_cast<QLabel*>(&twins.readout), &twins.plain}) {
        label->setStyleSheet(QStringLiteral("color: #FF5050;"));
    }
    // "2.500" has the shape of "1.250", so a picture remembered in white would show up here
    // against the plain label's red.
    twins.set_text(QStringLiteral("2.500"));
    twins.compare_pixels();
}

// Labels need a full QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(ReadoutLabelTest)
#include "test_readout_label.moc"
