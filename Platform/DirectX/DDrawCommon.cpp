// Identifiers, the reference-counted base and the failure injection of the dx layer.
#include "DirectX/DXCommon.h"

#include <mutex>
#include <vector>

namespace dx {

// Our own identifier values: "KVR" in the first word, the interface in the last byte.
#define KVR_DX_IID(name, n)                                                                                            \
    const IID name = {0x4B565200u + (n), 0x7D3A, 0x11E9, {0x8A, 0x51, 0x4B, 0x61, 0x76, 0x6F, 0x72, (n)}}
// The number goes into both the first word and the last byte, so IID_IDirect3D7 starts with
// 0x4B565210 and ends in 0x10. Two interfaces given the same number would compare equal in
// QueryInterface.
KVR_DX_IID(IID_IUnknown, 0x00);
KVR_DX_IID(IID_IDirectDraw7, 0x01);
KVR_DX_IID(IID_IDirectDrawSurface7, 0x02);
KVR_DX_IID(IID_IDirectDrawPalette, 0x03);
KVR_DX_IID(IID_IDirectDrawClipper, 0x04);
KVR_DX_IID(IID_IDirectDrawColorControl, 0x05);
KVR_DX_IID(IID_IDirect3D7, 0x10);
KVR_DX_IID(IID_IDirect3DDevice7, 0x11);
KVR_DX_IID(IID_IDirect3DVertexBuffer7, 0x12);
KVR_DX_IID(IID_IDirect3DHALDevice, 0x20);
KVR_DX_IID(IID_IDirect3DRGBDevice, 0x21);
#undef KVR_DX_IID

HRESULT IUnknown::QueryInterface(const IID& iid, void** out)
{
    if (!out) return DDERR_INVALIDPARAMS;
    if (iid == IID_IUnknown) {
        AddRef();
        *out = this;
        return DD_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

u32 IUnknown::AddRef() { return ++m_refs; }

u32 IUnknown::Release()
{
    // The count is kept in a local because the object, and m_refs with it, is gone after the
    // delete.
    const u32 left = --m_refs;
    if (left == 0) delete this;
    return left;
}

namespace {

// A fault lets skip matching calls pass, then fails the next count of them. With skip 2 and count
// 1 the third call fails and the entry is removed.
struct Fault {
    FaultOp op;
    HRESULT code;
    i32 count;
    i32 skip;
};

std::mutex g_fault_mutex;
std::vector<Fault> g_faults;

}  // namespace

void InjectFault(FaultOp op, HRESULT code, i32 count, i32 skip)
{
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    g_faults.push_back({op, code, count, skip});
}

void ClearFaults()
{
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    g_faults.clear();
}

// The oldest entry for the operation decides alone; later ones for the same operation wait until
// it is used up.
bool TakeFault(FaultOp op, HRESULT* code)
{
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    for (size_t i = 0; i < g_faults.size(); ++i) {
        Fault& f = g_faults[i];
        if (f.op != op) continue;
        if (f.skip > 0) {
            --f.skip;
            return false;
        }
        if (code) *code = f.code;
        // The code is copied out before this, since erasing ends the entry. A count of zero or
        // less still fires once.
        if (--f.count <= 0) g_faults.erase(g_faults.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

}  // namespace dx
