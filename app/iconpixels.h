// The window icon's drawn sizes as pixels, made from the packaged PNGs when
// the program is built (app/embedicon.cpp): decoding PNG at start-up costs
// more than the rest of the icon's work together.
#pragma once

#include <QtGlobal>

struct IconPixels {
    int size;                    // width and height
    const quint32 *pixels;       // QImage::Format_ARGB32_Premultiplied, row by row
};

// The title bar's size and the task switcher's.
extern const IconPixels kWindowIconPixels[2];
