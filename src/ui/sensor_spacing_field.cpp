/*
 * Turns the text typed into a one-line entry into an optional spacing and tells listeners when
 * that value changes. Both ways in, the end of editing and enter(), lead to _read(), which parses
 * the text, updates the message below the entry, stores the result and then announces it.
 */
#include "sensor_spacing_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "theme.h"
#include "wrapping_label.h"

namespace {

constexpr int EDIT_WIDTH_PX = 72;

}  // namespace

SensorSpacingField::SensorSpacingField(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("sensorSpacing"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* caption = new QLabel(QStringLiteral("Sensor spacing"), this);
    caption->setObjectName(QStringLiteral("controlHint"));
    row->addWidget(caption);
    _edit = new QLineEdit(this);
    _edit->setObjectName(QStringLiteral("sensorSpacingEdit"));
    _edit->setPlaceholderText(QStringLiteral("none"));
    _edit->setFixedWidth(EDIT_WIDTH_PX);
    _edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QString tip = QStringLiteral(
        "Distance between the sensors in metres, for this run only. With it, A − B is also shown "
        "as a gradient in nT/m in the readouts, the statistics and the exports (never in the "
        "recording). Empty: nT only.");
    _edit->setToolTip(tip);
    caption->setToolTip(tip);
    row->addWidget(_edit);
    auto* unit = new QLabel(QStringLiteral("m"), this);
    unit->setObjectName(QStringLiteral("controlHint"));
    row->addWidget(unit);
    row->addStretch(1);
    layout->addLayout(row);
    _message = new WrappingLabel(QString(), this);
    _message->setObjectName(QStringLiteral("controlHint"));
    _message->setVisible(false);
    layout->addWidget(_message);
    connect(_edit, &QLineEdit::editingFinished, this, &SensorSpacingField::_read);
}

QLabel* SensorSpacingField::message_label() const { return _message; }

// removeWidget() neither hides nor reparents the label, so it stays a child of this field until
// the caller places it elsewhere. _read() goes on writing through _message, so the label must live
// as long as the field is used.
QWidget* SensorSpacingField::take_message_label() {
    layout()->removeWidget(_message);
    return _message;
}

void SensorSpacingField::enter(const QString& text) {
    // setText() does not emit editingFinished, so the read has to be called by hand.
    _edit->setText(text);
    _read();
}

void SensorSpacingField::_read() {
    const QString text = _edit->text();
    const SensorSpacing::Parsed parsed = SensorSpacing::parse(text);
    // An empty field is the way back to nT only: its message is a hint, not a warning.
    const bool warning = !parsed.spacing && !text.trimmed().isEmpty();
    _message->setProperty("warning", warning);
    // A changed dynamic property does not restyle a widget by itself.
    theme::refresh_style(_message);
    _message->setText(parsed.error);
    _message->setVisible(!parsed.error.isEmpty());
    // None to 0.5 m, 0.5 to 0.6 and 0.6 to none are changes. Two refused texts in a row are not,
    // though the message may differ.
    const bool changed =
        parsed.spacing.has_value() != _spacing.has_value() ||
        (parsed.spacing && _spacing && parsed.spacing->metres() != _spacing->metres());
    // Stored before the signal, so a slot that asks spacing() already gets the new value.
    _spacing = parsed.spacing;
    if (changed) emit spacing_changed(_spacing);
}
