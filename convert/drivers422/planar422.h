// Drivers of the planar destinations from 4:2:2 sources: "I420"/"YV12"
// (format 0), the same with the chroma planes exchanged (format 2) and
// "I422"/"YV16" (format 1). Null while not built.
#pragma once
#include "convert/drivers422/source422.h"
#include "convert/formats.h"
#include "convert/jobs.h"
#include "convert/kernel_set.h"
#include "convert/row_forms.h"

namespace m4v::cc {

template <class T, int D, int V>
constexpr DriverFn planarDriver422() {
    return nullptr;
}

}  // namespace m4v::cc
