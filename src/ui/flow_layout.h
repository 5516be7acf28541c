#pragma once

#include <QLayout>
#include <QVector>

// Places its items left to right and starts a new line where the next item does not fit, so
// that a row of controls that is too wide for a narrow card folds instead of squeezing its
// controls below their size. Items keep their size hints. The width left on a line goes to the
// line's filling items (a box that may grow); on a line without one, it goes before the line's
// first item that keeps to the right edge (a button at the end of a row, also when it folds
// onto a line of its own).
//
// Like WrappingLabel it has no height-for-width: its height hint is that of its lines at the
// width it was last given, and it asks its widget's layout once more when a new width needs
// another height. The layouts above it therefore stay steady while nothing changes the lines.
class FlowLayout : public QLayout {
public:
    enum class Placement { Keep, Fill, Right };

    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    void add_widget(QWidget* widget, Placement placement = Placement::Keep);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return false; }

private:
    struct Entry {
        QLayoutItem* item = nullptr;
        Placement placement = Placement::Keep;
    };
    struct Line {
        int first = 0;
        int end = 0;  // one past the last entry
        int height = 0;
    };

    QVector<Line> _lines(int width) const;
    int _height(int width) const;
    // The width the lines are arranged for: the last geometry's, or one line before that.
    int _arranged_width() const;

    static constexpr int LINE_SPACING = 5;

    QVector<Entry> _entries;
    int _width = -1;
    bool _geometry_update_posted = false;
};
