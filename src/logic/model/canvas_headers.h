#pragma once
// The header strips around a screen's zone area, in logical pixels: the same at every zoom. Kept
// free of Qt so that exports reading stored screens agree with the canvas without a display.

namespace velquor {

inline constexpr int COL_HEADER_H = 26;
inline constexpr int ROW_HEADER_W = 40;

}  // namespace velquor
