// Software mirror of a raw frame, for sensors that cannot mirror by themselves.
#pragma once

#include "image/DibImage.h"
#include "image/RunKernel.h"

namespace korvel::image {

// param1: reverse every row pixel by pixel; param2: take the rows in reverse order. The
// destination must not be the source.
int MirrorKernel(const KernelCall& call);

// Mirrors the image through a temporary image of its format and copies the result back.
// 1 on success or when nothing is asked; 0 when the image is empty or no temporary can be made.
int SoftwareMirror(DibImage& raw, bool horizontal, bool vertical);

} // namespace korvel::image
