#include <QLabel>
#include <QPaintEvent>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

#include "frame_pacer.h"

namespace {

// A readout that counts its paints.
class CountingLabel : public QLabel {
public:
    using QLabel::QLabel;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        QLabel::paintEvent(event);
    }
};

// A shown window of two readouts, paced on a clock the test moves.
struct PacedWindow {
    qint64 now_ms = 1000;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    CountingLabel* first = new CountingLabel(QStringLiteral("A: 49,000.125 nT"));
    CountingLabel* second = new CountingLabel(QStringLiteral("B: 48,000.125 nT"));

    PacedWindow() {
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(first);
        layout->addWidget(second);
        new FramePacer(window.get(), [this] { return now_ms; });
        window->resize(300, 100);
        window->show();
    }
};

}  // namespace

class FramePacerTest : public QObject {
    Q_OBJECT
private slots:
    void firstRepaintAfterAQuietFrameIsImmediate();
    void repaintsWithinAFrameArePaintedTogetherAtItsEnd();
};

void FramePacerTest::firstRepaintAfterAQuietFrameIsImmediate() {
    PacedWindow paced;
    QVERIFY(QTest::qWaitForWindowExposed(paced.window.get()));
    paced.now_ms += FramePacer::FRAME_MS;
    const int before = paced.first->paints;
    paced.first->setText(QStringLiteral("A: 49,000.250 nT"));
    QCoreApplication::processEvents();
    QCOMPARE(paced.first->paints, before + 1);
}

void FramePacerTest::repaintsWithinAFrameArePaintedTogetherAtItsEnd() {
    PacedWindow paced;
    QVERIFY(QTest::qWaitForWindowExposed(paced.window.get()));
    paced.now_ms += FramePacer::FRAME_MS;
    paced.first->setText(QStringLiteral("A: 49,000.250 nT"));
    QCoreApplication::processEvents();
    const int first_paints = paced.first->paints;
    const int second_paints = paced.second->paints;

    // Readings keep coming within the frame: their texts are current at once, their paints wait.
    paced.now_ms += 5;
    for (int reading = 0; reading < 20; ++reading) {
        paced.first->setText(QStringLiteral("A: 49,001.%1 nT").arg(reading, 3, 10, QChar('0')));
        paced.second->setText(QStringLiteral("B: 48,001.%1 nT").arg(reading, 3, 10, QChar('0')));
        QCoreApplication::processEvents();
    }
    QCOMPARE(paced.first->text(), QStringLiteral("A: 49,001.019 nT"));
    QCOMPARE(paced.first->paints, first_paints);
    QCOMPARE(paced.second->paints, second_paints);
    // A repaint asked for at once waits as well.
    paced.second->repaint();
    QCOMPARE(paced.second->paints, second_paints);

    // The frame's end paints both once, with their last texts.
    QTRY_COMPARE(paced.first->paints, first_paints + 1);
    QCOMPARE(paced.second->paints, second_paints + 1);
    QTest::qWait(2 * FramePacer::FRAME_MS);
    QCOMPARE(paced.first->paints, first_paints + 1);
}

QTEST_MAIN(FramePacerTest)
#include "test_frame_pacer.moc"
