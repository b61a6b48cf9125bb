// The scene model from assimp's scene: assimp's root node is the one top-level node, a
// node's meshes together are its host mesh, and node animation is evaluated from the first
// animation's keys.
#include "AssimpScene.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

namespace host {

namespace {

// assimp's matrices act on column vectors; the host's rows are their columns.
saa::Matrix HostMatrix(const aiMatrix4x4& a)
{
    return saa::Matrix{a.a1, a.b1, a.c1, a.d1, a.a2, a.b2, a.c2, a.d2, a.a3, a.b3, a.c3, a.d3, a.a4, a.b4, a.c4, a.d4};
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

std::array<float, 3> Colour(const aiMaterial* m, const char* key, unsigned int type, unsigned int index,
                            const std::array<float, 3>& fallback)
{
    aiColor4D c;
    if (m->Get(key, type, index, c) != AI_SUCCESS) return fallback;
    return {Clamp01(c.r), Clamp01(c.g), Clamp01(c.b)};
}

int ShadingModel(const aiMaterial* m)
{
    int mode = aiShadingMode_Gouraud;
    if (m->Get(AI_MATKEY_SHADING_MODEL, mode) != AI_SUCCESS) return 3;
    switch (mode) {
    case aiShadingMode_Flat:
    case aiShadingMode_NoShading: return 1;
    case aiShadingMode_Phong:
    case aiShadingMode_Blinn: return 4;
    default: return 3;
    }
}

// The diffuse picture, else the base colour's; -1 when the material has neither.
int AddTexture(const aiMaterial* m, saa::Scene& scene)
{
    for (aiTextureType type : {aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR}) {
        aiString path;
        if (m->GetTexture(type, 0, &path) != AI_SUCCESS || path.length == 0) continue;
        saa::Texture t;
        t.picture = path.C_Str();
        std::replace(t.picture.begin(), t.picture.end(), '\\', '/');
        // The exporter maps (u, v) to ((u - ou) / su, (1 - ov - v) / sv) with the host's V
        // pointing up; assimp's transform is (u, v) * scale + translation.
        aiUVTransform uv;
        if (m->Get(AI_MATKEY_UVTRANSFORM(type, 0), uv) == AI_SUCCESS) {
            const float sx = uv.mScaling.x, sy = uv.mScaling.y;
            t.uScale = sx != 0.0f ? 1.0f / sx : 0.0f;
            t.vScale = sy != 0.0f ? 1.0f / sy : 0.0f;
            t.uOffset = sx != 0.0f ? -uv.mTranslation.x / sx : 0.0f;
            t.vOffset = sy != 0.0f ? 1.0f - (1.0f - uv.mTranslation.y) / sy : 0.0f;
        }
        return scene.AddTexture(t);
    }
    return -1;
}

// A number of the node's metadata (glTF extras, FBX and COLLADA user properties); false
// when the node has no number of that name.
bool MetadataFloat(const aiMetadata* meta, const char* key, float& value)
{
    if (!meta) return false;
    for (unsigned int i = 0; i < meta->mNumProperties; ++i) {
        const aiMetadataEntry& e = meta->mValues[i];
        if (!e.mData) continue;
        if (meta->mKeys[i] != aiString(std::string(key))) {
            // glTF extras arrive as one entry holding their own metadata.
            if (e.mType == AI_AIMETADATA && MetadataFloat(static_cast<const aiMetadata*>(e.mData), key, value))
                return true;
            continue;
        }
        switch (e.mType) {
        case AI_INT32: value = static_cast<float>(*static_cast<const int32_t*>(e.mData)); return true;
        case AI_UINT64: value = static_cast<float>(*static_cast<const uint64_t*>(e.mData)); return true;
        case AI_FLOAT: value = *static_cast<const float*>(e.mData); return true;
        case AI_DOUBLE: value = static_cast<float>(*static_cast<const double*>(e.mData)); return true;
        default: return false;
        }
    }
    return false;
}

// The distance at which c + l d + q d^2 reaches level; 0 where it is there already.
float AttenuationDistance(float c, float l, float q, float level)
{
    if (level <= c) return 0.0f;
    if (q > 0.0f) return (-l + std::sqrt(l * l + 4.0f * q * (level - c))) / (2.0f * q);
    return l > 0.0f ? (level - c) / l : 0.0f;
}

// A light's range from the file's attenuation 1 / (c + l d + q d^2) of its intensity (its
// brightest colour component): full colour as far as that is at least 1, and nothing past
// where it falls below 1/256, one step of an 8-bit colour. False for a light that does not
// attenuate.
bool RangeFromAttenuation(const aiLight& light, float& start, float& end)
{
    const float c = light.mAttenuationConstant, l = light.mAttenuationLinear, q = light.mAttenuationQuadratic;
    if (!(l > 0.0f || q > 0.0f) || !std::isfinite(c) || !std::isfinite(l) || !std::isfinite(q) || c < 0.0f ||
        l < 0.0f || q < 0.0f)
        return false;
    const aiColor3D& colour = light.mColorDiffuse;
    float intensity = std::max({colour.r, colour.g, colour.b});
    if (!(intensity > 0.0f) || !std::isfinite(intensity)) intensity = 1.0f;
    start = AttenuationDistance(c, l, q, intensity);
    end = AttenuationDistance(c, l, q, 256.0f * intensity);
    return std::isfinite(start) && std::isfinite(end) && end > 0.0f;
}

// Key interpolation, clamped to the first and last key.
template <typename Key, typename Value, typename Blend>
Value Sample(const Key* keys, unsigned int count, double ticks, Value fallback, Blend blend)
{
    if (!keys || count == 0) return fallback;
    if (ticks <= keys[0].mTime) return keys[0].mValue;
    if (ticks >= keys[count - 1].mTime) return keys[count - 1].mValue;
    unsigned int i = 0;
    while (i + 1 < count && keys[i + 1].mTime <= ticks) ++i;
    const double span = keys[i + 1].mTime - keys[i].mTime;
    const float f = span > 0.0 ? static_cast<float>((ticks - keys[i].mTime) / span) : 0.0f;
    return blend(keys[i].mValue, keys[i + 1].mValue, f);
}

struct Loader {
    const aiScene* ai;
    saa::Scene& scene;
    std::map<std::string, const aiLight*> lights;
    std::vector<int> materials;  // assimp material -> host material
    std::vector<int> textures;   // assimp material -> host texture or -1
    std::shared_ptr<const aiScene> keep;
    bool meshes = true;  // false for the stand-ins an importer makes for a scene without meshes
    std::map<std::string, std::vector<std::pair<const aiNode*, int>>> named;  // host nodes by name

    void Materials()
    {
        for (unsigned int i = 0; i < ai->mNumMaterials; ++i) {
            const aiMaterial* m = ai->mMaterials[i];
            saa::Material h;
            aiString name;
            h.name = m->Get(AI_MATKEY_NAME, name) == AI_SUCCESS ? name.C_Str() : "";
            h.ambient = Colour(m, AI_MATKEY_COLOR_AMBIENT, {0.0f, 0.0f, 0.0f});
            h.diffuse = Colour(m, AI_MATKEY_COLOR_DIFFUSE, {1.0f, 1.0f, 1.0f});
            h.specular = Colour(m, AI_MATKEY_COLOR_SPECULAR, {0.0f, 0.0f, 0.0f});
            float shininess = 0.0f;
            if (m->Get(AI_MATKEY_SHININESS, shininess) == AI_SUCCESS) h.specularDecay = shininess;
            h.shadingModel = ShadingModel(m);
            materials.push_back(scene.AddMaterial(h));
            textures.push_back(AddTexture(m, scene));
        }
    }

    // The node's meshes as one: positions equal to the bit are one vertex, so that polygons
    // share their corners' vertices.
    void Mesh(const aiNode* node, int index)
    {
        saa::Node& host = scene.nodes[static_cast<size_t>(index)];
        std::map<std::tuple<float, float, float>, int> welded;
        bool polygons = false;
        for (unsigned int k = 0; k < node->mNumMeshes; ++k) {
            if (node->mMeshes[k] >= ai->mNumMeshes) continue;
            const aiMesh* mesh = ai->mMeshes[node->mMeshes[k]];
            std::vector<int> vertexOf(mesh->mNumVertices);
            for (unsigned int v = 0; v < mesh->mNumVertices; ++v) {
                const aiVector3D& p = mesh->mVertices[v];
                const auto [it, inserted] =
                    welded.emplace(std::make_tuple(p.x, p.y, p.z), static_cast<int>(host.mesh.vertices.size()));
                if (inserted) host.mesh.vertices.push_back(SAA_DVector{p.x, p.y, p.z, 1.0});
                vertexOf[v] = it->second;
            }
            const bool known = mesh->mMaterialIndex < materials.size();
            const int material = known ? materials[mesh->mMaterialIndex] : -1;
            const int texture = known ? textures[mesh->mMaterialIndex] : -1;
            const aiVector3D* uvs = mesh->HasTextureCoords(0) ? mesh->mTextureCoords[0] : nullptr;
            for (unsigned int f = 0; f < mesh->mNumFaces; ++f) {
                const aiFace& face = mesh->mFaces[f];
                saa::Polygon p;
                p.material = material;
                if (texture >= 0) p.textures.push_back(texture);
                for (unsigned int c = 0; c < face.mNumIndices; ++c) {
                    const unsigned int v = face.mIndices[c];
                    if (v >= mesh->mNumVertices) continue;
                    saa::Corner corner;
                    corner.vertex = vertexOf[v];
                    if (uvs) {
                        corner.u = uvs[v].x;
                        corner.v = uvs[v].y;
                    }
                    p.corners.push_back(corner);
                }
                if (p.corners.size() >= 3) polygons = true;
                host.mesh.polygons.push_back(std::move(p));
            }
        }
        if (polygons) host.type = SAA_MODEL_MESH;
    }

    void Node(const aiNode* node, int parent)
    {
        const std::string name = node->mName.C_Str();
        const auto light = lights.find(name);
        int index;
        if (light != lights.end()) {
            saa::Light l;
            switch (light->second->mType) {
            case aiLightSource_POINT: l.type = SAA_LIGHT_POINT; break;
            case aiLightSource_SPOT: l.type = SAA_LIGHT_SPOT; break;
            case aiLightSource_DIRECTIONAL: l.type = SAA_LIGHT_DIRECTIONAL; break;
            default: l.type = 0; break;
            }
            const aiColor3D& c = light->second->mColorDiffuse;
            l.colour = {Clamp01(c.r), Clamp01(c.g), Clamp01(c.b)};
            // The range the properties give, else the one of the file's own attenuation.
            const bool start = MetadataFloat(node->mMetaData, "KVR_LIGHT_START", l.start);
            const bool end = MetadataFloat(node->mMetaData, "KVR_LIGHT_END", l.end);
            if (!start && !end && !RangeFromAttenuation(*light->second, l.start, l.end)) l.start = l.end = 0.0f;
            index = scene.AddLight(name, l, parent, HostMatrix(node->mTransformation));
        } else {
            index = scene.AddNull(name, parent, HostMatrix(node->mTransformation));
            if (meshes) Mesh(node, index);
        }
        named[name].emplace_back(node, index);
        for (unsigned int i = 0; i < node->mNumChildren; ++i) Node(node->mChildren[i], index);
    }

    int Index(const aiNode* node) const
    {
        const auto it = named.find(node->mName.C_Str());
        if (it != named.end())
            for (const auto& [n, index] : it->second)
                if (n == node) return index;
        return -1;
    }

    // The node a channel animates. Channels name their node, and names need not be unique:
    // among nodes of one name the channel goes to the one, not yet animated, whose own
    // matrix is nearest the channel's first keys (a channel keeps its node's values where
    // it has no keys of its own).
    const aiNode* NodeOf(const aiNodeAnim& channel)
    {
        const auto it = named.find(channel.mNodeName.C_Str());
        if (it == named.end() || it->second.empty()) return nullptr;
        if (it->second.size() == 1) return it->second[0].first;
        aiVector3D s(1, 1, 1), p(0, 0, 0);
        aiQuaternion r;
        if (channel.mNumScalingKeys) s = channel.mScalingKeys[0].mValue;
        if (channel.mNumRotationKeys) r = channel.mRotationKeys[0].mValue;
        if (channel.mNumPositionKeys) p = channel.mPositionKeys[0].mValue;
        const aiMatrix4x4 first(s, r, p);
        const aiNode* best = nullptr;
        float bestDistance = 0.0f;
        for (const auto& [node, index] : it->second) {
            if (scene.nodes[static_cast<size_t>(index)].animation) continue;
            float distance = 0.0f;
            for (unsigned int row = 0; row < 4; ++row)
                for (unsigned int column = 0; column < 4; ++column)
                    distance += std::fabs(node->mTransformation[row][column] - first[row][column]);
            if (!best || distance < bestDistance) {
                best = node;
                bestDistance = distance;
            }
        }
        return best;
    }

    void Animation(float fps)
    {
        scene.frameRate = fps;
        scene.startFrame = 0;
        scene.endFrame = 0;
        if (ai->mNumAnimations == 0) return;
        const aiAnimation* anim = ai->mAnimations[0];
        const double tps = anim->mTicksPerSecond > 0.0 ? anim->mTicksPerSecond : 25.0;
        const double seconds = anim->mDuration / tps;
        scene.endFrame = std::max(0, static_cast<int>(std::lround(seconds * fps)) - 1);
        for (unsigned int i = 0; i < anim->mNumChannels; ++i) {
            const aiNodeAnim* channel = anim->mChannels[i];
            const aiNode* source = NodeOf(*channel);
            if (!source) continue;
            const int n = Index(source);
            aiVector3D baseScale, basePosition;
            aiQuaternion baseRotation;
            source->mTransformation.Decompose(baseScale, baseRotation, basePosition);
            std::shared_ptr<const aiScene> owner = keep;
            scene.nodes[static_cast<size_t>(n)].animation = [owner, channel, tps, baseScale, baseRotation,
                                                             basePosition](float t) {
                const double ticks = static_cast<double>(t) * tps;
                auto lerp = [](const aiVector3D& a, const aiVector3D& b, float f) { return a + (b - a) * f; };
                auto slerp = [](const aiQuaternion& a, const aiQuaternion& b, float f) {
                    aiQuaternion out;
                    aiQuaternion::Interpolate(out, a, b, f);
                    return out.Normalize();
                };
                const aiVector3D p =
                    Sample(channel->mPositionKeys, channel->mNumPositionKeys, ticks, basePosition, lerp);
                const aiQuaternion r =
                    Sample(channel->mRotationKeys, channel->mNumRotationKeys, ticks, baseRotation, slerp);
                const aiVector3D s = Sample(channel->mScalingKeys, channel->mNumScalingKeys, ticks, baseScale, lerp);
                return HostMatrix(aiMatrix4x4(s, r, p));
            };
        }
    }
};

}  // namespace

bool LoadScene(const std::string& path, float fps, saa::Scene& scene, std::string& error)
{
    auto importer = std::make_shared<Assimp::Importer>();
    // FBX pivots folded into their node's matrix rather than kept as helper nodes.
    importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    const aiScene* ai = importer->ReadFile(path, aiProcess_ValidateDataStructure);
    if (!ai || !ai->mRootNode) {
        error = importer->GetErrorString();
        if (error.empty()) error = "the file holds no scene";
        return false;
    }
    // A scene without meshes comes flagged incomplete (with stand-in meshes from some
    // importers): lights or nodes alone are a model still.
    const bool incomplete = (ai->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0;
    if (incomplete && ai->mNumLights == 0 && ai->mRootNode->mNumChildren == 0) {
        error = "the file holds no meshes, lights or nodes";
        return false;
    }
    // The evaluators read the animation keys for as long as the scene model lives.
    std::shared_ptr<const aiScene> keep(ai, [importer](const aiScene*) {});
    Loader loader{ai, scene, {}, {}, {}, keep, !incomplete, {}};
    for (unsigned int i = 0; i < ai->mNumLights; ++i) loader.lights[ai->mLights[i]->mName.C_Str()] = ai->mLights[i];
    loader.Materials();
    loader.Node(ai->mRootNode, -1);
    loader.Animation(fps);
    return true;
}

}  // namespace host
