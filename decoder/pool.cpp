#include "decoder/pool.h"

namespace m4v {

void dropReference(CVideoFrame* f) {
    if (!f || f->refCount == 0) return;
    if (--f->refCount == 0) {
        f->stateFlags = 0;
        f->userDataLength = 0;
    }
}

}  // namespace m4v
