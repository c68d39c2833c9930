/*
 * Draws a greyscale abstract background from static tables of polygons and fits it into any frame.
 * StyleKitResizedRect places the square canvas inside the target frame.
 * drawBackgroundAbstractWithFrame then maps canvas coordinates onto that rectangle on the current
 * graphics context. It builds grey colours from the palette levels and gradients from pairs of
 * those colours. Each polygon is clipped and filled with its gradient, all inside a half-alpha
 * transparency layer. imageOfBackgroundAbstract wraps the same drawing, with Fill resizing, in one
 * shared canvas-sized image.
 */
#include "app/drawing/StyleKit.h"

#include <QColor>
#include <QPainterPath>
#include <cmath>
#include <vector>

#include "app/drawing/GraphicsContext.h"
#include "app/drawing/StyleKitBackgroundTable.h"
#include "platform/foundation/NoDestructor.h"

namespace {

// Side of the square canvas; every vertex and gradient point in the table is in this coordinate
// space.
constexpr double kCanvas = tw::background::kCanvasSize;

// Takes `vertexCount` points starting at `firstVertex` in the shared vertex table and closes them
// back to the first; reads `vertices[0]`, so the shape needs at least one vertex.
QPainterPath polygonPath(const tw::background::ShapeEntry& shape) {
  auto vertices = tw::background::vertices().subspan(shape.firstVertex, shape.vertexCount);
  QPainterPath path;
  path.moveTo(vertices[0].x, vertices[0].y);
  for (std::size_t i = 1; i < vertices.size(); ++i) path.lineTo(vertices[i].x, vertices[i].y);
  path.lineTo(vertices[0].x, vertices[0].y);
  path.closeSubpath();
  return path;
}

}  // namespace

QRectF StyleKitResizedRect(QRectF rect, StyleKitResizing mode, QRectF target) {
  // A default (null) target means "no frame given", so the canvas keeps its own rectangle.
  if (rect == target || target == QRectF()) return rect;
  // A canvas without area has nothing to scale; dividing by it would give no rectangle at all.
  if (rect.width() == 0 || rect.height() == 0) return rect;
  // std::abs keeps the scales positive for a target with negative width or height.
  double scaleX = std::abs(target.width() / rect.width());
  double scaleY = std::abs(target.height() / rect.height());
  // For a 100×100 rect into a 200×50 target, Fit gives 0.5 (50×50), Fill gives 2 (200×200) and
  // Stretch keeps 2 and 0.5 (200×50).
  switch (mode) {
    case StyleKitResizingFit:
      scaleX = scaleY = std::min(scaleX, scaleY);
      break;
    case StyleKitResizingFill:
      scaleX = scaleY = std::max(scaleX, scaleY);
      break;
    case StyleKitResizingCenter:
      scaleX = scaleY = 1.0;
      break;
    case StyleKitResizingStretch:
    default:
      break;
  }
  QRectF result = rect.normalized();
  result.setWidth(result.width() * scaleX);
  result.setHeight(result.height() * scaleY);
  // Every mode centres the result on the target, so Fill's 200×200 overhangs the 200×50 target by
  // 75 above and below.
  result.moveTo(target.x() + (target.width() - result.width()) / 2,
                target.y() + (target.height() - result.height()) / 2);
  return result;
}

void StyleKit::initialize() {}

void StyleKit::drawBackgroundAbstract() {
  // The target equals the canvas, so StyleKitResizedRect returns it unchanged and the scale is 1.
  drawBackgroundAbstractWithFrame(QRectF(0, 0, kCanvas, kCanvas), StyleKitResizingFit);
}

void StyleKit::drawBackgroundAbstractWithFrame(QRectF targetFrame, StyleKitResizing resizing) {
  tw::GraphicsContext* context = tw::GraphicsContext::current();
  if (context == nullptr) return;
  context->saveGState();
  QRectF resized = StyleKitResizedRect(QRectF(0, 0, kCanvas, kCanvas), resizing, targetFrame);
  // Translating before scaling keeps the offset in target units while the later scale maps canvas
  // units to the resized size.
  context->translateCTM(resized.x(), resized.y());
  context->scaleCTM(resized.width() / kCanvas, resized.height() / kCanvas);

  std::vector<QColor> colors;
  colors.reserve(tw::background::paletteLevels().size());
  for (double level : tw::background::paletteLevels()) {
    const auto grey = static_cast<float>(level);
    colors.push_back(QColor::fromRgbF(grey, grey, grey, 1.0f));
  }
  std::vector<tw::LinearGradient> gradients;
  gradients.reserve(tw::background::gradients().size());
  for (const auto& entry : tw::background::gradients()) {
    // Gradient entries index the palette, so startLevel and endLevel must be below
    // paletteLevels().size().
    gradients.push_back({colors[entry.startLevel], colors[entry.endLevel]});
  }

  context->saveGState();
  context->setAlpha(0.5);
  context->beginTransparencyLayer();
  for (const auto& shape : tw::background::shapes()) {
    context->saveGState();
    context->beginTransparencyLayer();
    context->clipToPath(polygonPath(shape));
    QPainterPath path = polygonPath(shape);
    context->saveGState();
    context->clipToPath(path);
    context->drawLinearGradient(
        gradients[shape.gradient], QPointF(shape.from.x, shape.from.y),
        QPointF(shape.to.x, shape.to.y),
        tw::kGradientDrawsBeforeStartLocation | tw::kGradientDrawsAfterEndLocation);
    context->restoreGState();
    context->endTransparencyLayer();
    context->restoreGState();
  }
  context->endTransparencyLayer();
  context->restoreGState();
  // Balances the save made before the CTM changes, leaving the caller's state as it was.
  context->restoreGState();
}

std::shared_ptr<tw::DrawingHandlerImage> StyleKit::imageOfBackgroundAbstract() {
  // A function-local static, built on the first call and never destroyed; every call returns the
  // same shared_ptr.
  static const tw::NoDestructor<std::shared_ptr<tw::DrawingHandlerImage>> image(
      std::make_shared<tw::DrawingHandlerImage>(QSizeF(kCanvas, kCanvas), false, [](const QRectF&) {
        drawBackgroundAbstractWithFrame(QRectF(0, 0, kCanvas, kCanvas), StyleKitResizingFill);
        return true;
      }));
  return *image;
}
