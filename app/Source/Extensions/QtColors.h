#pragma once
// The framework's plain colour values as toolkit colours and back. Stateless; any thread.

#include <QColor>

#include "core/Source/Model/BTColor.h"

namespace tw::app {

inline QColor qColor(const BTColor& c) {
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                          static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

inline BTColor btColor(const QColor& color) {
  const QColor c = color.toRgb();
  return BTColor{c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

}  // namespace tw::app
