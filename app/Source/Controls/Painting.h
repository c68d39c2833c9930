#pragma once
// What the application's own painting keeps to. No state; main thread, as painting.

namespace tw::ui {

// Qt's raster engine hands a fill or copy of more than about 96 rows to its thread pool in
// parts and waits for them: for the small areas a ticking display repaints, the hand-over and
// the pool's wake-ups cost more than the copy. Such areas are drawn in bands of this many rows.
inline constexpr int kRowsDrawnOnOneThread = 64;

}  // namespace tw::ui
