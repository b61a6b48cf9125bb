// The platform calls the plug-in's engine has nothing behind: no Direct3D device and no
// text output on surfaces, since it opens no display.
#include "DirectX/DXCommon.h"
#include "Windows/Windows.h"

namespace dx {

HRESULT CreateDirect3D(IDirectDraw7*, IDirect3D7** out)
{
    if (out) *out = nullptr;
    return DDERR_UNSUPPORTED;
}

}  // namespace dx

namespace win {

HDC CreateSurfaceDC(const DCTarget&) { return nullptr; }

BOOL DeleteSurfaceDC(HDC) { return FALSE; }

}  // namespace win
