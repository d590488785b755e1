// Drivers of the packed destinations from 4:2:2 sources: the YUV packers
// (UYVY, UyVy, YUY2, YuYv, VUYA, AYUV) and the RGB formats. The driver
// templates of the 4:2:0 packed destinations, run on the 4:2:2 schedules;
// one RowJob kernel per destination row, the set's row form of D.
#pragma once
#include "convert/drivers420/filtered.h"
#include "convert/drivers420/packed.h"
#include "convert/drivers422/schedules422.h"
#include "convert/drivers422/source422.h"
#include "convert/jobs.h"
#include "convert/kernel_set.h"
#include "convert/row_forms.h"

namespace m4v::cc {

// Frame serves the frame, field and both chroma-filter entries (the table's
// serving map); the others have their own schedules.
template <class T, int D, int V>
constexpr DriverFn packedDriver422() {
    if constexpr (!kRowForms[D].built()) return nullptr;
    else if constexpr (V == V_FRAME) return &packedRows<T, D, Frame422Schedule>;
    else if constexpr (V == V_FIELD_SWAP) return &packedRows<T, D, FieldSwap422Schedule>;
    else if constexpr (V == V_BLEND && kAverageYUVForms.built()) return &blendRows<T, D, Blend422Schedule>;
    else if constexpr (V == V_FIELD_INTERP && kInterp4YUVForms.built())
        return &fieldInterpRows<T, D, FieldInterp422Schedule>;
    else return nullptr;
}

}  // namespace m4v::cc
