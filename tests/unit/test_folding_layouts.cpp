#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

#include "flow_layout.h"
#include "steady_layout.h"
#include "wrapping_label.h"

namespace {

// Counts the layout requests a widget receives.
class LayoutRequestCounter : public QObject {
public:
    int count = 0;

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};

QWidget* block(QWidget* parent, int width, int height) {
    auto* widget = new QWidget(parent);
    widget->setFixedSize(width, height);
    return widget;
}

void settle() {
    for (int pass = 0; pass < 5; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A card's column: a folding row of a filling box, a fixed box and a button kept right, above
// a wrapping label.
struct Column {
    std::unique_ptr<QWidget> card = std::make_unique<QWidget>();
    SteadyLayout<QVBoxLayout>* layout = new SteadyLayout<QVBoxLayout>(card.get());
    QWidget* row = new QWidget(card.get());
    FlowLayout* flow = new FlowLayout(row);
    QWidget* box = block(row, 140, 30);
    QWidget* fixed = block(row, 150, 30);
    QWidget* button = block(row, 120, 36);
    WrappingLabel* label = new WrappingLabel(QString(), card.get());

    explicit Column(int width) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        box->setMaximumWidth(QWIDGETSIZE_MAX);
        box->setMinimumWidth(140);
        flow->add_widget(box, FlowLayout::Placement::Fill);
        flow->add_widget(fixed);
        flow->add_widget(button, FlowLayout::Placement::Right);
        layout->addWidget(row);
        layout->addWidget(label);
        layout->addStretch(1);
        card->resize(width, 400);
        card->show();
        settle();
    }
};

}  // namespace

// The building blocks that let texts and controls take more lines instead of being cut, without
// laying out again while nothing needs another line.
class FoldingLayoutsTest : public QObject {
    Q_OBJECT
private slots:
    void rowFoldsOnlyWhereItIsTooNarrow_data();
    void rowFoldsOnlyWhereItIsTooNarrow();
    void labelTakesTheLinesItsWidthNeeds();
    void sameLineCountKeepsTheLayout();
};

void FoldingLayoutsTest::rowFoldsOnlyWhereItIsTooNarrow_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("folded");
    // 140 + 7 + 150 + 7 + 120 = 424 on one line.
    QTest::newRow("room for one line") << 500 << false;
    QTest::newRow("just room") << 424 << false;
    QTest::newRow("one pixel short") << 423 << true;
    QTest::newRow("narrow") << 300 << true;
}

void FoldingLayoutsTest::rowFoldsOnlyWhereItIsTooNarrow() {
    QFETCH(int, width);
    QFETCH(bool, folded);
    Column column(width);
    const QRect box = column.box->geometry();
    const QRect fixed = column.fixed->geometry();
    const QRect button = column.button->geometry();
    // Every control keeps its size; the button ends at the right edge on either line.
    QCOMPARE(fixed.size(), QSize(150, 30));
    QCOMPARE(button.size(), QSize(120, 36));
    QCOMPARE(button.right(), width - 1);
    QVERIFY(!box.intersects(fixed) && !fixed.intersects(button) && !box.intersects(button));
    if (folded) {
        QVERIFY(button.top() > std::max(box.bottom(), fixed.bottom()));
        // The filling box takes what the fixed one leaves on its line.
        QCOMPARE(box.width(), std::max(140, width - 150 - 7));
        QCOMPARE(column.row->height(), 30 + 5 + 36);
    } else {
        QCOMPARE(box.width(), width - 150 - 120 - 2 * 7);
        QCOMPARE(button.top(), 0);
        QCOMPARE(column.row->height(), 36);
    }
    QVERIFY(column.label->geometry().top() > column.row->geometry().bottom());
}

void FoldingLayoutsTest::labelTakesTheLinesItsWidthNeeds() {
    Column column(500);
    const int line = column.label->fontMetrics().lineSpacing();
    column.label->setText(QStringLiteral("Short."));
    settle();
    const int one_line = column.label->height();
    column.label->setText(QString(QStringLiteral("A text that needs many lines. ")).repeated(12));
    settle();
    QVERIFY(column.label->text_fits());
    QVERIFY(column.label->height() >= one_line + 3 * line);
    // Narrower, the same text needs more lines; wider, fewer.
    const int at_500 = column.label->height();
    column.card->resize(300, 400);
    settle();
    QVERIFY(column.label->text_fits());
    QVERIFY(column.label->height() > at_500);
    column.card->resize(900, 400);
    settle();
    QVERIFY(column.label->text_fits());
    QVERIFY(column.label->height() < at_500);
}

// A readout's text changes many times a second; only a change in its number of lines may lay
// the column out again.
void FoldingLayoutsTest::sameLineCountKeepsTheLayout() {
    Column column(500);
    column.label->setText(QStringLiteral("/dev/ttyUSB0 at 921,600 baud  •  1,000 frames"));
    settle();
    LayoutRequestCounter requests;
    column.card->installEventFilter(&requests);
    for (int frames = 1001; frames < 1100; ++frames) {
        column.label->setText(QStringLiteral("/dev/ttyUSB0 at 921,600 baud  •  %1 frames")
                                  .arg(QLocale(QLocale::English).toString(frames)));
        QCoreApplication::sendPostedEvents();
    }
    settle();
    QCOMPARE(requests.count, 0);

    const int height = column.label->height();
    column.label->setText(QString(QStringLiteral("A status that needs two lines. ")).repeated(4));
    settle();
    QVERIFY(requests.count > 0);
    QVERIFY(column.label->height() > height);
    QVERIFY(column.label->text_fits());
}

QTEST_MAIN(FoldingLayoutsTest)
#include "test_folding_layouts.moc"
