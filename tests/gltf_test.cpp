// SPDX-License-Identifier: Apache-2.0
// tarnix bake into glTF and the maps other tools take, end to end: the assets read back by
// tinygltf and by assimp (its structure validated), their vertices counted from the mesh file
// here, their textures against PNG bakes of the same outputs, their vertex attributes against
// eval; the normal and height maps on a plane whose bump is known.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "meshfile/mesh_file.h"
#include "shading/evaluate.h"  // tarnix::BUMP_STEP
#include "testkit/cli_runner.h"
#include "testkit/image_files.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::csvNumbers;
using tarnix::testing::readWholeFile;

// Bakes meshes to glTF, PLY and EXR with the tarnix command and checks the files against sources
// that do not depend on the glTF writer. The helpers come first: loadGltf() and assimpVertices()
// read an asset with two different libraries, floatsOf() and imageBytes() take raw data out of it,
// and cornerVertices() counts the vertices an asset should have from the mesh file. The tests then
// compare textures with PNG bakes, vertex attributes with `eval`, and normals and heights with
// values worked out by hand. Each test writes into the fixture's own folder.
const std::string EXAMPLE = TARNIX_SOURCE_DIR "/examples/panel_block.obj";
// An absolute path outside the source tree: the test that uses it needs assimp's sample models
// installed there.
const std::string DUCK = "/usr/share/assimp/models/Collada/duck.dae";

/// The example's look as options, as examples/settings.sh gives them.
std::vector<std::string> exampleSettings() {
    return {"--settings", TARNIX_SOURCE_DIR "/examples/panel_block.settings"};
}

// Reading the assets

struct LoadedGltf {
    bool loaded = false;
    // Kept apart from the result because tinygltf can load an asset and still have a warning about
    // it; the tests want both texts empty where they check them.
    std::string error, warning;
    tinygltf::Model model;
};

LoadedGltf loadGltf(const std::string& path) {
    tinygltf::TinyGLTF loader;
    // Without this tinygltf widens images to four channels, and the loaded image would no longer
    // tell how many the file has.
    loader.SetPreserveImageChannels(true);
    LoadedGltf result;
    // The ending picks the reader: .glb is binary, anything else is read as JSON. The path must
    // have at least four characters, or substr throws.
    result.loaded =
        path.substr(path.size() - 4) == ".glb"
            ? loader.LoadBinaryFromFile(&result.model, &result.error, &result.warning, path)
            : loader.LoadASCIIFromFile(&result.model, &result.error, &result.warning, path);
    return result;
}

/// The vertices of the asset's meshes as assimp imports it with its structure validated, or
/// -1 with the importer's error.
long assimpVertices(const std::string& path, std::string* error) {
    // The importer owns the scene and frees it when it goes, so the vertices are counted here and
    // just the number leaves the function.
    Assimp::Importer importer;
    // Validation is the one step asked for. No step that joins equal vertices runs, which would
    // change the count.
    const aiScene* scene = importer.ReadFile(path, aiProcess_ValidateDataStructure);
    if (scene == nullptr) {
        *error = importer.GetErrorString();
        return -1;
    }
    long vertices = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) vertices += scene->mMeshes[m]->mNumVertices;
    return vertices;
}

/// An accessor's floats, `components` a vertex.
std::vector<float> floatsOf(const tinygltf::Model& model, int index) {
    // The index must be a real one: attributeOf() gives -1 for a missing attribute, and that would
    // read outside the list.
    const tinygltf::Accessor& accessor = model.accessors[index];
    const tinygltf::BufferView& view = model.bufferViews[accessor.bufferView];
    const std::vector<unsigned char>& data = model.buffers[view.buffer].data;
    // For vectors tinygltf's type constants are the component counts themselves, 2 for VEC2 up to
    // 4 for VEC4. SCALAR is a larger constant and needs its own case.
    const std::size_t components = accessor.type == TINYGLTF_TYPE_SCALAR ? 1 : accessor.type;
    std::vector<float> values(accessor.count * components);
    EXPECT_EQ(accessor.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
    // The view must hold exactly this accessor's floats. That rules out interleaved attributes,
    // and the single copy below depends on it.
    EXPECT_EQ(view.byteLength, values.size() * sizeof(float));
    std::memcpy(values.data(), data.data() + view.byteOffset + accessor.byteOffset,
                values.size() * sizeof(float));
    return values;
}

// Looks at the first primitive of the first mesh, and throws if there is none. A missing name
// gives -1, which no glTF index can be, so callers can test for >= 0.
int attributeOf(const tinygltf::Model& model, const std::string& name) {
    const auto& attributes = model.meshes.at(0).primitives.at(0).attributes;
    const auto found = attributes.find(name);
    return found == attributes.end() ? -1 : found->second;
}

/// The PNG bytes of an image: in its buffer view, or in the file its URI names beside the
/// asset.
std::string imageBytes(const tinygltf::Model& model, const tinygltf::Image& image,
                       const fs::path& folder) {
    // A negative view index means that the image is not in a buffer. Either way the result is the
    // encoded PNG and not decoded pixels, so it can be compared with a PNG file byte for byte.
    if (image.bufferView < 0) return readWholeFile(folder / image.uri);
    const tinygltf::BufferView& view = model.bufferViews[image.bufferView];
    const auto* first = model.buffers[view.buffer].data.data() + view.byteOffset;
    return std::string(reinterpret_cast<const char*>(first), view.byteLength);
}

// The pointer leads into the model and is good for as long as the model lives unchanged; null
// means that no image has the name.
const tinygltf::Image* imageNamed(const tinygltf::Model& model, const std::string& name) {
    for (const tinygltf::Image& image : model.images) {
        if (image.name == name) return &image;
    }
    return nullptr;
}

/// A PNG's samples, 8 or 16 bits each, as integers; `channels` receives their count.
std::vector<int> pngSamples(const std::string& bytes, int* width, int* height, int* channels) {
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    std::vector<int> samples;
    if (stbi_is_16_bit_from_memory(data, size)) {
        // The final 0 asks stb_image for the channels the file has, so the count it returns is the
        // file's own.
        stbi_us* pixels = stbi_load_16_from_memory(data, size, width, height, channels, 0);
        EXPECT_NE(pixels, nullptr);
        if (pixels == nullptr) return samples;
        // The width is widened first so that the product is computed as std::size_t and not as
        // int.
        samples.assign(pixels, pixels + std::size_t(*width) * *height * *channels);
        stbi_image_free(pixels);
    } else {
        stbi_uc* pixels = stbi_load_from_memory(data, size, width, height, channels, 0);
        EXPECT_NE(pixels, nullptr);
        if (pixels == nullptr) return samples;
        samples.assign(pixels, pixels + std::size_t(*width) * *height * *channels);
        stbi_image_free(pixels);
    }
    return samples;
}

// The file's vertices, counted here

using Vec3 = std::array<double, 3>;

/// The unit vector along v, as the render makes it: v times 1 / |v|.
Vec3 unit(const Vec3& v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as a negation so that a NaN length is caught along with zero; the vector then comes
    // back as it was.
    if (!(length > 0.0)) return v;
    // Dividing by the length can round differently in the last bit, and cornerVertices() tells
    // vertices apart by their bits.
    const double inverse = 1.0 / length;
    return {inverse * v[0], inverse * v[1], inverse * v[2]};
}

/// Newell's normal of a polygon, made unit.
Vec3 newellNormal(const meshfile::Mesh& mesh, std::span<const std::uint32_t> polygon) {
    // Each edge adds its share, and the sum's length is twice the polygon's area. For the unit
    // square (0,0), (1,0), (1,1), (0,1) in z = 0 the z shares are 0, 0, (1 - 0) * (1 + 1) = 2 and
    // 0, so the sum is (0, 0, 2) and the unit normal +z.
    Vec3 sum{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto& a = mesh.points[polygon[i]];
        // The modulo pairs the last corner with the first and so closes the polygon.
        const auto& b = mesh.points[polygon[(i + 1) % polygon.size()]];
        const Vec3 ad{a[0], a[1], a[2]}, bd{b[0], b[1], b[2]};
        sum = {sum[0] + (ad[1] - bd[1]) * (ad[2] + bd[2]),
               sum[1] + (ad[2] - bd[2]) * (ad[0] + bd[0]),
               sum[2] + (ad[0] - bd[0]) * (ad[1] + bd[1])};
    }
    return unit(sum);
}

/// The distinct position, normal and texture coordinate of the corners of the file's polygons
/// (read as the file has them, without the weld): the file's normal made unit, or the
/// polygon's flat normal where the file has none.
std::size_t cornerVertices(const std::string& path) {
    meshfile::MeshFileOptions options;
    // Welding could merge points that the file keeps apart, and the count would come out too low.
    options.weld.mode = meshfile::WeldMode::None;
    meshfile::Mesh mesh;
    std::string error;
    EXPECT_TRUE(meshfile::loadMeshFile(path, options, &mesh, &error)) << error;
    // Eight words a corner: three of position, three of normal, two of texture coordinate. The set
    // drops repeats, so its size is the number of distinct vertices. A cube with neither normals
    // nor texture coordinates gives 24, since each of its 8 points meets three faces with
    // different normals.
    std::set<std::array<std::uint32_t, 8>> corners;
    const auto bits = [](float value) {
        // The bits are compared and not the values, so 0.0 and -0.0 count as different.
        std::uint32_t word;
        std::memcpy(&word, &value, sizeof word);
        return word;
    };
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        std::span<const std::uint32_t> polygon = mesh.polygons[p];
        // Normals are used for a polygon if there is one for each of its corners; with any other
        // number the polygon counts as having none. The texture coordinates below follow the same
        // rule.
        const bool fileNormals =
            p < mesh.normals.size() && mesh.normals[p].size() == polygon.size();
        const bool uvs = p < mesh.uvs.size() && mesh.uvs[p].size() == polygon.size();
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            Vec3 n = newellNormal(mesh, polygon);
            if (fileNormals) {
                const auto& f = mesh.normals[p][k];
                const Vec3 given = unit({f[0], f[1], f[2]});
                // unit() hands a zero vector back as zero, and this test then keeps the flat
                // normal.
                if (given[0] * given[0] + given[1] * given[1] + given[2] * given[2] > 0.0) {
                    n = given;
                }
            }
            const auto& position = mesh.points[polygon[k]];
            // Corners without texture coordinates all get (0, 0), so these do not split vertices.
            const std::array<float, 2> uv = uvs ? mesh.uvs[p][k] : std::array<float, 2>{};
            corners.insert({bits(position[0]), bits(position[1]), bits(position[2]),
                            bits(float(n[0])), bits(float(n[1])), bits(float(n[2])), bits(uv[0]),
                            bits(uv[1])});
        }
    }
    return corners.size();
}

class GltfTest : public tarnix::testing::CliRunner {};

// Each mesh is baked to .glb and to .gltf, with textures and with vertex colours. The number of
// vertices worked out from the mesh file must be found in the position, normal, texture coordinate
// and tangent accessors, and by assimp as well.
TEST_F(GltfTest, AssetsLoadCleanlyInBothReadersWithTheFilesOwnVertices) {
    struct Case {
        std::string mesh;
        std::vector<std::string> args;
        bool textures;
    };
    std::vector<std::string> example = exampleSettings();
    std::vector<std::string> vertexColours = example;
    vertexColours.insert(vertexColours.end(),
                         {"--vertex-colors", "--outputs", "Color,Alpha,Bump,TangentNormal"});
    const Case cases[] = {
        {EXAMPLE, example, true},
        {DUCK, {}, true},
        {EXAMPLE, vertexColours, false},
        {DUCK, {"--vertex-colors", "--outputs", "Color,Height"}, false},
    };
    for (const Case& c : cases) {
        // Worked out once from the source mesh, before anything is baked, and used for both kinds
        // of asset.
        const std::size_t expected = cornerVertices(c.mesh);
        for (const std::string name : {"asset.glb", "asset.gltf"}) {
            std::vector<std::string> args = {"bake",  c.mesh,    "-o", path(name),     "--size",
                                             "32x32", "--depth", "8",  "--no-progress"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            runZero(args);
            const std::string what = c.mesh + " " + name + (c.textures ? "" : " vertex colours");
            const LoadedGltf asset = loadGltf(path(name));
            ASSERT_TRUE(asset.loaded) << what << ": " << asset.error;
            EXPECT_EQ(asset.error, "") << what;
            EXPECT_EQ(asset.warning, "") << what;
            const tinygltf::Model& model = asset.model;
            ASSERT_EQ(model.meshes.size(), 1u) << what;
            const int position = attributeOf(model, "POSITION");
            ASSERT_GE(position, 0) << what;
            EXPECT_EQ(model.accessors[position].count, expected) << what;
            for (const char* attribute : {"NORMAL", "TEXCOORD_0", "TANGENT"}) {
                const int index = attributeOf(model, attribute);
                ASSERT_GE(index, 0) << what << " " << attribute;
                EXPECT_EQ(model.accessors[index].count, expected) << what << " " << attribute;
            }
            std::string error;
            EXPECT_EQ(assimpVertices(path(name), &error), long(expected)) << what << ": " << error;
            ASSERT_EQ(model.materials.size(), 1u) << what;
            // Four textures by default: colour, metallic with roughness, normal and alpha. With
            // vertex colours the outputs are attributes and there are no images.
            EXPECT_EQ(model.images.size(), c.textures ? 4u : 0u) << what;
            if (c.textures) {
                for (const char* image : {"Tarnix Color", "Tarnix Metallic Roughness",
                                          "Tarnix Normal", "Tarnix Alpha"}) {
                    EXPECT_NE(imageNamed(model, image), nullptr) << what << " " << image;
                }
            } else {
                EXPECT_GE(attributeOf(model, "COLOR_0"), 0) << what;
                EXPECT_GE(attributeOf(model, "_TARNIX_COLOR"), 0) << what;
            }
            // Every file of the asset is there (the .gltf's beside it), and no other.
            std::size_t files = 0;
            for (const auto& entry : fs::directory_iterator(dir_)) {
                // The comparison adds 1 for a name that starts with "asset." and 0 for others.
                files += entry.path().filename().string().rfind("asset.", 0) == 0;
            }
            const bool binary = name == std::string("asset.glb");
            // A .glb holds everything in one file. A .gltf has its .bin beside it, which makes 2,
            // and with textures the four images too, which makes 6.
            EXPECT_EQ(files, binary ? 1u : c.textures ? 6u : 2u) << what;
            // Empties the folder so that the next asset's files are counted from zero. The source
            // meshes lie elsewhere and are not touched.
            fs::remove_all(dir_);
            fs::create_directories(dir_);
        }
    }
}

/// A PNG sample of the bake's rule: clamped to 0..1 and rounded to 0..top.
int quantised(double value, int top) {
    // The negated test sends NaN to 0 along with the negatives. In between, lround rounds halves
    // away from zero: 0.5 with top 255 is 127.5 and becomes 128.
    if (!(value > 0.0)) return 0;
    if (value >= 1.0) return top;
    return static_cast<int>(std::lround(value * top));
}

// The same look is baked to separate PNG files and to assets, at 16 and at 8 bits. Colour, normal
// and alpha must be the very bytes of the PNG files; the packed metallic and roughness image has
// no PNG twin, so its channels are checked one by one.
TEST_F(GltfTest, TexturesAreThePngBakesOfTheSameOutputs) {
    std::vector<std::string> look = exampleSettings();
    // The two reflections differ, so the metallic channel changes with the wear. With equal values
    // a constant channel would pass unnoticed.
    look.insert(look.end(),
                {"--set", "Tarnix Reflection=60%", "--set", "Base Reflection=10%", "--size",
                 "40x24", "--samples", "2", "--padding", "3", "--no-progress"});
    const auto bake = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"bake", EXAMPLE});
        args.insert(args.end(), look.begin(), look.end());
        runZero(args);
    };
    // Glossiness goes to EXR because roughness has to be derived from the float and rounded once.
    // Taking it from an 8-bit PNG would round twice.
    bake({"-o", path("g.exr"), "--outputs", "Glossiness"});
    int width = 0;
    const std::vector<float> glossiness = tarnix::testing::exrChannel(path("g.exr"), "Y", &width);
    ASSERT_EQ(width, 40);
    for (const char* depth : {"16", "8"}) {
        const int top = depth == std::string("8") ? 255 : 65535;
        bake({"-o", path("p.png"), "--outputs", "Color,TangentNormal,Alpha,Reflection", "--depth",
              depth});
        for (const std::string name : {"a.glb", "a.gltf"}) {
            bake({"-o", path(name), "--depth", depth});
            const std::string what = name + " at " + depth + " bits";
            const LoadedGltf asset = loadGltf(path(name));
            ASSERT_TRUE(asset.loaded) << what << ": " << asset.error;
            const tinygltf::Model& model = asset.model;
            const tinygltf::Material& material = model.materials.at(0);
            // A material names a texture, and the texture names its image through source. An index
            // out of range throws here.
            const auto textureImage = [&](int texture) -> const tinygltf::Image& {
                return model.images.at(model.textures.at(texture).source);
            };
            const struct {
                int texture;
                const char* name;
                const char* png;
            } maps[] = {
                {material.pbrMetallicRoughness.baseColorTexture.index, "Tarnix Color",
                 "p.color.png"},
                {material.normalTexture.index, "Tarnix Normal", "p.tangent_normal.png"},
                {material.extras.Get("tarnixTextures").Get("alpha").Get("index").GetNumberAsInt(),
                 "Tarnix Alpha", "p.alpha.png"},
            };
            for (const auto& map : maps) {
                // Stops before textureImage(), which would throw for a texture that is missing,
                // index -1.
                ASSERT_GE(map.texture, 0) << what << " " << map.name;
                const tinygltf::Image& image = textureImage(map.texture);
                EXPECT_EQ(image.name, map.name) << what;
                EXPECT_EQ(image.bits, std::atoi(depth)) << what << " " << map.name;
                // The comparison sits inside EXPECT_TRUE so that a failure prints the names and
                // not two binary files.
                EXPECT_TRUE(imageBytes(model, image, dir_) == readWholeFile(path(map.png)))
                    << what << ": " << map.name << " is not " << map.png;
            }
            // Metallic (B) is the Reflection bake, roughness (G) 1 - Glossiness, R 1.
            const tinygltf::Image& packed =
                textureImage(material.pbrMetallicRoughness.metallicRoughnessTexture.index);
            EXPECT_EQ(packed.name, "Tarnix Metallic Roughness");
            int w = 0, h = 0, channels = 0, rw = 0, rh = 0, rc = 0;
            const std::vector<int> samples =
                pngSamples(imageBytes(model, packed, dir_), &w, &h, &channels);
            const std::vector<int> reflection =
                pngSamples(readWholeFile(path("p.reflection.png")), &rw, &rh, &rc);
            ASSERT_EQ(w, 40);
            ASSERT_EQ(h, 24);
            ASSERT_EQ(channels, 3);
            ASSERT_EQ(rc, 1);
            std::set<int> metallic;
            for (std::size_t i = 0; i < glossiness.size(); ++i) {
                EXPECT_EQ(samples[3 * i], top) << what << " texel " << i;
                // For a glossiness of 0.25 at 8 bits, roughness is 0.75, 0.75 * 255 is 191.25, and
                // the sample must be 191.
                EXPECT_EQ(samples[3 * i + 1], quantised(1.0 - double(glossiness[i]), top))
                    << what << " texel " << i;
                // The packed image has three samples a texel and the reflection PNG one, hence the
                // two ways of indexing.
                EXPECT_EQ(samples[3 * i + 2], reflection[i]) << what << " texel " << i;
                metallic.insert(samples[3 * i + 2]);
            }
            // More than two values means that there are blends between the worn and the clean
            // reflection and not just the two ends.
            EXPECT_GT(metallic.size(), 2u) << what << ": the reflection does not vary";
        }
    }
}

// The vertex positions are read out of the baked asset and given to `eval` as points. Its rows
// must then equal the asset's attributes exactly, vertex for vertex and in the same order.
TEST_F(GltfTest, VertexAttributesAreTheOutputsExactValuesAtTheFilesVertices) {
    std::vector<std::string> args = {"bake",
                                     EXAMPLE,
                                     "--vertex-colors",
                                     "-o",
                                     path("v.glb"),
                                     "--outputs",
                                     "Color,Alpha,Bump,Height",
                                     "--set",
                                     "Bump Amplitude=50%",
                                     "--no-progress"};
    std::vector<std::string> look = exampleSettings();
    // Wear that fades over a reach across the vertices.
    look.insert(look.end(), {"--set", "Distance=0.3", "--set", "Falloff=Linear"});
    args.insert(args.end(), look.begin(), look.end());
    runZero(args);
    const LoadedGltf asset = loadGltf(path("v.glb"));
    ASSERT_TRUE(asset.loaded) << asset.error;
    const tinygltf::Model& model = asset.model;
    const std::vector<float> positions = floatsOf(model, attributeOf(model, "POSITION"));
    std::ostringstream points;
    // Seventeen significant digits bring a double back unchanged when it is read again, so `eval`
    // works on exactly the positions of the asset.
    points.precision(17);
    for (std::size_t i = 0; i < positions.size(); i += 3) {
        points << double(positions[i]) << "," << double(positions[i + 1]) << ","
               << double(positions[i + 2]) << "\n";
    }
    // Height is not asked for here; it is derived from Alpha below. The order of the outputs fixes
    // the columns: colour is 0 to 2, alpha 3 and bump 4 to 6.
    std::vector<std::string> eval = {
        "eval", EXAMPLE, "--outputs", "Color,Alpha,Bump", "--set", "Bump Amplitude=50%"};
    eval.insert(eval.end(), look.begin(), look.end());
    const CliResult evaluated = runZero(eval, points.str());
    const std::vector<float> color = floatsOf(model, attributeOf(model, "_TARNIX_COLOR"));
    const std::vector<float> shown = floatsOf(model, attributeOf(model, "COLOR_0"));
    const std::vector<float> alpha = floatsOf(model, attributeOf(model, "_TARNIX_ALPHA"));
    const std::vector<float> bump = floatsOf(model, attributeOf(model, "_TARNIX_BUMP"));
    const std::vector<float> height = floatsOf(model, attributeOf(model, "_TARNIX_HEIGHT"));
    const std::size_t vertices = positions.size() / 3;
    // The sizes are asserted before the loop indexes these arrays by vertex.
    ASSERT_EQ(alpha.size(), vertices);
    ASSERT_EQ(height.size(), vertices);
    ASSERT_EQ(color.size(), 3 * vertices);
    ASSERT_EQ(bump.size(), 3 * vertices);
    std::istringstream rows(evaluated.out);
    std::string row;
    // The first row holds the column names and is dropped.
    std::getline(rows, row);
    std::set<float> alphas;
    for (std::size_t i = 0; i < vertices; ++i) {
        ASSERT_TRUE(std::getline(rows, row)) << i;
        const std::vector<double> v = csvNumbers(row);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(color[3 * i + c], float(v[c])) << i;
            // COLOR_0 is what viewers show and is held to 0..1, while _TARNIX_COLOR above keeps
            // the value as it is.
            EXPECT_EQ(shown[3 * i + c], float(std::clamp(v[c], 0.0, 1.0))) << i;
            EXPECT_EQ(bump[3 * i + c], float(v[4 + c])) << i;
        }
        EXPECT_EQ(alpha[i], float(v[3])) << i;
        // 0.5 is the Bump Amplitude of 50% given to the bake: an alpha of 0.6 makes a height of
        // 0.3.
        EXPECT_EQ(height[i], float(v[3] * 0.5)) << i;
        alphas.insert(alpha[i]);
    }
    EXPECT_GT(alphas.size(), 2u) << "the settings leave every vertex fully worn or clean";
    // No row may be left over, so there is exactly one for each vertex.
    EXPECT_FALSE(std::getline(rows, row));
}

/// A unit square in z = 0 with texture coordinates given at its corners (0,0), (1,0), (1,1),
/// (0,1).
std::string squareObj(const std::array<std::array<float, 2>, 4>& uv) {
    std::ostringstream obj;
    obj << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    for (const auto& t : uv) obj << "vt " << t[0] << " " << t[1] << "\n";
    // Corner k takes texture coordinate k. The corners run counterclockwise seen from +z, so the
    // square's normal is +z.
    obj << "f 1/1 2/2 3/3 4/4\n";
    return obj.str();
}

// The tilted normal is worked out by hand and compared with the baked maps for three ways of
// laying the texture on the square. The object-space normal is the same in all three, while the
// tangent-space one changes with the axes of u and v.
TEST_F(GltfTest, NormalMapsOfAKnownBumpTiltAsTheRenderDoesInTheTangentFrameOfTheFile) {
    // Both bump inputs the same constant and no slope: Bump is that vector at every spot.
    const Vec3 b{2e-4, 1e-4, 3e-5};
    // Has to agree with --bump-depth in the options below, as b has to agree with the two constant
    // inputs.
    const double depth = 0.5;
    Vec3 m{}, tilted{};
    // The bump vector is a difference over a step to either side, so dividing by twice the step
    // gives the slope.
    for (int a = 0; a < 3; ++a) m[a] = b[a] / (2.0 * tarnix::BUMP_STEP);
    for (int a = 0; a < 2; ++a) tilted[a] = depth * m[a];  // n = +z: m - (m.n) n drops z
    tilted[2] = 1.0;
    const Vec3 n = unit(tilted);
    struct Case {
        const char* what;
        std::array<std::array<float, 2>, 4> uv;
        Vec3 tangentNormal;  // n in the frame (t, b, n)
        float handedness;
    };
    // Each expected normal is n taken along t, b and the face normal. With u along y and v along
    // -x, t is (0, 1, 0) and b is (-1, 0, 0), which gives n[1], -n[0] and n[2]. In the mirrored
    // case t is (-1, 0, 0) and cross(+z, t) points along -y, so w must be -1 for the bitangent to
    // follow v, which still runs along +y.
    const Case cases[] = {
        {"u along x, v along y", {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {n[0], n[1], n[2]}, 1},
        {"u along y, v along -x", {{{0, 1}, {0, 0}, {1, 0}, {1, 1}}}, {n[1], -n[0], n[2]}, 1},
        {"mirrored: u along -x", {{{1, 0}, {0, 0}, {0, 1}, {1, 1}}}, {-n[0], n[1], n[2]}, -1},
    };
    const std::vector<std::string> bump = {
        "--input",      "Base Bump=constant:r=2e-4,g=1e-4,b=3e-5",
        "--input",      "Tarnix Bump=constant:r=2e-4,g=1e-4,b=3e-5",
        "--set",        "Bump Amplitude=0%",
        "--bump-depth", "0.5",
        "--no-progress"};
    for (const Case& c : cases) {
        const std::string obj = write("square.obj", squareObj(c.uv));
        // The square fills the whole 0..1 texture, so without padding all 64 texels still lie on
        // the surface and can be checked.
        std::vector<std::string> args = {"bake",      obj,
                                         "-o",        path("maps.exr"),
                                         "--outputs", "ObjectNormal,TangentNormal",
                                         "--size",    "8x8",
                                         "--padding", "0"};
        args.insert(args.end(), bump.begin(), bump.end());
        runZero(args);
        int width = 0;
        for (int a = 0; a < 3; ++a) {
            const char* channel[] = {"R", "G", "B"};
            const std::vector<float> object = tarnix::testing::exrChannel(
                path("maps.exr"), std::string("ObjectNormal.") + channel[a], &width);
            const std::vector<float> tangent = tarnix::testing::exrChannel(
                path("maps.exr"), std::string("TangentNormal.") + channel[a], &width);
            ASSERT_EQ(object.size(), 64u) << c.what;
            for (std::size_t i = 0; i < 64; ++i) {
                EXPECT_NEAR(object[i], n[a], 1e-6) << c.what << " texel " << i << " axis " << a;
                EXPECT_NEAR(tangent[i], c.tangentNormal[a], 1e-6)
                    << c.what << " texel " << i << " axis " << a;
            }
        }
        // The asset's tangents are the frame the map was baked in; its vertices carry the map.
        args = {"bake", obj, "--vertex-colors", "-o", path("v.glb"), "--outputs", "TangentNormal"};
        args.insert(args.end(), bump.begin(), bump.end());
        runZero(args);
        const LoadedGltf asset = loadGltf(path("v.glb"));
        ASSERT_TRUE(asset.loaded) << asset.error;
        const std::vector<float> tangents =
            floatsOf(asset.model, attributeOf(asset.model, "TANGENT"));
        const std::vector<float> normals =
            floatsOf(asset.model, attributeOf(asset.model, "NORMAL"));
        const std::vector<float> map =
            floatsOf(asset.model, attributeOf(asset.model, "_TARNIX_TANGENT_NORMAL"));
        // Four vertices with x, y, z and the handedness w each.
        ASSERT_EQ(tangents.size(), 16u) << c.what;
        for (std::size_t v = 0; v < 4; ++v) {
            EXPECT_EQ(tangents[4 * v + 3], c.handedness) << c.what;
            EXPECT_EQ(normals[3 * v + 2], 1.0f) << c.what;
            // The bitangent, w cross(n, t), is v's direction on the square.
            const double t[3] = {tangents[4 * v], tangents[4 * v + 1], tangents[4 * v + 2]};
            // cross(+z, t) is (-t.y, t.x, 0), multiplied by the handedness.
            const Vec3 bitangent{-c.handedness * t[1], c.handedness * t[0], 0.0};
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(map[3 * v + a], c.tangentNormal[a], 1e-6) << c.what << " vertex " << v;
            }
            // Up the texture from corner 0 to corner 3 (v grows) or 0 to 1, whichever moves v.
            const double dv3 = double(c.uv[3][1]) - c.uv[0][1],
                         dv1 = double(c.uv[1][1]) - c.uv[0][1];
            // In the second case v falls from 1 to 0 between corners 0 and 1 and is the same at
            // corner 3, so up is (-1, 0, 0). The bitangent for t = (0, 1, 0) is (-1, 0, 0) too,
            // and the product is 1.
            const Vec3 up{dv1, dv3, 0.0};  // the square's x and y steps of v
            EXPECT_GT(bitangent[0] * up[0] + bitangent[1] * up[1], 0.0) << c.what;
        }
    }
}

TEST_F(GltfTest, HeightIsTheMaskTimesTheBumpAmplitudeAtTheSpot) {
    const std::string obj = write("square.obj", squareObj({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}));
    struct Case {
        std::vector<std::string> amplitude;
        float factor;
    };
    // The amplitude comes by default, as a setting and as an input. The last case shows that it is
    // neither clamped to 0..1 nor kept positive: -200% turns the height into -2 times the mask.
    const Case cases[] = {
        {{}, 1.0f},
        {{"--set", "Bump Amplitude=50%"}, 0.5f},
        {{"--input", "Bump Amplitude=constant:value=0.25"}, 0.25f},
        {{"--set", "Bump Amplitude=-200%"}, -2.0f},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {
            "bake",   obj,     "-o",    path("h.exr"),  "--outputs",    "Height,Alpha",
            "--size", "16x16", "--set", "Distance=0.3", "--no-progress"};
        args.insert(args.end(), c.amplitude.begin(), c.amplitude.end());
        runZero(args);
        int width = 0;
        // With several outputs in one EXR the channels carry the output's name in front, so
        // Height's single channel is Height.Y.
        const std::vector<float> height =
            tarnix::testing::exrChannel(path("h.exr"), "Height.Y", &width);
        const std::vector<float> alpha =
            tarnix::testing::exrChannel(path("h.exr"), "Alpha.Y", &width);
        ASSERT_EQ(height.size(), 256u);
        std::set<float> worn;
        for (std::size_t i = 0; i < height.size(); ++i) {
            // Exact equality is fair here because the factors are powers of two, apart from the
            // sign, and scaling an ordinary float by such a factor does not round it. A factor
            // like 0.3 would need a tolerance.
            EXPECT_EQ(height[i], alpha[i] * c.factor) << c.factor << " texel " << i;
            worn.insert(alpha[i]);
        }
        EXPECT_GT(worn.size(), 2u) << "the mask does not vary";
    }
}

TEST_F(GltfTest, PlyVerticesNameEachPropertyOnceAsReadersTakeThem) {
    // The last corner has u = 0.25 and not 0, so that its texture coordinate differs from its
    // position and a mix-up of the two would show.
    const std::string obj = write("square.obj", squareObj({{{0, 0}, {1, 0}, {1, 1}, {0.25f, 1}}}));
    runZero({"bake", obj, "--vertex-colors", "-o", path("s.ply"), "--outputs",
             "Alpha,Color,Bump,Height,ObjectNormal", "--no-progress"});
    const std::string bytes = readWholeFile(path("s.ply"));
    std::vector<std::string> properties;
    // The text part ends at end_header; what follows may be binary and is not parsed as lines.
    std::istringstream header(bytes.substr(0, bytes.find("end_header")));
    for (std::string line; std::getline(header, line);) {
        // The name is the last word of the line. This also holds for the face list, whose line has
        // more words before vertex_indices.
        if (line.rfind("property ", 0) == 0) properties.push_back(line.substr(line.rfind(' ') + 1));
    }
    // Position, normal, texture coordinate and display colour come first, then the outputs in the
    // order of --outputs, where Alpha stands before Color.
    const std::vector<std::string> expected = {"x",
                                               "y",
                                               "z",
                                               "nx",
                                               "ny",
                                               "nz",
                                               "s",
                                               "t",
                                               "red",
                                               "green",
                                               "blue",
                                               "alpha",
                                               "tarnix_alpha",
                                               "tarnix_color_r",
                                               "tarnix_color_g",
                                               "tarnix_color_b",
                                               "tarnix_bump_x",
                                               "tarnix_bump_y",
                                               "tarnix_bump_z",
                                               "tarnix_height",
                                               "tarnix_object_normal_x",
                                               "tarnix_object_normal_y",
                                               "tarnix_object_normal_z",
                                               "vertex_indices"};
    EXPECT_EQ(properties, expected);
    // Assimp takes s t as texture coordinates, nx ny nz as normals and red ... alpha as colours.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path("s.ply"), aiProcess_ValidateDataStructure);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    ASSERT_EQ(scene->mNumMeshes, 1u);
    const aiMesh* mesh = scene->mMeshes[0];
    ASSERT_EQ(mesh->mNumVertices, 4u);
    ASSERT_TRUE(mesh->HasTextureCoords(0));
    ASSERT_TRUE(mesh->HasNormals());
    EXPECT_TRUE(mesh->HasVertexColors(0));
    // Position and texture coordinate of a vertex are compared together, and as a set, since
    // assimp may order the vertices in its own way.
    std::set<std::array<float, 4>> found,
        want = {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {0, 1, 0.25f, 1}};
    for (unsigned i = 0; i < 4; ++i) {
        found.insert({mesh->mVertices[i].x, mesh->mVertices[i].y, mesh->mTextureCoords[0][i].x,
                      mesh->mTextureCoords[0][i].y});
        EXPECT_EQ(mesh->mNormals[i].z, 1.0f) << i;
    }
    EXPECT_EQ(found, want);
}

// The asset's name has a blank and a #, which a URI cannot hold as they are: a # would begin a
// fragment. Inside the .gltf they must be %20 and %23, while the files on disk and the printed
// line keep the plain name.
TEST_F(GltfTest, AGltfKeepsItsFilesBesideItUnderEncodedNames) {
    const std::string obj = write("square.obj", squareObj({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}));
    const std::string asset = path("my asset#1.gltf");
    const CliResult first = runZero(
        {"bake", obj, "-o", asset, "--size", "8x8", "--outputs", "Height", "--no-progress"});
    EXPECT_NE(first.out.find("wrote " + asset + ", " + path("my asset#1.bin") + ", "),
              std::string::npos)
        << first.out;
    const std::string text = readWholeFile(asset);
    for (const char* uri : {"\"my%20asset%231.bin\"", "\"my%20asset%231.color.png\"",
                            "\"my%20asset%231.alpha.png\"", "\"my%20asset%231.height.png\""}) {
        EXPECT_NE(text.find(uri), std::string::npos) << uri;
    }
    EXPECT_TRUE(fs::exists(path("my asset#1.height.png")));
    const LoadedGltf loaded = loadGltf(asset);
    ASSERT_TRUE(loaded.loaded) << loaded.error;
    EXPECT_EQ(loaded.warning, "");
    // The four usual textures and the height map that was asked for.
    EXPECT_EQ(loaded.model.images.size(), 5u);
    const tinygltf::Value& extras = loaded.model.materials.at(0).extras.Get("tarnixTextures");
    EXPECT_TRUE(extras.Has("alpha"));
    EXPECT_TRUE(extras.Has("height"));
    // The asset and the files beside it are kept as one, with a single line that names the .gltf.
    const CliResult again = runZero({"bake", obj, "-o", asset, "--size", "8x8", "--outputs",
                                     "Height", "--skip-existing", "--no-progress"});
    EXPECT_EQ(again.out, "kept " + asset + ": it exists\n");
}

TEST_F(GltfTest, AnAssetHoldsThePickedObjectsEachWithItsOwnSettings) {
    const std::string bolted = TARNIX_SOURCE_DIR "/examples/bolted_block.obj";
    // Distance stands before the section and holds for both objects; Invert stands inside it and
    // is meant for the bolt alone.
    const std::string look = write("look.txt", "Distance = 0.1\n[object bolt]\nInvert = on\n");
    // Bakes the picked objects, or both when none is named, and returns the alpha of each vertex.
    const auto bake = [&](const std::string& name, const std::vector<std::string>& more) {
        std::vector<std::string> args = {
            "bake",      bolted,  "--vertex-colors", "-o", path(name),
            "--outputs", "Alpha", "--settings",      look, "--no-progress"};
        args.insert(args.end(), more.begin(), more.end());
        runZero(args);
        const LoadedGltf asset = loadGltf(path(name));
        EXPECT_TRUE(asset.loaded) << asset.error;
        return floatsOf(asset.model, attributeOf(asset.model, "_TARNIX_ALPHA"));
    };
    const std::vector<float> both = bake("both.glb", {});
    const std::vector<float> block = bake("block.glb", {"--object", "panel_block"});
    const std::vector<float> bolt = bake("bolt.glb", {"--object", "bolt"});
    ASSERT_FALSE(block.empty());
    ASSERT_FALSE(bolt.empty());
    // The objects' vertices one after the other, each valued as in the asset of it alone.
    ASSERT_EQ(both.size(), block.size() + bolt.size());
    // The block's vertices come first and the bolt's start right after them, at index
    // block.size().
    EXPECT_TRUE(std::equal(block.begin(), block.end(), both.begin()));
    EXPECT_TRUE(std::equal(bolt.begin(), bolt.end(), both.begin() + long(block.size())));
    // Without its section the bolt is valued otherwise.
    runZero({"bake", bolted, "--vertex-colors", "-o", path("plain.glb"), "--outputs", "Alpha",
             "--set", "Distance=0.1", "--object", "bolt", "--no-progress"});
    const LoadedGltf plain = loadGltf(path("plain.glb"));
    ASSERT_TRUE(plain.loaded) << plain.error;
    // The bolt baked with the same Distance but without the section must differ. Otherwise the
    // checks above would pass even if the section were ignored.
    EXPECT_NE(floatsOf(plain.model, attributeOf(plain.model, "_TARNIX_ALPHA")), bolt);
}

TEST_F(GltfTest, WhatAGltfCannotHoldIsRefusedInOneLineWithNoFile) {
    // Here u runs to 2, so the square covers two tiles, and a glTF texture has no place for the
    // second.
    const std::string twoTiles = write("tiles.obj", squareObj({{{0, 0}, {2, 0}, {2, 1}, {0, 1}}}));
    const std::string square = write("square.obj", squareObj({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The texts are looked for anywhere in the error and not just at its start. Each output name
    // begins with "a.", which the check for leftover files relies on.
    const Case cases[] = {
        {{twoTiles, "-o", path("a.glb")}, "has texture coordinates outside 0..1"},
        {{square, "-o", path("a.<UDIM>.glb")}, "a glTF asset holds one texture per map"},
        {{square, "-o", path("a.gltf"), "--tiles", "1001"}, "--tiles needs a tile token"},
        {{square, "-o", path("a.glb"), "--outputs", "Shine"}, "unknown output 'Shine'"},
        {{square, "-o", path("a.<OBJECT>.glb")}, "so no <OBJECT> token"},
        {{square, "-o", path("a.<MATERIAL>.gltf")}, "so no <MATERIAL> token"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"bake"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = run(args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The first newline must also be the last character, so the message is exactly one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            // The two meshes written above are named tiles.obj and square.obj, so a name that
            // starts with "a." can come from the refused bake alone.
            EXPECT_TRUE(name.rfind("a.", 0) != 0) << c.says << ": " << name;
        }
    }
}

}  // namespace
