// SPDX-License-Identifier: Apache-2.0
// The glTF asset of a bake: the file's own vertices, the baked textures or vertex attributes,
// built as a tinygltf model, serialised in memory and written whole.
#include "cli/bake/gltf_export.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <sstream>

#include "cli/bake/bake.h"
#include "cli/bake/bake_objects.h"
#include "cli/bake/bake_steps.h"
#include "cli/bake/bake_surface.h"
#include "cli/bake/uv_raster.h"
#include "cli/files/cli_error.h"
#include "cli/files/frame_outputs.h"
#include "cli/files/image_file.h"
#include "cli/files/mesh_input.h"
#include "cli/files/output_inputs.h"
#include "cli/files/text_format.h"
#include "cli/files/work_units.h"  // UDIM_TOKEN
#include "cli/render/progress.h"   // FarmProgress
#include "cli/setup/object_size.h"
#include "standin/whole_file.h"

namespace tarnixcli {

namespace {

constexpr const char* MATERIAL_NAME = "Tarnix";
constexpr const char* IMAGE_PREFIX = "Tarnix ";
// glTF asks that attributes of an application's own begin with an underscore. addVertexAttributes
// appends the output's base name in capitals.
constexpr const char* ATTRIBUTE_PREFIX = "_TARNIX_";
constexpr const char* EXTRAS_KEY = "tarnixTextures";
// How tinygltf's stream writer gives a buffer: its bytes as a data URI (with its quote).
constexpr const char* BUFFER_DATA_URI = "\"data:application/octet-stream;base64,";

// The outputs the material's textures are baked from, in this order.
constexpr const char* MATERIAL_OUTPUTS = "Color,Reflection,Glossiness,TangentNormal";
// These values index both job.outputs and BakedTile's values, because bakeGltf puts the material's
// outputs at the front of the job. The order must stay that of MATERIAL_OUTPUTS, or textures would
// show the wrong map.
enum MaterialOutput : std::size_t { COLOR, REFLECTION, GLOSSINESS, TANGENT_NORMAL };

// The material's textures, in this order, and the Tarnix textures after them.
enum MaterialTexture : int { BASE_COLOR_TEXTURE, METALLIC_ROUGHNESS_TEXTURE, NORMAL_TEXTURE };

// Names and paths

std::string upperCase(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

/// The path without its .glb or .gltf.
std::string stemOf(const std::string& path) { return path.substr(0, path.find_last_of('.')); }

/// The file's name in its folder.
std::string nameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// A file's name as a relative URI: every byte but the unreserved ones percent-encoded.
std::string uriOf(const std::string& name) {
    // Works byte by byte, so a UTF-8 letter becomes several escapes. A space is 0x20, whose high
    // half 2 and low half 0 give "%20": "my rock.bin" becomes "my%20rock.bin". Pass a bare name,
    // since a slash would be encoded too.
    static const char HEX[] = "0123456789ABCDEF";
    std::string uri;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += c;
        } else {
            uri += {'%', HEX[byte >> 4], HEX[byte & 15]};
        }
    }
    return uri;
}

/// One image of the asset: its name, and the file a .gltf asset keeps it in.
struct AssetImage {
    std::string name;
    std::string path;   // .gltf: beside it
    // Empty until the tile is baked; bakeGltf fills it before the textures are added to the model.
    std::string png;    // the file's bytes
    // An index into job.outputs as well. The metallic-roughness image holds REFLECTION here
    // although it is made from two outputs, so searches by this field must start after the
    // material's three images.
    std::size_t baked;  // the BakedTile values it shows, for the Tarnix textures
};

/// The outputs without repeats (by name), in their order.
std::vector<BakeOutput> withoutRepeats(const std::vector<BakeOutput>& outputs) {
    // The first of several equal outputs stays in its place: Color, Alpha, Color becomes Color,
    // Alpha. The comparison is on `base`, which also names the files and attributes, so no two
    // kept outputs share one of those.
    std::vector<BakeOutput> kept;
    for (const BakeOutput& output : outputs) {
        bool seen = false;
        for (const BakeOutput& k : kept) seen = seen || k.base == output.base;
        if (!seen) kept.push_back(output);
    }
    return kept;
}

// Answers the list's size when the base is missing, so callers compare with size() before they use
// the result as an index.
std::size_t indexOf(const std::vector<BakeOutput>& outputs, const std::string& base) {
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (outputs[k].base == base) return k;
    }
    return outputs.size();
}

// The model

/// The model being built: one buffer, which a .glb file holds and a .gltf keeps beside it.
class Asset {
  public:
    // Builds the fixed skeleton of one scene, one node, one mesh and one primitive, tied together
    // by index 0. The primitive already refers to material 0, so exactly one of
    // addTexturedMaterial and addVertexAttributes must follow to supply it.
    explicit Asset(const std::string& meshName) {
        model_.asset.version = "2.0";
        model_.asset.generator = std::string("tarnix ") + TARNIX_VERSION;
        // addView writes into buffer 0 without checking for it, so the buffer has to exist from
        // the start.
        model_.buffers.emplace_back();
        tinygltf::Node node;
        node.name = meshName;
        node.mesh = 0;
        model_.nodes.push_back(node);
        tinygltf::Scene scene;
        scene.nodes = {0};
        model_.scenes.push_back(scene);
        model_.defaultScene = 0;
        tinygltf::Mesh mesh;
        mesh.name = meshName;
        mesh.primitives.emplace_back();
        mesh.primitives[0].mode = TINYGLTF_MODE_TRIANGLES;
        mesh.primitives[0].material = 0;
        model_.meshes.push_back(mesh);
    }

    tinygltf::Model& model() { return model_; }
    tinygltf::Primitive& primitive() { return model_.meshes[0].primitives[0]; }

    /// A view of the bytes, appended to the buffer at a multiple of 4.
    int addView(const void* bytes, std::size_t size, int target) {
        std::vector<unsigned char>& data = model_.buffers[0].data;
        // Integer division rounds the length up to a multiple of 4: 10 bytes become (10 + 3) / 4 *
        // 4 = 12, and 12 stays 12. glTF requires this alignment for the 4-byte floats and indices,
        // and PNG bytes of odd length may come before a later view. The offset must be read after
        // this padding and before the insert.
        data.resize((data.size() + 3) / 4 * 4, 0);
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = data.size();
        view.byteLength = size;
        view.target = target;
        const auto* first = static_cast<const unsigned char*>(bytes);
        data.insert(data.end(), first, first + size);
        model_.bufferViews.push_back(view);
        return static_cast<int>(model_.bufferViews.size() - 1);
    }

    /// An accessor of `count` elements of `components` floats each (a glTF type), with its
    /// bounds when asked (POSITION needs them).
    int addFloats(const std::vector<float>& values, int components, int type, bool bounds) {
        // The values lie tightly packed, element after element, so the view needs no stride. Their
        // number must be a multiple of `components`: 12 floats of 3 components make 4 elements.
        // `type` has to agree with `components`, as nothing here compares them.
        tinygltf::Accessor accessor;
        accessor.bufferView =
            addView(values.data(), values.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER);
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        accessor.type = type;
        accessor.count = values.size() / std::size_t(components);
        if (bounds) {
            accessor.minValues.assign(std::size_t(components), 0.0);
            accessor.maxValues.assign(std::size_t(components), 0.0);
            for (std::size_t i = 0; i < values.size(); ++i) {
                const std::size_t c = i % std::size_t(components);
                // The first element seeds the bounds, replacing the zeros assigned above.
                // Otherwise X values 2 and 5 would get the minimum 0 instead of 2. The remainder i
                // % components picks the axis: with 3 components, value 7 belongs to axis 1.
                const bool first = i < std::size_t(components);
                accessor.minValues[c] =
                    first ? values[i] : std::min<double>(accessor.minValues[c], values[i]);
                accessor.maxValues[c] =
                    first ? values[i] : std::max<double>(accessor.maxValues[c], values[i]);
            }
        }
        model_.accessors.push_back(accessor);
        return static_cast<int>(model_.accessors.size() - 1);
    }

    void addIndices(const std::vector<std::uint32_t>& indices) {
        tinygltf::Accessor accessor;
        // Indices are stored as 32-bit numbers whatever the vertex count, so large meshes need no
        // separate case.
        accessor.bufferView = addView(indices.data(), indices.size() * sizeof(std::uint32_t),
                                      TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        accessor.type = TINYGLTF_TYPE_SCALAR;
        accessor.count = indices.size();
        model_.accessors.push_back(accessor);
        primitive().indices = static_cast<int>(model_.accessors.size() - 1);
    }

    /// An image and its texture; `uri` empty: in the buffer. Answers the texture.
    int addTexture(const AssetImage& image, const std::string& uri) {
        // The textures share one sampler, made with the first of them. A vertex-colour asset adds
        // no texture and so carries no sampler.
        if (model_.samplers.empty()) {
            tinygltf::Sampler sampler;
            sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
            sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
            model_.samplers.push_back(sampler);
        }
        tinygltf::Image entry;
        entry.name = image.name;
        // glTF needs the MIME type when an image lies in a buffer view, as there is no file name
        // to tell its format. Target 0 marks the view as neither vertex nor index data.
        if (uri.empty()) {
            entry.bufferView = addView(image.png.data(), image.png.size(), 0);
            entry.mimeType = "image/png";
        } else {
            entry.uri = uri;
        }
        model_.images.push_back(entry);
        tinygltf::Texture texture;
        texture.sampler = 0;
        texture.source = static_cast<int>(model_.images.size() - 1);
        model_.textures.push_back(texture);
        // Each call adds one image and one texture, so a texture's index equals its place in the
        // image list. The MaterialTexture constants and extrasOf depend on this.
        return static_cast<int>(model_.textures.size() - 1);
    }

  private:
    tinygltf::Model model_;
};

/// A CliError for a mesh glTF cannot hold: positions or texture coordinates that are not
/// finite, or no triangle at all.
void checkGeometry(const VertexMesh& mesh, const std::string& meshPath) {
    // Runs before the bake, so a mesh that cannot be exported costs no baking time. JSON has no
    // NaN or infinity, and the bounds of POSITION are written as JSON numbers.
    for (const std::array<float, 3>& p : mesh.positions) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            throw CliError(meshPath + " has a point that is not finite, which glTF cannot hold");
        }
    }
    for (const std::array<float, 2>& uv : mesh.uvs) {
        if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) {
            throw CliError(meshPath +
                           " has a texture coordinate that is not finite, which glTF cannot hold");
        }
    }
    if (mesh.triangles.empty()) throw CliError(meshPath + " has no polygon of 3 corners or more");
}

void addGeometry(Asset* asset, const VertexMesh& mesh) {
    // The attributes share one index list, so positions, normals, texture coordinates and tangents
    // must run parallel: entry i of each belongs to vertex i.
    std::map<std::string, int>& attributes = asset->primitive().attributes;
    std::vector<float> values;
    for (const std::array<float, 3>& p : mesh.positions)
        values.insert(values.end(), p.begin(), p.end());
    attributes["POSITION"] = asset->addFloats(values, 3, TINYGLTF_TYPE_VEC3, true);
    values.clear();
    for (const std::array<float, 3>& n : mesh.normals)
        values.insert(values.end(), n.begin(), n.end());
    attributes["NORMAL"] = asset->addFloats(values, 3, TINYGLTF_TYPE_VEC3, false);
    if (!mesh.uvs.empty()) {
        values.clear();
        for (const std::array<float, 2>& uv : mesh.uvs) {
            values.push_back(uv[0]);
            // glTF measures V from the top of the image, while the mesh measures it from the
            // bottom, so 0.25 is written as 0.75. The baked images are not flipped in return.
            values.push_back(1.0f - uv[1]);
        }
        attributes["TEXCOORD_0"] = asset->addFloats(values, 2, TINYGLTF_TYPE_VEC2, false);
        values.clear();
        for (const std::array<float, 4>& t : mesh.tangents)
            values.insert(values.end(), t.begin(), t.end());
        attributes["TANGENT"] = asset->addFloats(values, 4, TINYGLTF_TYPE_VEC4, false);
    }
    std::vector<std::uint32_t> indices;
    for (const VertexTriangle& triangle : mesh.triangles) {
        indices.insert(indices.end(), triangle.vertices.begin(), triangle.vertices.end());
    }
    asset->addIndices(indices);
}

// Textures

std::string pngOf(const BakeOptions& o, const BakeOutput& output,
                  const std::vector<float>& values) {
    Image image{o.width, o.height, output.channels, {}, {}, {}, imageKind(output)};
    // Any depth other than 8 is written with 16 bits. Image holds just a span over the samples, so
    // each branch encodes while its own vector is still alive; a shared return after the branches
    // would read freed memory.
    if (o.depth == 8) {
        const std::vector<std::uint8_t> samples = quantised<std::uint8_t>(output, values, 255);
        image.samples = std::span<const std::uint8_t>(samples);
        return encodePng(image);
    }
    const std::vector<std::uint16_t> samples = quantised<std::uint16_t>(output, values, 65535);
    image.samples = std::span<const std::uint16_t>(samples);
    return encodePng(image);
}

// Packs two one-channel maps into the layout glTF reads: roughness in green, metalness in blue.
// Both inputs must hold one value per texel, in the same order. `top` is the largest sample, 255
// or 65535, and has to suit Sample.
template <class Sample>
std::vector<Sample> metallicRoughness(const BakeOutput& reflection,
                                      const std::vector<float>& metallic,
                                      const std::vector<float>& glossiness, std::uint32_t top) {
    std::vector<Sample> samples(3 * metallic.size());
    for (std::size_t i = 0; i < metallic.size(); ++i) {
        // glTF's metallic-roughness texture ignores red. Full red also means no occlusion to
        // readers that look for occlusion there.
        samples[3 * i] = static_cast<Sample>(top);
        // Roughness is the reverse of glossiness, so glossiness 0.75 gives 0.25. Metalness goes
        // through pngValue as the reflection's own PNG would, whereas glossiness is taken as
        // baked.
        samples[3 * i + 1] = static_cast<Sample>(quantise(1.0 - double(glossiness[i]), top));
        samples[3 * i + 2] = static_cast<Sample>(quantise(pngValue(reflection, metallic[i]), top));
    }
    return samples;
}

std::string metallicRoughnessPng(const BakeOptions& o, const BakeOutput& reflection,
                                 const BakedTile& tile) {
    const std::vector<float>&metallic = tile.values[REFLECTION],
          &glossiness = tile.values[GLOSSINESS];
    // Marked as data and not as colour, since the channels are amounts that a reader uses as they
    // stand.
    Image image{o.width, o.height, 3, {}, {}, {}, ImageKind::Data};
    if (o.depth == 8) {
        const auto samples = metallicRoughness<std::uint8_t>(reflection, metallic, glossiness, 255);
        image.samples = std::span<const std::uint8_t>(samples);
        return encodePng(image);
    }
    const auto samples = metallicRoughness<std::uint16_t>(reflection, metallic, glossiness, 65535);
    image.samples = std::span<const std::uint16_t>(samples);
    return encodePng(image);
}

/// The images of the textures: the material's three, then the Tarnix textures of the extras
/// that are not the material's Color or TangentNormal. `baked` are the outputs of the bake.
std::vector<AssetImage> assetImages(const std::string& path, const std::vector<BakeOutput>& baked,
                                    const std::vector<BakeOutput>& extras) {
    const std::string stem = stemOf(path);
    // The first three entries must keep the order of MaterialTexture, since the material refers to
    // its textures by those numbers. For "out/rock.gltf" the first path is "out/rock.color.png".
    std::vector<AssetImage> images = {
        {std::string(IMAGE_PREFIX) + "Color", stem + ".color.png", {}, COLOR},
        {std::string(IMAGE_PREFIX) + "Metallic Roughness",
         stem + ".metallic_roughness.png",
         {},
         REFLECTION},
        {std::string(IMAGE_PREFIX) + "Normal", stem + ".tangent_normal.png", {}, TANGENT_NORMAL}};
    for (const BakeOutput& extra : extras) {
        const std::size_t k = indexOf(baked, extra.base);
        // Color and TangentNormal already have an image that shows them unchanged. Reflection and
        // Glossiness get images of their own when asked for, because the material has them only
        // packed together and with glossiness reversed.
        if (k == COLOR || k == TANGENT_NORMAL) continue;
        images.push_back({IMAGE_PREFIX + extra.name, stem + "." + extra.base + ".png", {}, k});
    }
    return images;
}

/// The texture of each extra, by its name, as the material's extras list them.
tinygltf::Value extrasOf(const std::vector<BakeOutput>& baked,
                         const std::vector<BakeOutput>& extras,
                         const std::vector<AssetImage>& images) {
    tinygltf::Value::Object textures;
    for (const BakeOutput& extra : extras) {
        const std::size_t k = indexOf(baked, extra.base);
        // The start value is right for the two outputs that share the material's image; the loop
        // replaces it for the rest. It begins after the normal texture because the
        // metallic-roughness image also carries REFLECTION. With extras Alpha, Color, Reflection
        // the images after the first three are Alpha and Reflection, so the indices become 3, 0
        // and 4.
        int texture = k == COLOR ? BASE_COLOR_TEXTURE : NORMAL_TEXTURE;
        for (std::size_t i = NORMAL_TEXTURE + 1; i < images.size(); ++i) {
            if (images[i].baked == k) texture = static_cast<int>(i);
        }
        textures[extra.base] =
            tinygltf::Value(tinygltf::Value::Object{{"index", tinygltf::Value(texture)}});
    }
    return tinygltf::Value(tinygltf::Value::Object{{EXTRAS_KEY, tinygltf::Value(textures)}});
}

void addTexturedMaterial(Asset* asset, const std::vector<BakeOutput>& baked,
                         const std::vector<BakeOutput>& extras,
                         const std::vector<AssetImage>& images, bool embedded) {
    // The textures must go in by list order into a model that has none yet, or the fixed indices
    // below would miss. The URI is the bare file name because the images lie beside the .gltf.
    for (const AssetImage& image : images) {
        asset->addTexture(image, embedded ? std::string() : uriOf(nameOf(image.path)));
    }
    tinygltf::Material material;
    material.name = MATERIAL_NAME;
    material.doubleSided = true;
    // The colour, metallic and roughness factors keep tinygltf's default of 1, so the textures
    // apply unscaled.
    material.pbrMetallicRoughness.baseColorTexture.index = BASE_COLOR_TEXTURE;
    material.pbrMetallicRoughness.metallicRoughnessTexture.index = METALLIC_ROUGHNESS_TEXTURE;
    material.normalTexture.index = NORMAL_TEXTURE;
    material.extras = extrasOf(baked, extras, images);
    asset->model().materials.push_back(material);
}

// Vertex colours

void addVertexAttributes(Asset* asset, const std::vector<BakeOutput>& outputs,
                         const std::vector<double>& values, std::size_t vertices) {
    std::map<std::string, int>& attributes = asset->primitive().attributes;
    // `values` holds one row per vertex with the outputs' channels side by side. With Color (3
    // channels) and Alpha (1), a row has 4 values, and the Alpha of vertex 2 is at 2 * 4 + 3 = 11.
    // The test avoids dividing by zero for an empty mesh.
    const std::size_t channels = vertices == 0 ? 0 : values.size() / vertices;
    std::size_t first = 0;
    for (const BakeOutput& output : outputs) {
        const std::size_t k = std::size_t(output.channels);
        // `exact` keeps values below 0 and above 1 for the attribute of our own; `color` is the
        // clamped copy for COLOR_0.
        std::vector<float> exact, color;
        for (std::size_t i = 0; i < vertices; ++i) {
            for (std::size_t c = 0; c < k; ++c) {
                const double v = values[i * channels + first + c];
                exact.push_back(static_cast<float>(v));
                // Written as !(v > 0.0) so that NaN becomes 0 along with the negative values; 1.7
                // becomes 1.
                color.push_back(!(v > 0.0) ? 0.0f : v >= 1.0 ? 1.0f : static_cast<float>(v));
            }
        }
        const int type = k == 3 ? TINYGLTF_TYPE_VEC3 : TINYGLTF_TYPE_SCALAR;
        attributes[ATTRIBUTE_PREFIX + upperCase(output.base)] =
            asset->addFloats(exact, int(k), type, false);
        // COLOR_0 is the attribute that ordinary glTF viewers display, so the node's own colour
        // goes there too. A surface map does not qualify, whatever its name.
        if (output.map == SurfaceMap::None && output.type == HOST_NODE_COLOR &&
            lowerCase(output.name) == "color") {
            attributes["COLOR_0"] = asset->addFloats(color, 3, TINYGLTF_TYPE_VEC3, false);
        }
        // Moves on to the next output's channels within each row, so `outputs` must have the order
        // in which the values were baked.
        first += k;
    }
    tinygltf::Material material;
    material.name = MATERIAL_NAME;
    material.doubleSided = true;
    // glTF's default metallicFactor is 1, which would show the vertex colours as metal. Metalness
    // 0 with roughness 1 gives a plain matte surface.
    material.pbrMetallicRoughness.metallicFactor = 0.0;
    material.pbrMetallicRoughness.roughnessFactor = 1.0;
    asset->model().materials.push_back(material);
}

// Writing

/// The model as a .glb file's bytes, or a .gltf file's text whose buffer is the file `bufferUri`.
std::string serialised(const tinygltf::Model& model, bool binary, const std::string& bufferUri) {
    tinygltf::TinyGLTF writer;
    writer.SetImageWriter(nullptr, nullptr);  // the images are PNG bytes of our own
    std::ostringstream out;
    // The last two arguments choose indented text for a .gltf and the binary container for a .glb.
    if (!writer.WriteGltfSceneToStream(&model, out, !binary, binary)) {
        throw CliError("cannot serialise the glTF asset");
    }
    std::string text = out.str();
    if (binary) return text;
    // The stream writer embeds the buffer as a data URI: it goes beside the file instead.
    const std::size_t start = text.find(BUFFER_DATA_URI);
    // The match begins at the opening quote, so the search for the closing one starts a character
    // later. A missing buffer carries npos on to the test below.
    const std::size_t end = start == std::string::npos ? start : text.find('"', start + 1);
    // A second match is refused because it would be unclear which text is the buffer. The images
    // of a .gltf are named by file, so they add no data URI.
    if (end == std::string::npos || text.find(BUFFER_DATA_URI, end) != std::string::npos) {
        throw CliError("cannot serialise the glTF asset: no buffer to put beside it");
    }
    // Both quotes stay: with start 10 and end 90, the 79 characters from 11 to 89 are replaced.
    // bufferUri goes in unescaped, so it must already be percent-encoded.
    return text.replace(start + 1, end - start - 1, bufferUri);
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::string reason;
    if (!standin::writeWholeFile(path, bytes, &reason)) {
        throw CliError(path + ": cannot write: " + reason);
    }
}

/// Whether the asset at `path` is there whole: tinygltf loads it (its buffer and images) with
/// no error.
bool holdsWholeGltf(const std::string& path, bool binary) {
    // The check reads and parses the whole asset, so a truncated file or a missing image does not
    // pass. Warnings alone do not fail it. The asset is not compared with the present options.
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string error, warning;
    const bool loaded = binary ? loader.LoadBinaryFromFile(&model, &error, &warning, path)
                               : loader.LoadASCIIFromFile(&model, &error, &warning, path);
    return loaded && error.empty();
}

std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += (text.empty() ? "" : ", ") + path;
    return text;
}

/// Every file the asset is written into, the main one first.
std::vector<std::string> assetFiles(const std::string& path, bool binary,
                                    const std::vector<AssetImage>& images) {
    // bakeGltf relies on the order: the asset is at 0 and a .gltf's buffer at 1. A .glb holds its
    // buffer and images itself and so is a single file.
    std::vector<std::string> files = {path};
    if (binary) return files;
    files.push_back(stemOf(path) + ".bin");
    for (const AssetImage& image : images) files.push_back(image.path);
    return files;
}

}  // namespace

bool isGltfPath(const std::string& path) {
    return hasExtension(path, ".glb") || hasExtension(path, ".gltf");
}

// Refuses bad options and meshes first, then prepares the node, bakes into memory, and writes
// files last. A failure before the writing leaves no partly written asset.
std::string bakeGltf(const BakeOptions& o, const NodeSetup& setup) {
    const bool binary = hasExtension(o.outputPath, ".glb");
    if (hasTileToken(o.outputPath)) {
        throw CliError("bad -o " + o.outputPath +
                       ": a glTF asset holds one texture per map, so no tile token");
    }
    if (!o.tiles.empty()) throw CliError("--tiles needs a tile token such as <UDIM> in -o");
    for (const char* token : {OBJECT_TOKEN, MATERIAL_TOKEN}) {
        if (hasToken(o.outputPath, token)) {
            throw CliError("bad -o " + o.outputPath + ": a glTF asset holds every picked object " +
                           "and material in one file, so no " + token +
                           " token (bake one asset per object with --object NAME)");
        }
    }
    // The job, the surface and its frames refer to this mesh, so `picked` is declared before them
    // and outlives them.
    BakeObjects picked(o, setup);
    const meshfile::Mesh& mesh = picked.mesh;
    std::vector<UvTriangle> triangles;
    if (!o.vertexColors) {
        triangles = uvTriangles(mesh);
        if (triangles.empty()) {
            throw CliError(o.meshPath +
                           " has no texture coordinates: bake --vertex-colors, or unwrap it first");
        }
        const std::vector<std::int32_t> tiles = tilesOf(triangles);
        // The second half catches a layout that lies wholly in another tile: {1002} has one entry
        // and is still refused.
        if (tiles.size() > 1 || (tiles.size() == 1 && tiles[0] != 1001)) {
            throw CliError(o.meshPath +
                           " has texture coordinates outside 0..1: a glTF texture covers tile "
                           "1001 only (bake --vertex-colors, or PNG or EXR with <UDIM>)");
        }
    }
    // `true` reads the file by the same object picking as BakeObjects, so that its vertices match
    // `mesh`. The job later points into the surface, which must therefore live until the bake
    // ends.
    const std::unique_ptr<BakeSurface> surface = bakeSurface(o, mesh, true);
    const VertexMesh& vertices = surface->vertices;
    checkGeometry(vertices, o.meshPath);

    std::unique_ptr<NodeDriver> driver = setup.loadedDriver();
    const std::vector<BakeOutput> listed = withoutRepeats(bakeOutputs(*driver, o.outputs));
    BakeJob job{driver.get(), 0, &mesh, listed, threadCount(o.threads), o.progress};
    std::vector<BakeOutput> extras;
    std::vector<AssetImage> images;
    if (!o.vertexColors) {
        // Putting Alpha first gets it baked even when it was not asked for. If Color and
        // Reflection are asked for, the extras are Alpha, Color, Reflection and the job becomes
        // Color, Reflection, Glossiness, TangentNormal, Alpha.
        std::vector<BakeOutput> alphaFirst = bakeOutputs(*driver, "Alpha");
        alphaFirst.insert(alphaFirst.end(), listed.begin(), listed.end());
        extras = withoutRepeats(alphaFirst);
        // Replaces the listed outputs, so the material's four take the indices of MaterialOutput.
        // The loop then appends the extras that are not among them, so each output is baked once.
        job.outputs = bakeOutputs(*driver, MATERIAL_OUTPUTS);
        for (const BakeOutput& extra : extras) {
            if (indexOf(job.outputs, extra.base) == job.outputs.size())
                job.outputs.push_back(extra);
        }
        images = assetImages(o.outputPath, job.outputs, extras);
    }
    // Must follow the choice of outputs: a textured asset has TangentNormal in its job even when
    // the user did not list it.
    requireTangents(*surface, job.outputs, o.meshPath);
    const std::vector<std::string> files = assetFiles(o.outputPath, binary, images);
    // The whole file list is tested, with the .bin and the images, before folders are made or
    // files written.
    refuseOutputsThatAreInputs(bakeInputs(o), files);
    // Comes before the node is prepared, so keeping an asset costs a load and no bake. The checks
    // above still apply to an asset that would be kept.
    if (o.skipExisting && holdsWholeGltf(o.outputPath, binary)) {
        return outputLine("kept " + o.outputPath + ": it exists");
    }
    makeOutputFolders(files);
    for (const std::string& path : files) checkWritable(path);
    FarmProgress farm(1);
    if (farm.enabled()) job.farm = &farm;
    // The order matters: the surface maps' sources are taken from the prepared node, and job.maps
    // points into the list that prepareSurface fills.
    setup.prepare(*driver, objectSizeOf(mesh), picked.plan);
    job.maps = prepareSurface(surface.get(), *driver, o, mesh);
    // Vertex colours have no texel, so the size passed for them is 0.
    warnOfReach(*driver, o, mesh, o.vertexColors ? 0.0 : texelSize(mesh, o.width, o.height));
    picked.addTo(driver->host(), &job, o.vertexColors ? &vertices : nullptr);

    Asset model(nameOf(o.meshPath));
    addGeometry(&model, vertices);
    // The measured time takes in the PNG encoding and the filling of the model, but not the
    // serialising or the writing.
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t texels = 0;
    if (o.vertexColors) {
        const std::vector<double> values = bakeAtPoints(job, vertices.positions, o.outputPath);
        addVertexAttributes(&model, job.outputs, values, vertices.positions.size());
    } else {
        const TileGrid grid{1001, o.width, o.height, o.samples, double(o.padding)};
        const BakedTile tile = bakeTile(job, triangles, grid, o.outputPath);
        texels = tile.texels;
        for (std::size_t i = 0; i < images.size(); ++i) {
            // The metallic-roughness image needs two outputs of the tile; each other image shows
            // the single output its `baked` names.
            images[i].png =
                i == METALLIC_ROUGHNESS_TEXTURE
                    ? metallicRoughnessPng(o, job.outputs[REFLECTION], tile)
                    : pngOf(o, job.outputs[images[i].baked], tile.values[images[i].baked]);
        }
        // Must come after the PNG bytes are filled in, because a .glb copies them into its buffer
        // here.
        addTexturedMaterial(&model, job.outputs, extras, images, binary);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Serialised before the first file is written, so a failure here leaves the files on disk as
    // they were.
    const std::string bytes =
        serialised(model.model(), binary, uriOf(nameOf(stemOf(o.outputPath) + ".bin")));
    writeCheckedOutput([&] {
        if (!binary) {
            // The images and the buffer go first and the .gltf last, so the main file does not
            // appear before the files it names. The buffer is written exactly as the views'
            // offsets count it.
            for (const AssetImage& image : images) writeFile(image.path, image.png);
            const std::vector<unsigned char>& buffer = model.model().buffers[0].data;
            writeFile(files[1], std::string_view(reinterpret_cast<const char*>(buffer.data()),
                                                 buffer.size()));
        }
        writeFile(o.outputPath, bytes);
    });
    farm.unitDone();

    char numbers[256];
    if (o.vertexColors) {
        std::snprintf(numbers, sizeof numbers, ": %zu points, %d threads, %.3f s, %.0f points/s",
                      vertices.positions.size(), job.threads, took.count(),
                      took.count() > 0.0 ? vertices.positions.size() / took.count() : 0.0);
    } else {
        // `samples` counts along one side of a texel, so 4 is reported as 16. The rate falls back
        // to 0 when the clock measured no time.
        std::snprintf(numbers, sizeof numbers,
                      ": %dx%d, %d samples, %d threads, %.3f s, %llu texels, %.0f texels/s, %zu "
                      "vertices",
                      o.width, o.height, o.samples * o.samples, job.threads, took.count(),
                      static_cast<unsigned long long>(texels),
                      took.count() > 0.0 ? texels / took.count() : 0.0, vertices.positions.size());
    }
    return outputLine("wrote " + joined(files) + numbers);
}

}  // namespace tarnixcli
