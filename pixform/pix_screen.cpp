/*
 * Clamps the origin before measuring what is left, so a start past the edge still gets one byte
 * column and row: 640,400,0,0 gives 632,399,8,1.
 */
#include "pix_screen.hpp"

#include <algorithm>

pix_rect pix_screen_window(int x, int y, int w, int h) {
    int column = std::clamp(x, 0, PIX_SCREEN_WIDTH - 1) / 8;
    int row = std::clamp(y, 0, PIX_SCREEN_HEIGHT - 1);
    int width = std::clamp(w, 0, PIX_SCREEN_WIDTH);
    int height = std::clamp(h, 0, PIX_SCREEN_HEIGHT);
    int bytes = width == 0 ? PIX_ROW_BYTES : (width + 7) / 8;
    if (height == 0) height = PIX_SCREEN_HEIGHT;
    bytes = std::min(bytes, PIX_ROW_BYTES - column);
    height = std::min(height, PIX_SCREEN_HEIGHT - row);
    return {column * 8, row, bytes * 8, height};
}
