#pragma once

#include <QFrame>
#include <optional>

#include "sensor_spacing.h"

class QLabel;
class QLineEdit;
class WrappingLabel;

// Where the user enters the distance between the sensors for this run, so that A − B also reads
// as a gradient in nT/m. The text is read when editing ends (Enter or leaving the field); a text
// that is not a distance above zero is refused with a plain message below the field and leaves no
// spacing in effect. Nothing is remembered between runs.
class SensorSpacingField : public QFrame {
    Q_OBJECT
public:
    explicit SensorSpacingField(QWidget* parent = nullptr);

    const std::optional<SensorSpacing>& spacing() const { return _spacing; }
    // Types text into the field and reads it, as the user's Enter would.
    void enter(const QString& text);

    QLineEdit* line_edit() const { return _edit; }
    QLabel* message_label() const;
    // The message under the field leaves its layout, for a window that shows it across a wider
    // box; the field goes on filling it.
    QWidget* take_message_label();

signals:
    void spacing_changed(const std::optional<SensorSpacing>& spacing);

private:
    void _read();

    std::optional<SensorSpacing> _spacing;
    QLineEdit* _edit = nullptr;
    WrappingLabel* _message = nullptr;
};
