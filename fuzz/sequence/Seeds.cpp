// The seed corpus: inputs written operation by operation.
#include "Session.h"

namespace kvr_sequence {

// Inputs written operation by operation.
class Program {
public:
    explicit Program(u8 options) { m_bytes.push_back(options); }

    // The operation with arguments from a fixed sequence of its own.
    Program& Add(Op op, u32 variant = 0, std::initializer_list<u8> first = {})
    {
        std::vector<u8> args(first);
        u32 state = 2654435761u * (static_cast<u32>(op) + 1) + 40503u * variant + 17u;
        while (args.size() < 48) {
            state = state * 1664525u + 1013904223u;
            args.push_back(static_cast<u8>(state >> 24));
        }
        m_bytes.push_back(static_cast<u8>(op));
        m_bytes.push_back(static_cast<u8>(args.size()));
        m_bytes.insert(m_bytes.end(), args.begin(), args.end());
        return *this;
    }

    // Something of every kind, a tick and a frame.
    Program& Scene(u32 variant)
    {
        Add(kNewDatabase, variant).Add(kNewTexture, variant, {1, 0, 0, 1, 1}).Add(kNewTexture, variant + 1);
        Add(kNewLightingMaterial, variant).Add(kNewTextureMaterial, variant);
        for (u32 k = 0; k < 3; ++k) Add(kNewMesh, variant + k);
        Add(kNewNode, variant).Add(kNewLight, variant, {0, 0, 0, 0}).Add(kNewLight, variant + 1);
        Add(kNewCamera, variant).Add(kNewLODControl, variant, {0, 0, 0, 1, 3});
        Add(kNewChannel, variant, {3, 0, 0}).Add(kNewChannel, variant + 1, {3, 0, 1}).Add(kNewChannel, variant + 2);
        Add(kNewSprite, variant).Add(kNewSprite, variant + 1).Add(kNewSpriteNodeData, variant);
        Add(kNewSpriteNode, variant).Add(kNewEmitterDefinition, variant).Add(kNewEmitter, variant, {0, 0, 0, 0, 1});
        Add(kLoadSpriteTable, variant).Add(kNewTextureAnimation, variant);
        Add(kNewInstance, variant, {0, 0, 1}).Add(kNewInstance, variant + 1, {0, 1, 0});
        Add(kNewFont3D, variant).Add(kNewTextSequence, variant, {0, 0, 0, 1}).Add(kNewBitmapFont, variant);
        Add(kNewKeeper, variant);
        Add(kTick, variant).Add(kFrame, variant, {0xFF});
        return *this;
    }

    const std::vector<u8>& Bytes() const { return m_bytes; }

private:
    std::vector<u8> m_bytes;
};

void WriteSeeds(const char* folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto write = [folder](const std::string& name, const Program& p) {
        const std::vector<u8>& b = p.Bytes();
        if (!kvr_fuzz::WriteFile(std::string(folder) + "/" + name, std::string(b.begin(), b.end()))) {
            std::fprintf(stderr, "sequence fuzz: cannot write %s/%s\n", folder, name.c_str());
            std::exit(1);
        }
    };
    // Options: 0x40 the software device first; threads 2 + options % 6; detail (options >> 3) % 5.
    // One input per operation, on a scene of everything, on either device, then every
    // operation in turn.
    for (int op = 0; op < kOpCount; ++op) {
        const u8 options = static_cast<u8>((op & 1 ? 0x40 : 0) | (op % 6) | ((op % 5) << 3));
        Program p(options);
        p.Scene(static_cast<u32>(op));
        for (u32 k = 0; k < 4; ++k) p.Add(static_cast<Op>(op), k);
        p.Add(kTick, 9).Add(kFrame, 9, {0xFF}).Add(kSave, 9, {0, 0});
        write(std::string(kOpNames[op]), p);
    }
    for (u8 device : {0x00, 0x40}) {
        Program p(static_cast<u8>(device | 0x23));
        p.Scene(100);
        for (int op = 0; op < kOpCount; ++op) p.Add(static_cast<Op>(op), 100 + static_cast<u32>(op));
        p.Add(kFrame, 101, {0xFF});
        write(device ? "all-software" : "all-dx7", p);
    }
    // What is bound together, deleted one after the other or together: a deletion's pick 0xF1 is
    // the thing touched last but one, 0xF0 the last.
    struct Focused {
        const char* name;
        Op op;
        std::initializer_list<u8> args;
        bool together;
    };
    // Picks of 0xF0 name what was made last: a level-of-detail control with two levels (database
    // 2, the scene's, no new database, no parent, "geometry", two levels there without a
    // material, built), a
    // node with a channel on its matrix, a lighting material with a mesh whose groups use it.
    const u8 kLast = 0xF0;
    const Focused focused[] = {
        {"copy-of-a-sprite-texture", kCopyReference, {0, kLast}, false},
        {"copy-of-a-channel-target", kCopyReference, {2, kLast}, false},
        {"copy-of-a-level", kCopyHolder, {0, kLast, 0}, false},
        {"copy-of-a-group", kCopyHolder, {2, kLast, 0}, false},
        {"keeper", kNewKeeper, {kLast, 1, 0}, true},
        {"keeper-other-database", kNewKeeper, {kLast, 0, 0, 0}, true},
        {"keeper-database", kNewKeeper, {kLast, 1, 0}, false},
    };
    for (const Focused& f : focused) {
        Program p(0x03);
        p.Scene(300);
        p.Add(kNewLODControl, 300, {2, 1, 7, 1, 2, 1, 0, 100, 100, 7, 1, 3, 100, 100, 7, 1});
        p.Add(kNewNode, 300, {2, 1, 7, 0, 1}).Add(kNewChannel, 300, {2, 0, 0, kLast, 1, 0, 0, 0, 0});
        p.Add(kNewSprite, 300, {2, 1, 0, kLast});
        p.Add(kNewLightingMaterial, 300, {2, 1, 0, 1});
        p.Add(kNewMesh, 300, {2, 1, 7, 1, 0, 3, 3, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kLast});
        p.Add(f.op, 300, f.args);
        if (f.together)
            p.Add(kDeleteTogether, 301, {1, 0xF0, 0xF1, 0, 0});
        else if (f.op == kNewKeeper)
            p.Add(kDeleteDatabase, 301, {1, 0xF0});
        else
            p.Add(kDelete, 301, {0xF1, 1}).Add(kDelete, 302, {0xF0, 1});
        p.Add(kTick, 303).Add(kFrame, 304, {0xFF});
        write(f.name, p);
    }
    // A texture moved into the node list of its database, which is then saved and drawn.
    Program moved(0x00);
    moved.Scene(400).Add(kNewTexture, 400, {0, 2, 1, 3, 0, 0, 2, 2}).Add(kMoveElement, 400, {kLast, kLast, 1});
    moved.Add(kSave, 400, {kLast, 2, 0}).Add(kFrame, 401, {0xFF});
    // Then the device changes: the moved texture lets go of the device texture it had.
    moved.Add(kSwitchDevice, 402, {1, 0}).Add(kFrame, 403, {0xFF});
    write("non-node-in-the-node-list", moved);
    // Two adapters of other card classes (options from 0x80): the second head on, modes, sizes
    // and states, frames and 2D drawing on both heads.
    for (u8 k = 0; k < 6; ++k) {
        Program p(static_cast<u8>(0x80 | (k * 7)));
        p.Scene(500 + k);
        p.Add(kDisplay, 500, {4, 0, 1}).Add(kFrame, 501, {1, 0xFF}).Add(kDraw2D, 502, {1, 5});
        for (u8 what = 0; what < 9; ++what) p.Add(kDisplay, 510 + what, {what, k});
        p.Add(kFrame, 520, {0, 0xFF}).Add(kDraw2D, 521, {0, 5}).Add(kDisplay, 522, {2, 0, 1}).Add(kFrame, 523, {0xFF});
        write("cards-" + std::to_string(k), p);
    }
    // Multi-resolution meshes built by the component, at levels, drawn and saved.
    Program mrm(0x00);
    mrm.Scene(600).Add(kNewMRMMesh, 600, {1, 7, 0, 0, 2, 9, 5}).Add(kEditMRM, 601, {kLast, 0, 3});
    mrm.Add(kFrame, 602, {0xFF}).Add(kEditMRM, 603, {kLast, 4}).Add(kSave, 604, {kLast, 2, 0}).Add(kFrame, 605, {0xFF});
    write("mrm", mrm);
    // A database of its own with a node, a specular lighting material (mode 2) and a mesh of
    // one face using it, a light and a channel on the node, saved whole: the values of each
    // read back.
    Program values(0x00);
    values.Scene(700).Add(kNewNode, 700, {0, 0, 7, 7, 21, 0});
    values.Add(kNewLightingMaterial, 700, {kLast, 1, 21, 0, 2, 40, 80, 120, 160, 200, 240, 30, 60, 90, 128});
    // The mesh: no parent, "body", one group, three vertices, one texture coordinate (0.5, 0.5),
    // one face of the material made last, culled, no texture material or texture.
    const std::initializer_list<u8> mesh = {kLast, 1,  7,   7,   0, 0,     0, 0, 100, 0, 0, 50, 255, 0, 50, 0,
                                            255,   50, 128, 128, 0, kLast, 0, 1, 2,   0, 0, 0,  1,   0, 0};
    values.Add(kNewMesh, 700, mesh);
    values.Add(kNewLight, 700, {kLast, 1, 7, 14}).Add(kNewChannel, 700, {2, 0, 0, kLast, 1});
    values.Add(kSave, 700, {kLast, 2, 0}).Add(kFrame, 701, {0xFF});
    write("save-values", values);
    // 2D polygons on the software device, now and then past the image's edges.
    Program past(0x40);
    past.Scene(800);
    for (u32 k = 0; k < 8; ++k) past.Add(kDraw2D, 800 + k, {5, 4, 0, 0, 0, 128, 128, 0, 0, 13, 0});
    write("2d-past-the-edges", past);
    // Debris with effects at texture detail 4, deleted with their mesh.
    Program chunks(static_cast<u8>(4 << 3));
    chunks.Scene(200).Add(kShatter, 200, {0, 1, 1}).Add(kSpawnChunks, 201, {0, 1, 1});
    chunks.Add(kFrame, 202, {0xFF}).Add(kDeleteTogether, 203).Add(kTick, 204).Add(kFrame, 205, {0xFF});
    write("chunks-with-effects", chunks);
}

}  // namespace kvr_sequence
