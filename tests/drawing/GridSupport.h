// Flat grids of faces in front of a camera at the origin looking along +z, for the cases of
// groups whose faces do not fit one batch. Used by the drawing and the DirectX 7 tests.
#pragma once

#include <algorithm>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"

namespace grid_test {

struct Grid {
    const char* name;
    u16 columns, rows;        // cells
    f32 width, height;        // of a cell
    f32 depth;                // z of the grid's plane
    bool diagonal;            // a third face per cell, across the other diagonal
    bool turns;               // faces take texture coordinates 0, 1 and 2 by turns, so that no corner shares a vertex
    u32 faces_per_group = 0;  // 0: one group of every face

    u32 Faces() const { return static_cast<u32>(columns) * rows * (diagonal ? 3u : 2u); }
};

// 30,000 faces over 101 x 101 vertices, wholly inside the view of a 640 x 480 or 160 x 120
// viewport: 90,000 indices, more than one indexed draw takes.
inline Grid SharedGrid() { return Grid{"shared vertices", 100, 100, 0.4f, 0.4f, 100.0f, true, false}; }
// The same faces without shared corners: 90,000 vertices, more than u16 indices can name.
inline Grid TurnsGrid() { return Grid{"coordinates by turns", 100, 100, 0.4f, 0.4f, 100.0f, true, true}; }
// A grid a little wider than the view at z = 10 (half a width of 5.52 in a 640 x 480
// viewport): the faces of its outer columns are clipped into fans that take more room in
// the batch than their faces were given.
inline Grid CrossingGrid() { return Grid{"crossing the view", 4, 60, 3.0f, 0.12f, 10.0f, false, false}; }

// The grid as a mesh of db, centred on the view axis, every face drawn (no culling).
inline KVR_Mesh* MakeGrid(KVR_Database* db, const Grid& g)
{
    const u32 across = g.columns + 1u, down = g.rows + 1u;
    const u32 faces = g.Faces();
    const u32 perGroup = g.faces_per_group ? g.faces_per_group : faces;
    const u32 groups = (faces + perGroup - 1) / perGroup;
    const u32 uvCount = g.turns ? 3u : across * down;
    KVR_Mesh* m = new KVR_Mesh(db, nullptr, g.name);
    EXPECT_EQ(m->Allocate(static_cast<int>(groups), static_cast<int>(across * down), static_cast<int>(uvCount)), 0);
    for (u32 r = 0; r < down; ++r) {
        for (u32 c = 0; c < across; ++c) {
            const u32 v = r * across + c;
            m->m_positions[v] = Vector3((static_cast<f32>(c) - g.columns * 0.5f) * g.width,
                                        (static_cast<f32>(r) - g.rows * 0.5f) * g.height, g.depth);
            if (!g.turns) m->m_uvs[v] = Vector2(static_cast<f32>(c) / g.columns, static_cast<f32>(r) / g.rows);
        }
    }
    if (g.turns) {
        m->m_uvs[0] = Vector2(0.0f, 0.0f);
        m->m_uvs[1] = Vector2(1.0f, 0.0f);
        m->m_uvs[2] = Vector2(0.0f, 1.0f);
    }
    std::vector<KVR_Face> all;
    for (u32 r = 0; r < g.rows; ++r) {
        for (u32 c = 0; c < g.columns; ++c) {
            const u16 a = static_cast<u16>(r * across + c), b = static_cast<u16>(a + 1);
            const u16 d = static_cast<u16>(a + across), e = static_cast<u16>(d + 1);
            std::vector<std::tuple<u16, u16, u16>> cell = {{a, b, d}, {b, e, d}};
            if (g.diagonal) cell.push_back({a, b, e});
            for (auto [x, y, z] : cell) {
                KVR_Face f{};
                f.vertex[0] = x, f.vertex[1] = y, f.vertex[2] = z;
                for (int k = 0; k < 3; ++k) f.uv[k] = g.turns ? static_cast<u16>(all.size() % 3) : f.vertex[k];
                all.push_back(f);
            }
        }
    }
    for (u32 k = 0; k < groups; ++k) {
        KVR_VertexLighting_Group& group = m->m_groups[k];
        const u32 first = k * perGroup, count = std::min(perGroup, faces - first);
        group.AllocateFaces(count);
        std::copy(all.begin() + first, all.begin() + first + count, group.m_faces);
    }
    m->m_draw_mode = 0;
    EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
    return m;
}

// A drawn triangle by its corners' screen positions, in an order that does not depend on
// the order of drawing.
using Corners = std::tuple<f32, f32, f32, f32, f32, f32>;

inline std::vector<Corners> Sorted(std::vector<Corners> triangles)
{
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

}  // namespace grid_test
