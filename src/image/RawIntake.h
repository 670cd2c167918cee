// Raw intake: the camera core writes a frame as rows without gaps; image rows are padded to
// their stride, so rows narrower than the stride are spread out in place before any step.
#pragma once

#include "image/DibImage.h"
#include "image/RunKernel.h"

namespace korvel::image {

// In place over the whole image: spreads packed rows (width x bytes per pixel each) to their
// stride positions, last row first so nothing is overwritten before it moves, and clears the
// padding that is left behind.
int RowUnpackKernel(const KernelCall& call);

// 1 when the rows are at their stride positions afterwards (also when nothing had to move),
// 0 for an image without storage.
int UnpackRows(DibImage& raw);

} // namespace korvel::image
