#pragma once

class FlowLayout;
class QCheckBox;
class QSpinBox;
class QString;
class QWidget;

// The row above a spectrum, alike in the live view and the review: its title, the data points
// per spectrum and LOG X, folding onto a second line where the plot is too narrow for one. The
// view sets the spin box's range and tips and adds its buttons at the right.
struct SpectrumToolbar {
    QWidget* row = nullptr;
    FlowLayout* layout = nullptr;
    QSpinBox* point_count = nullptr;
    QCheckBox* log_x = nullptr;

    static constexpr int MIN_POINT_COUNT = 8;
    static constexpr int DEFAULT_POINT_COUNT = 1000;
    static constexpr int POINT_COUNT_STEP = 100;

    SpectrumToolbar(const QString& title, int max_point_count, QWidget* parent);
};
