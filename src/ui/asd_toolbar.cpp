/*
 * Builds the spectrum's control row in a folding layout; all widgets are children of row, which
 * belongs to the given parent.
 */
#include "asd_toolbar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

#include "flow_layout.h"

SpectrumToolbar::SpectrumToolbar(const QString& title, int max_point_count, QWidget* parent) {
    row = new QWidget(parent);
    layout = new FlowLayout(row);
    layout->setSpacing(6);
    auto* title_label = new QLabel(title, row);
    title_label->setObjectName(QStringLiteral("plotTitle"));
    layout->add_widget(title_label, FlowLayout::Placement::Fill);
    // Label and spin box share one widget, so folding cannot separate them.
    auto* points_group = new QWidget(row);
    auto* points_layout = new QHBoxLayout(points_group);
    points_layout->setContentsMargins(0, 0, 0, 0);
    points_layout->setSpacing(6);
    points_layout->addWidget(new QLabel(QStringLiteral("Data points"), points_group));
    point_count = new QSpinBox(points_group);
    // The range must precede the value: a spin box starts with 0 to 99 and would cut 1000 down. A
    // maximum of 500 makes it start at 500.
    point_count->setRange(MIN_POINT_COUNT, max_point_count);
    point_count->setSingleStep(POINT_COUNT_STEP);
    point_count->setValue(DEFAULT_POINT_COUNT);
    points_layout->addWidget(point_count);
    layout->add_widget(points_group);
    log_x = new QCheckBox(QStringLiteral("LOG X"), row);
    layout->add_widget(log_x);
}
