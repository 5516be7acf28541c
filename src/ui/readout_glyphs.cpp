/*
 * Captures the text a widget paints as positioned glyph runs, so that it can be painted again with
 * other digits. capture runs the caller's paint on a recording device whose engine collects each
 * text item with its place, font and colour. It then lays each item out once more and notes which
 * glyph of which run stands for each digit. draw puts other digit glyphs into those slots and
 * keeps the positions, so it depends on a text of the captured shape. A piece that capture cannot
 * match glyph by glyph ends it with nothing.
 */
#include "readout_glyphs.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QWidget>

namespace {

struct DrawnText {
    QPointF baseline;
    QString text;
    QFont font;
    QColor color;
};

// Records the text a widget draws and ignores everything else it paints.
class TextRecorder : public QPaintEngine {
public:
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // QPainter reports only what changed, so the pen, transform and opacity are kept here for the
    // drawTextItem calls that follow.
    void updateState(const QPaintEngineState& changed) override {
        if (changed.state() & QPaintEngine::DirtyPen) _pen = changed.pen();
        if (changed.state() & QPaintEngine::DirtyTransform) _transform = changed.transform();
        if (changed.state() & QPaintEngine::DirtyOpacity) _translucent = changed.opacity() < 1.0;
    }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        // Only plain, upright, opaque text can be drawn again as glyphs without a difference.
        if (_pen.style() != Qt::SolidLine || _pen.brush().style() != Qt::SolidPattern ||
            _transform.type() > QTransform::TxTranslate || _translucent ||
            item.renderFlags() != QTextItem::RenderFlags()) {
            // This flag stays set for the whole recording: one such item makes capture refuse
            // everything the widget drew.
            _replayable = false;
            return;
        }
        // The point is stored in device coordinates because draw knows nothing of this transform.
        // Under a translation of (4, 10), text at (0, 12) is kept at (4, 22).
        texts.push_back({_transform.map(p), item.text(), item.font(), _pen.color()});
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    }

    bool replayable() const { return _replayable; }

    QVector<DrawnText> texts;

private:
    QPen _pen;
    QTransform _transform;
    bool _translucent = false;
    bool _replayable = true;
};

// A device of the widget's size and resolution whose painting goes to a TextRecorder.
class TextRecording : public QPaintDevice {
public:
    explicit TextRecording(const QWidget& widget) : _widget(widget) {}

    QPaintEngine* paintEngine() const override { return &_recorder; }
    TextRecorder& recorder() { return _recorder; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return _widget.width();
            case PdmHeight:
                return _widget.height();
            case PdmWidthMM:
                return _widget.widthMM();
            case PdmHeightMM:
                return _widget.heightMM();
            case PdmNumColors:
                return _widget.colorCount();
            case PdmDepth:
                return _widget.depth();
            case PdmDpiX:
                return _widget.logicalDpiX();
            case PdmDpiY:
                return _widget.logicalDpiY();
            case PdmPhysicalDpiX:
                return _widget.physicalDpiX();
            case PdmPhysicalDpiY:
                return _widget.physicalDpiY();
            case PdmDevicePixelRatio:
                return _widget.devicePixelRatio();
            case PdmDevicePixelRatioScaled:
                // Qt passes the fractional ratio through this integer metric in scaled form: 1.5
                // times 65536 gives 98304.
                return int(_widget.devicePixelRatioF() * devicePixelRatioFScale());
        }
        return 0;
    }

private:
    const QWidget& _widget;
    // Mutable because paintEngine() is const, while painting changes the recorder.
    mutable TextRecorder _recorder;
};

}  // namespace

std::optional<ReadoutGlyphs> ReadoutGlyphs::capture(const QWidget& widget,
                                                    const std::function<void(QPainter&)>& paint,
                                                    const QString& text) {
    TextRecording recording(widget);
    {
        // The inner scope ends the painter before the recorder is read and before the device is
        // destroyed.
        QPainter painter(&recording);
        paint(painter);
    }
    const TextRecorder& recorder = recording.recorder();
    if (!recorder.replayable() || recorder.texts.isEmpty()) return std::nullopt;

    ReadoutGlyphs glyphs;
    int position = 0;
    for (const DrawnText& drawn : recorder.texts) {
        // Each piece is a part of the label's text, in order (a line, or a run of one script).
        const int start = text.indexOf(drawn.text, position);
        // The search goes on after the previous piece, so equal pieces match in turn: in "10 10"
        // the second "10" is found at 3, not at 0.
        if (drawn.text.isEmpty() || start < 0) return std::nullopt;
        position = start + drawn.text.size();

        QTextLayout layout(drawn.text, drawn.font, const_cast<QWidget*>(&widget));
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (!line.isValid()) return std::nullopt;
        // Wide enough to keep the piece on one line. A second line can then come only from a line
        // break inside the text, and such a piece is refused.
        line.setLineWidth(1e6);
        if (layout.createLine().isValid()) return std::nullopt;
        layout.endLayout();

        Piece piece;
        // Glyph positions count from the top of the line, while the recorder stores the baseline.
        // A baseline at y 20 with an ascent of 12 gives an origin at y 8.
        piece.origin = drawn.baseline - QPointF(0.0, line.ascent());
        piece.color = drawn.color;
        piece.runs = layout.glyphRuns().toVector();
        for (const QGlyphRun& run : piece.runs) {
            const QVector<quint32> indexes =
                run.rawFont().glyphIndexesForString(QStringLiteral("0123456789"));
            if (indexes.size() != 10) return std::nullopt;
            std::array<quint32, 10> digits{};
            std::copy(indexes.cbegin(), indexes.cend(), digits.begin());
            piece.digit_glyphs.append(digits);
        }
        // Where each digit's glyph sits in the runs: the run and glyph drawn for that character
        // alone, found by its place.
        for (int i = 0; i < drawn.text.size(); ++i) {
            // isDigit() also accepts the digits of other scripts, but digit_glyphs holds only 0 to
            // 9.
            if (!drawn.text.at(i).isDigit() || drawn.text.at(i) > QLatin1Char('9')) continue;
            const QList<QGlyphRun> own = layout.glyphRuns(i, 1);
            // A digit needs exactly one glyph of its own, or there would be no single slot for
            // draw to replace.
            if (own.size() != 1 || own.constFirst().glyphIndexes().size() != 1) return std::nullopt;
            const QPointF place = own.constFirst().positions().constFirst();
            std::optional<Digit> found;
            for (int r = 0; r < piece.runs.size() && !found; ++r) {
                const QVector<QPointF> positions = piece.runs[r].positions();
                for (int g = 0; g < positions.size(); ++g) {
                    if (positions[g] == place) {
                        // The character index counts in the whole text, not in the piece: the
                        // third character of a piece that starts at 5 is stored as 7.
                        found = Digit{r, g, start + i};
                        break;
                    }
                }
            }
            if (!found) return std::nullopt;
            piece.digits.append(*found);
        }
        glyphs._pieces.append(std::move(piece));
    }
    return glyphs;
}

// The text must reach at least as far as the last captured digit, because its characters are read
// by the stored index.
void ReadoutGlyphs::draw(QPainter& painter, const QString& text) const {
    for (const Piece& piece : _pieces) {
        // Works on copies, so the captured runs stay as they were for the next text.
        QVector<QGlyphRun> runs = piece.runs;
        QVector<QVector<quint32>> indexes;
        indexes.reserve(runs.size());
        for (const QGlyphRun& run : runs) indexes.append(run.glyphIndexes());
        for (const Digit& digit : piece.digits) {
            const int value = text.at(digit.character).unicode() - '0';
            // Without a digit at this place the captured glyph stays.
            if (value < 0 || value > 9) continue;
            indexes[digit.run][digit.glyph] = piece.digit_glyphs[digit.run][std::size_t(value)];
        }
        painter.setPen(piece.color);
        for (int r = 0; r < runs.size(); ++r) {
            runs[r].setGlyphIndexes(indexes[r]);
            painter.drawGlyphRun(piece.origin, runs[r]);
        }
    }
}
