/*
 * Compares a box layout wrapped in SteadyLayout with what a row of widgets needs: no new layout
 * pass when a text keeps its size, and a prompt one when something that places the items changes.
 * RowOf builds the same shown row around either layout type, so one apply() can make the same
 * change to both. The tests then look at the row after the event loop has run, or at once against
 * the plain layout. The event filter tells whether a pass was asked for, which geometry alone
 * can't show.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "steady_layout.h"

namespace {

// Counts the layout requests a widget receives.
class LayoutRequestCounter : public QObject {
public:
    int count = 0;

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++count;
        // False lets the event go on to the container, so counting doesn't disturb the layout.
        return false;
    }
};

// A shown row: a readout label, a stretch, a button.
template <typename Layout>
struct RowOf {
    // The order of the members matters: the layout is built on the container, which must exist by
    // then. The container owns the layout and, once added, the label and the button, so the raw
    // pointers are good as long as it lives.
    std::unique_ptr<QWidget> container = std::make_unique<QWidget>();
    Layout* layout = new Layout(container.get());
    QLabel* label = new QLabel(QStringLiteral("A: 49,000.125 nT"));
    QPushButton* button = new QPushButton(QStringLiteral("CLEAR"));
    LayoutRequestCounter requests;

    RowOf() {
        layout->addWidget(label);
        layout->addStretch(1);
        layout->addWidget(button);
        container->resize(600, 60);
        container->show();
        // The first show posts layout work of its own. It is handled here, before the filter goes
        // in, so the count starts at 0 for what the test does.
        QCoreApplication::processEvents();
        container->installEventFilter(&requests);
    }
};

using Row = RowOf<SteadyLayout<QHBoxLayout>>;
using PlainRow = RowOf<QHBoxLayout>;

}  // namespace

class SteadyLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void sameSizedTextKeepsTheLayout();
    void anyChangeOfWhatPlacesItemsLaysOutAgain_data();
    void anyChangeOfWhatPlacesItemsLaysOutAgain();
    void answersAsAPlainBoxWithoutWaiting_data() { anyChangeOfWhatPlacesItemsLaysOutAgain_data(); }
    void answersAsAPlainBoxWithoutWaiting();
    void heightForWidthItemsAlwaysLayOutAgain();
};

void SteadyLayoutTest::sameSizedTextKeepsTheLayout() {
    Row row;
    const QRect label = row.label->geometry();
    // Digits are equally wide: a new reading of the same shape leaves every place as it is.
    row.label->setText(QStringLiteral("A: 48,999.870 nT"));
    // Layout requests are posted, not delivered at once. Without this call the count would be 0
    // even if the new text had asked for a pass.
    QCoreApplication::processEvents();
    QCOMPARE(row.requests.count, 0);
    QCOMPARE(row.label->geometry(), label);
    QCOMPARE(row.label->text(), QStringLiteral("A: 48,999.870 nT"));
}

enum class Change { LongerText, HiddenItem, Margins, FixedWidth, Stretch };

template <typename AnyRow>
void apply(Change change, AnyRow& row) {
    switch (change) {
        case Change::LongerText:
            row.label->setText(QStringLiteral("A: timestamp required, enable it on the card"));
            break;
        case Change::HiddenItem:
            row.label->hide();
            break;
        case Change::Margins:
            row.layout->setContentsMargins(40, 0, 0, 0);
            break;
        case Change::FixedWidth:
            row.button->setFixedWidth(200);
            break;
        case Change::Stretch:
            // The indexes follow the order of adding: 0 is the label, 1 the stretch, 2 the button.
            // The spare width thus moves from the gap to the label.
            row.layout->setStretch(0, 1);
            row.layout->setStretch(1, 0);
            break;
    }
}

// Whether the row shows the arrangement that the change asks for.
bool placed(Change change, const Row& row) {
    switch (change) {
        case Change::LongerText:
            // The label has the width of its size hint before the change too. The limit of 250 is
            // what tells the long text from the short reading.
            return row.label->width() == row.label->sizeHint().width() && row.label->width() > 250;
        case Change::HiddenItem:
            // The stretch moves into the label's place.
            return row.layout->itemAt(1)->geometry().left() == row.layout->contentsMargins().left();
        case Change::Margins:
            return row.label->x() == 40;
        case Change::FixedWidth:
            return row.button->width() == 200;
        case Change::Stretch:
            return row.label->width() > row.label->sizeHint().width();
    }
    return false;
}

void SteadyLayoutTest::anyChangeOfWhatPlacesItemsLaysOutAgain_data() {
    QTest::addColumn<int>("change");
    QTest::newRow("longer text") << int(Change::LongerText);
    QTest::newRow("hidden item") << int(Change::HiddenItem);
    QTest::newRow("margins") << int(Change::Margins);
    QTest::newRow("fixed width") << int(Change::FixedWidth);
    QTest::newRow("stretch") << int(Change::Stretch);
}

void SteadyLayoutTest::anyChangeOfWhatPlacesItemsLaysOutAgain() {
    QFETCH(int, change);
    Row row;
    // The arrangement must not hold beforehand, or the check after the change would prove nothing.
    QVERIFY(!placed(Change(change), row));
    apply(Change(change), row);
    // The new pass comes through the event loop, so this polls until it has happened or the time
    // limit is reached.
    QTRY_VERIFY(placed(Change(change), row));
}

// Sizes asked for and a layout run right after a change, before the event loop has run, are
// those of a plain box layout.
void SteadyLayoutTest::answersAsAPlainBoxWithoutWaiting() {
    QFETCH(int, change);
    Row steady;
    PlainRow plain;
    apply(Change(change), steady);
    apply(Change(change), plain);
    QCOMPARE(steady.layout->sizeHint(), plain.layout->sizeHint());
    QCOMPARE(steady.layout->minimumSize(), plain.layout->minimumSize());
    // activate() carries out the pending layout now, without waiting for the posted request.
    steady.layout->activate();
    plain.layout->activate();
    QCOMPARE(steady.label->geometry(), plain.label->geometry());
    QCOMPARE(steady.layout->itemAt(1)->geometry(), plain.layout->itemAt(1)->geometry());
    QCOMPARE(steady.button->geometry(), plain.button->geometry());
}

void SteadyLayoutTest::heightForWidthItemsAlwaysLayOutAgain() {
    Row row;
    // Word wrap makes the label's height depend on its width, so an equal size hint no longer
    // proves that nothing moves. The request that the wrap itself causes is handled and the count
    // reset first; what arrives later comes from the text.
    row.label->setWordWrap(true);
    QCoreApplication::processEvents();
    row.requests.count = 0;
    row.label->setText(QStringLiteral("A: 48,999.870 nT"));
    QTRY_VERIFY(row.requests.count > 0);
}

QTEST_MAIN(SteadyLayoutTest)
#include "test_steady_layout.moc"
