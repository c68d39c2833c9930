/*
 * A button drawn as a colour swatch. Clicking it opens the colour dialog with an alpha channel,
 * and a valid choice goes through chooseColor, which stores the colour and then calls the change
 * handler. setColor alone never calls the handler, so colours set from code aren't reported as
 * user changes.
 */
#include "app/Source/ActionEditor/ColorWell.h"

#include <QColorDialog>
#include <QPainter>
#include <QPainterPath>

#include "platform/foundation/Localization.h"

namespace tw::app {

ColorWell::ColorWell(QWidget* parent) : QPushButton(parent) {
  setCursor(Qt::PointingHandCursor);
  QObject::connect(this, &QPushButton::clicked, this, [this] {
    const QColor chosen =
        QColorDialog::getColor(color_, window(), QString(), QColorDialog::ShowAlphaChannel);
    // An invalid colour is a cancelled chooser: nothing changes.
    if (chosen.isValid()) chooseColor(chosen);
  });
}

void ColorWell::setColor(const QColor& color) {
  color_ = color;
  // It shows the colour and nothing else: assistive technologies are told it in words.
  const QColor rgb = color.toRgb();
  // Turns a fraction into a whole percentage, for example 0.5 into "50%".
  const auto percent = [](float part) { return QString::number(qRound(part * 100)) + "%"; };
  QString spoken = QString::fromStdString(tw::localized("red %1, green %2, blue %3"))
                       .arg(percent(rgb.redF()), percent(rgb.greenF()), percent(rgb.blueF()));
  // Opacity is spoken only when the colour is not fully opaque.
  if (rgb.alpha() < 255)
    spoken += QString::fromStdString(tw::localized(", %1 opaque")).arg(percent(rgb.alphaF()));
  setAccessibleDescription(spoken);
  update();
}

void ColorWell::chooseColor(const QColor& color) {
  setColor(color);
  if (handler_) handler_(this);
}

void ColorWell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(frame, 4, 4);
  p.setClipPath(path);
  // The checkerboard shows through a translucent colour.
  for (int y = 0; y < height(); y += 6)
    for (int x = 0; x < width(); x += 6)
      p.fillRect(x, y, 6, 6, ((x + y) / 6) % 2 ? QColor(204, 204, 204) : QColor(Qt::white));
  p.fillRect(rect(), color_);
  p.setClipping(false);
  // The border darkens while the button is pressed.
  p.setPen(QPen(QColor(0, 0, 0, isDown() ? 140 : 70), 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

}  // namespace tw::app
