// Drivers of the 16-bit destinations from 4:2:2 sources: "P210", "P216",
// "P010", "P016", "Y210", "Y216", "v210". Null while not built.
#pragma once
#include "convert/drivers422/source422.h"
#include "convert/formats.h"
#include "convert/jobs.h"
#include "convert/kernel_set.h"
#include "convert/row_forms.h"

namespace m4v::cc {

template <class T, int D, int V>
constexpr DriverFn deepDriver422() {
    return nullptr;
}

}  // namespace m4v::cc
