/*
 * Paints a vertical gradient over black and fades it into new colours. setColors keeps the old
 * colour list in from_, resets progress_ and the cached image, and starts the animation, whose
 * ticks store the eased value in progress_ and ask for a repaint. While progress_ is below 1 every
 * paint draws the blended gradient directly. At rest paintEvent draws it once into drawn_ at
 * device-pixel size and afterwards only copies the repainted region from that image.
 */
#include "app/Source/MainWindow/GradientBackgroundView.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "app/Source/Controls/Painting.h"
#include "platform/ui/Animation.h"

namespace tw {

namespace {

QColor blend(const QColor& a, const QColor& b, double t) {
  // Linear mix per channel: with t 0.25, going from 0.2 to 0.6 gives 0.2 + 0.4 × 0.25 = 0.3.
  auto mix = [t](double x, double y) { return static_cast<float>(x + (y - x) * t); };
  return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                          mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF()));
}

}  // namespace

GradientBackgroundView::GradientBackgroundView(QWidget* parent)
    : QWidget(parent), animation_(new QVariantAnimation(this)) {
  // Allowed because paintGradient fills the whole rect black first, so Qt need not clear the
  // background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setDuration(250);
  animation_->setEasingCurve(tw::ui::TimingFunction::easeInEaseOut());
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toDouble();
    update();
  });
}

void GradientBackgroundView::setColors(std::vector<QColor> colors, bool animated) {
  from_ = colors_;
  colors_ = std::move(colors);
  animation_->stop();
  // A hidden view jumps straight to the new colours (1.0), so no animation is started.
  progress_ = animated && isVisible() ? 0.0 : 1.0;
  // The cached image shows the old colours; clearing it makes the next paint at rest redraw it.
  drawn_ = QImage();
  if (progress_ < 1.0) animation_->start();
  update();
}

void GradientBackgroundView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (progress_ < 1.0) return paintGradient(painter);  // the colours are on their way
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  // Rebuilt when the size or scale changes: 400×300 at ratio 2 needs an 800×600 image.
  if (drawn_.size() != pixels || drawn_.devicePixelRatio() != ratio) {
    drawn_ = QImage(pixels, QImage::Format_RGB32);
    drawn_.setDevicePixelRatio(ratio);
    QPainter onImage(&drawn_);
    paintGradient(onImage);
  }
  // Source mode copies the image's pixels as they are, with no blending over what is there.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& area : event->region()) {
    // Each band is at most kRowsDrawnOnOneThread rows tall; the last one is cut to the rows left,
    // area.bottom() + 1 - top.
    for (int top = area.top(); top <= area.bottom(); top += tw::ui::kRowsDrawnOnOneThread) {
      const QRect band(area.left(), top, area.width(),
                       std::min(tw::ui::kRowsDrawnOnOneThread, area.bottom() + 1 - top));
      // The source rect is in image pixels: a band at (10,20) sized 100×30 at ratio 2 reads
      // (20,40) sized 200×60.
      painter.drawImage(band, drawn_,
                        QRectF(QPointF(band.topLeft()) * ratio, QSizeF(band.size()) * ratio));
    }
  }
}

void GradientBackgroundView::paintGradient(QPainter& painter) const {
  painter.fillRect(rect(), Qt::black);  // the layer's background
  if (colors_.empty()) return;
  QLinearGradient gradient(0, 0, 0, height());  // top to bottom
  const std::size_t n = colors_.size();
  for (std::size_t i = 0; i < n; ++i) {
    QColor target = colors_[i];
    QColor color = target;
    if (progress_ < 1.0) {
      // Colours past the end of the old list fade in from transparent black.
      const QColor start = i < from_.size() ? from_[i] : QColor(0, 0, 0, 0);
      color = blend(start, target, progress_);
    }
    // Stops are spread evenly, so three colours sit at 0, 0.5 and 1; a single colour goes at 0,
    // which also avoids dividing by zero.
    gradient.setColorAt(n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1), color);
  }
  painter.fillRect(rect(), gradient);
}

}  // namespace tw
