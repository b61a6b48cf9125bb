// The Direct3D-style half is not needed by these tests: a weak stand-in for its
// factory lets them link whether or not that half is pulled into the program; the
// real factory replaces it when it is.
#include "DirectX/DXCommon.h"

namespace dx {

__attribute__((weak)) HRESULT CreateDirect3D(IDirectDraw7*, IDirect3D7** out) {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
}

}  // namespace dx
