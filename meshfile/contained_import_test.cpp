// SPDX-License-Identifier: Apache-2.0
// Tests of the import in a child process: the same answers as the import in this process
// for every format, the child's limits as it sees them, each way an importer can fail
// turned into one line, every malformed answer refused, and the import kept in this
// process while other threads run.
#include "meshfile/contained_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "meshfile/mesh_builders.h"
#include "meshfile/mesh_file.h"
#include "meshfile/test_mesh_files.h"

namespace meshfile {
namespace {

namespace fs = std::filesystem;
using testing::FileMesh;

class ContainedImport : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps two test processes running at once out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("tarnix_contained_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Returns the full path, so that a call can stand directly as an entry in a table of files.
    std::string write(const std::string& name, const std::string& bytes) const {
        testing::writeFile(path(name), bytes);
        return path(name);
    }

    fs::path dir_;
};

/// The floats' bits, so that a NaN equals itself.
template <typename T>
std::string bits(CornerSpan<const T> values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}
// The same for points, whose elements are arrays of floats: the bytes are compared, so 0 and -0
// differ here although == would call them equal.
template <typename T>
std::string bits(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Compares points, normals and texture coordinates bit for bit and polygons by their indices. An
// ASSERT that fails returns from this function only; the calling test goes on with its next file.
void expectSameMesh(const Mesh& a, const Mesh& b, const std::string& what) {
    EXPECT_EQ(bits(a.points), bits(b.points)) << what;
    EXPECT_EQ(a.polygons, b.polygons) << what;
    // The loops below index both meshes by the sizes of `a`, so a difference in the number of
    // lists has to stop the comparison here.
    ASSERT_EQ(a.normals.size(), b.normals.size()) << what;
    ASSERT_EQ(a.uvs.size(), b.uvs.size()) << what;
    for (std::size_t p = 0; p < a.normals.size(); ++p) {
        EXPECT_EQ(bits(a.normals[p]), bits(b.normals[p])) << what << " polygon " << p;
    }
    for (std::size_t p = 0; p < a.uvs.size(); ++p) {
        EXPECT_EQ(bits(a.uvs[p]), bits(b.uvs[p])) << what << " polygon " << p;
    }
}

/// The cube with a normal (one a NaN) and texture coordinates at every corner.
Mesh texturedCube() {
    Mesh mesh = cubeMesh();
    for (const auto& polygon : mesh.polygons) {
        std::vector<std::array<float, 3>> normals;
        std::vector<std::array<float, 2>> uvs;
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            const auto& p = mesh.points[polygon[k]];
            // The normal is the corner's position, not scaled to unit length, so the corners of a
            // polygon get different normals and a mix-up of their order shows.
            normals.push_back({p[0], p[1], p[2]});
            // For four corners u runs 0, 0.25, 0.5, 0.75; v maps a z of -1 to 0 and a z of 1 to 1.
            uvs.push_back({float(k) / 4, p[2] / 2 + 0.5f});
        }
        mesh.normals.push_back(normals);
        mesh.uvs.push_back(uvs);
    }
    // The x of the normal at the second corner of the third polygon. With == this mesh would not
    // equal its own copy, which is why the comparison goes by bits.
    mesh.normals[2][1][0] = std::numeric_limits<float>::quiet_NaN();
    return mesh;
}

// Answers

TEST_F(ContainedImport, GivesWhatTheImportInThisProcessGivesForEveryFormat) {
    using namespace testing;
    const Mesh cube = cubeMesh(), textured = texturedCube();
    FileMesh withLine = indexed(cube);
    withLine.faces.push_back({0, 6});  // a line primitive, left out and counted
    // Two nodes, the second moved by 3 along x. The last argument names the buffer file, so it
    // must match the name the buffer is written under below; the import then has to open a second
    // file beside the first.
    const GltfParts gltf =
        gltfParts(splitCorners(textured), {"{}", "{\"translation\":[3,0,0]}"}, "two.bin");
    write("two.bin", gltf.buffer);
    std::string cut = plyText(splitCorners(textured), true);
    // Multiplies before dividing, so 1000 bytes become 666. The loss is at the end of the file, so
    // its header still promises data that is no longer there.
    cut.resize(cut.size() * 2 / 3);
    // The first three entries are also used by index after the loop (textured, line, cut), so new
    // files belong further down. The last entry names corner 9, past the eight points of a cube.
    const std::string files[] = {
        write("textured.ply", plyText(splitCorners(textured), true)),
        write("line.ply", plyText(withLine, false)),
        write("cut.ply", cut),
        write("cube.stl", stlText(indexed(cube), true)),
        write("cube.off", offText(indexed(cube))),
        write("two.gltf", gltf.json),
        write("cube.glb", glbBytes(splitCorners(textured))),
        write("cube.fbx", fbxText(indexed(cube))),
        write("cube.dae", daeText(indexed(cube))),
        write("cube.3ds", threeDsBytes(indexed(cube))),
        write("past.off", offText({cube.points, {}, {}, {{0, 1, 9}}})),
    };
    for (const std::string& file : files) {
        Mesh contained, inProcess;
        MeshFileInfo containedInfo, inProcessInfo;
        std::string containedError, inProcessError;
        MeshFileOptions options;
        // The default options ask for containment, so this first load goes through the child; the
        // same options with containment switched off then give the answer to compare with.
        const bool loaded =
            loadMeshFile(file, options, &contained, &containedError, &containedInfo);
        options.containment.contained = false;
        EXPECT_EQ(loadMeshFile(file, options, &inProcess, &inProcessError, &inProcessInfo), loaded)
            << file;
        // Refused files are compared too: for them the error text has to agree word for word.
        EXPECT_EQ(containedError, inProcessError) << file;
        expectSameMesh(contained, inProcess, file);
        EXPECT_EQ(containedInfo.skippedPrimitives, inProcessInfo.skippedPrimitives) << file;
        EXPECT_EQ(containedInfo.weld.points, inProcessInfo.weld.points) << file;
    }
    // What the table holds: answers with normals, texture coordinates and a primitive left
    // out, and refusals.
    MeshFileInfo info;
    Mesh mesh;
    std::string error;
    // Without these checks the loop above would also pass if both imports refused every file in
    // the same way.
    ASSERT_TRUE(loadMeshFile(files[0], {}, &mesh, &error, &info)) << error;
    EXPECT_FALSE(mesh.normals.empty());
    EXPECT_FALSE(mesh.uvs.empty());
    ASSERT_TRUE(loadMeshFile(files[1], {}, &mesh, &error, &info)) << error;
    EXPECT_EQ(info.skippedPrimitives, 1u);
    EXPECT_FALSE(loadMeshFile(files[2], {}, &mesh, &error, &info));
}

// The file of 9 MB is read whole by the library, which turns the refused allocation into
// its error; with more room, the refused allocation is one of ours, building the mesh.
TEST_F(ContainedImport, AFileThatNeedsMoreMemoryThanAllowedIsRefused) {
    // 300 x 300 cells of two triangles are 180,000 triangles; at 50 bytes each and 84 bytes of
    // header, a binary STL of them has 9,000,084 bytes.
    const std::string file =
        write("big.stl", testing::stlText(testing::indexed(gridMesh(300)), true));
    MeshFileOptions options;
    Mesh mesh;
    std::string error;
    // 4 MiB (4,194,304 bytes) is less than the file itself; 16 MiB holds the file but not the file
    // and the mesh built from it. Both failures must read the same to the user.
    for (std::uint64_t mib : {4, 16}) {
        options.containment.memoryBytes = mib << 20;
        EXPECT_FALSE(loadMeshFile(file, options, &mesh, &error));
        EXPECT_EQ(error, file + ": the STL importer needed more memory than the limit of " +
                             std::to_string(mib) +
                             " MiB; the file is damaged or uses a feature it cannot read");
    }
    // The same file loads with 1 GiB, which shows that the refusals came from the limit and not
    // from the file.
    options.containment.memoryBytes = std::uint64_t(1) << 30;
    EXPECT_TRUE(loadMeshFile(file, options, &mesh, &error)) << error;
    EXPECT_EQ(mesh.polygons.size(), 2u * 300 * 300);
}

// Stand-ins for the import, run in the child: each ends one way.

Mesh quad() { return quadMesh(); }

// Fills every part of an answer that the round trip test looks at: points, polygons, normals,
// texture coordinates, the count of skipped primitives, and the objects and materials with their
// starts.
bool answersAQuad(const std::string&, ImportFormat, const ImportLimits&, Mesh* mesh,
                  ImportStats* stats, std::string*) {
    *mesh = quad();
    // The last normal differs from the others, so that normals returned in another order are
    // noticed.
    mesh->normals = {{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, -1}}};
    // An infinite texture coordinate must come back as it is; the check for finite values refuses
    // points, as pointNotFinite shows.
    mesh->uvs = {{{0, 0}, {1, 0}, {1, 1}, {0, std::numeric_limits<float>::infinity()}}};
    stats->skippedPrimitives = 5;
    // The quad is one polygon, so the second object starts at 1, just behind the last polygon.
    // That is still accepted, as is an empty name.
    stats->objects = {{{0, "bolt"}, {1, ""}}, {{0, "steel"}}};
    return true;
}

bool answersAStartPastThePolygons(const std::string&, ImportFormat, const ImportLimits&, Mesh* mesh,
                                  ImportStats* stats, std::string*) {
    *mesh = quad();
    // With one polygon, 2 is the first start that is refused; 1 would pass.
    stats->objects.objects = {{0, "nut"}, {2, "past"}};
    return true;
}

// The path must stand in the error: a refusal that does not name the file counts as a malformed
// answer, see refusesWithoutTheName.
bool refuses(const std::string& path, ImportFormat, const ImportLimits&, Mesh*, ImportStats*,
             std::string* error) {
    *error = path + ": the importer's own reason";
    return false;
}

bool segfaults(const std::string&, ImportFormat, const ImportLimits&, Mesh*, ImportStats*,
               std::string*) {
    // Raises the signal directly instead of using a bad pointer, which would be undefined
    // behaviour and need not fault.
    std::raise(SIGSEGV);
    return false;
}

bool aborts(const std::string&, ImportFormat, const ImportLimits&, Mesh*, ImportStats*,
            std::string*) {
    std::abort();
}

bool spins(const std::string&, ImportFormat, const ImportLimits&, Mesh*, ImportStats*,
           std::string*) {
    // The atomic counter matters: the compiler may assume that a loop without side effects ends,
    // and could otherwise remove this one. The loop burns processor time, in contrast to
    // waitsForever.
    std::atomic<unsigned long> turns{0};
    for (;;) turns.fetch_add(1, std::memory_order_relaxed);
}

bool waitsForever(const std::string&, ImportFormat, const ImportLimits&, Mesh*, ImportStats*,
                  std::string*) {
    // Uses next to no processor time, so a limit on that alone would never end it; the limit on
    // the clock has to. The loop is needed because pause returns after a handled signal.
    for (;;) ::pause();
}

bool allocatesWithoutEnd(const std::string&, ImportFormat, const ImportLimits&, Mesh*, ImportStats*,
                         std::string*) {
    // The outer vector keeps every block alive, so the use grows by 16 MiB a turn and reaches a
    // limit of 256 MiB after about 16 turns.
    std::vector<std::vector<char>> blocks;
    for (;;) blocks.emplace_back(std::size_t(16) << 20, 'x');  // touched, so resident too
}

// _exit leaves at once, without the exit handlers and without flushing stream buffers that the
// fork copied from the test process; exit could print that output a second time.
bool exitsWithThree(const std::string&, ImportFormat, const ImportLimits&, Mesh*, ImportStats*,
                    std::string*) {
    ::_exit(3);
}

// An int does not derive from std::exception, so there is no what() to quote and a handler for
// std::exception misses it.
bool throwsAnInt(const std::string&, ImportFormat, const ImportLimits&, Mesh*, ImportStats*,
                 std::string*) {
    throw 7;
}

bool throwsItsOwn(const std::string&, ImportFormat, const ImportLimits&, Mesh*, ImportStats*,
                  std::string*) {
    // The line break tests that the error stays one line: the test expects a space in its place.
    throw std::runtime_error("a reason\nover two lines");
}

/// Tries to change files beside `path` in every way: write to, truncate, make, remove, rename
/// and link kept.txt and make new.txt and a folder.
bool changesFiles(const std::string& path, ImportFormat, const ImportLimits&, Mesh*, ImportStats*,
                  std::string* error) {
    // Keeps the last slash: "/tmp/a/m.fbx" gives "/tmp/a/". Without a slash, rfind gives npos,
    // adding 1 wraps to 0, and the folder is the empty string.
    const std::string dir = path.substr(0, path.rfind('/') + 1), kept = dir + "kept.txt";
    // The order matters where the kernel has no Landlock. Appending comes first, and its write
    // goes past the file size limit of 0 and ends the child before the O_TRUNC turn could empty
    // kept.txt.
    for (int flags : {O_WRONLY | O_APPEND, O_WRONLY | O_TRUNC, O_WRONLY | O_CREAT}) {
        const int fd =
            ::open((flags & O_CREAT) != 0 ? (dir + "new.txt").c_str() : kept.c_str(), flags, 0644);
        if (fd >= 0 && ::write(fd, "written", 7) < 0) *error += " no write";
        if (fd >= 0) ::close(fd);
    }
    // Each call that succeeds adds a word to the error, so a bare "tried" means that none did.
    // Unlink comes last because the calls before it need kept.txt in place.
    if (::truncate(kept.c_str(), 0) == 0) *error += " truncated";
    if (::mkdir((dir + "made").c_str(), 0755) == 0) *error += " made";
    if (::link(kept.c_str(), (dir + "linked.txt").c_str()) == 0) *error += " linked";
    if (::rename(kept.c_str(), (dir + "renamed.txt").c_str()) == 0) *error += " renamed";
    if (::unlink(kept.c_str()) == 0) *error += " removed";
    *error = path + ": tried" + *error;
    return false;
}

/// Refuses with the limits and descriptors it runs with: "core C fsize F files N cpu S
/// dumpable D fds 0 1 ...".
bool reportsItsLimits(const std::string& path, ImportFormat, const ImportLimits&, Mesh*,
                      ImportStats*, std::string* error) {
    // Reads the soft limit, which is the one the kernel enforces. An unlimited value prints as a
    // very large number and so cannot be mistaken for 0.
    const auto soft = [](int resource) {
        struct rlimit value {};
        ::getrlimit(resource, &value);
        return std::to_string(value.rlim_cur);
    };
    *error = path + ": core " + soft(RLIMIT_CORE) + " fsize " + soft(RLIMIT_FSIZE) + " files " +
             soft(RLIMIT_NOFILE) + " cpu " + soft(RLIMIT_CPU) + " dumpable " +
             std::to_string(::prctl(PR_GET_DUMPABLE)) + " fds";
    // F_GETFD fails on a closed descriptor and opens nothing, so the probe does not change what it
    // reports. It looks far beyond the limit on open files, because lowering that limit does not
    // close a descriptor already open at a higher number.
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) *error += " " + std::to_string(fd);
    }
    return false;
}

/// Refuses with how many more files it could open.
bool opensFilesUntilRefused(const std::string& path, ImportFormat, const ImportLimits&, Mesh*,
                            ImportStats*, std::string* error) {
    // The descriptors are left open on purpose: closing them would free their numbers and the loop
    // would never be refused.
    int opened = 0;
    while (::open("/dev/null", O_RDONLY) >= 0) ++opened;
    *error = path + ": opened " + std::to_string(opened);
    return false;
}

// ImportFunction is a plain function pointer and cannot carry state, so the change to make is a
// template argument, giving one function for each kind of damage. Each starts from the quad and
// then changes it.
template <void (*BREAK)(Mesh*)>
bool answersBroken(const std::string&, ImportFormat, const ImportLimits&, Mesh* mesh, ImportStats*,
                   std::string*) {
    *mesh = quad();
    BREAK(mesh);
    return true;
}

// The quad has points 0 to 3, so 4 is the first index past them.
void cornerPastThePoints(Mesh* mesh) { mesh->polygons[0][2] = 4; }
void polygonOfTwoCorners(Mesh* mesh) { mesh->polygons.push_back({0, 1}); }
void pointNotFinite(Mesh* mesh) { mesh->points[1][2] = std::numeric_limits<float>::quiet_NaN(); }
// The number of normal lists matches the polygons, but the one list has two normals where the
// polygon has four corners.
void normalsOfAnotherPolygon(Mesh* mesh) { mesh->normals = {{{0, 0, 1}, {0, 0, 1}}}; }
// Four and three corners need seven normals, and the one list gives four.
void twoPolygonsOneNormalList(Mesh* mesh) {
    mesh->polygons.push_back({0, 1, 2});
    mesh->normals = {{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}};
}

bool refusesWithoutTheName(const std::string&, ImportFormat, const ImportLimits&, Mesh*,
                           ImportStats*, std::string* error) {
    *error = "somewhere: a reason";
    return false;
}

// What one call of importContained left behind. `loaded` has no initial value; run sets it.
struct Answer {
    bool loaded;
    Mesh mesh;
    ImportStats stats;
    std::string error;
};

Answer run(ImportFunction import, const std::string& path, ImportContainment containment = {},
           ImportLimits limits = {}, ImportFormat format = ImportFormat::Fbx) {
    Answer answer;
    // A marker point: after a failure the tests look for it to see that the caller's mesh was left
    // alone. A successful answer replaces it.
    answer.mesh.points = {{7, 7, 7}};
    answer.loaded = importContained(import, path, format, limits, containment, &answer.mesh,
                                    &answer.stats, &answer.error);
    return answer;
}

TEST_F(ContainedImport, AnswersComeBackWhole) {
    const std::string file = path("m.fbx");
    Mesh expected;
    ImportStats expectedStats;
    std::string unused;
    // Called directly in this process, so the expected mesh has made no trip through the child.
    answersAQuad(file, ImportFormat::Fbx, {}, &expected, &expectedStats, &unused);
    const Answer mesh = run(answersAQuad, file);
    ASSERT_TRUE(mesh.loaded) << mesh.error;
    expectSameMesh(mesh.mesh, expected, "the quad");
    EXPECT_EQ(mesh.stats.skippedPrimitives, 5u);
    ASSERT_EQ(mesh.stats.objects.objects.size(), 2u);
    EXPECT_EQ(mesh.stats.objects.objects[0].name, "bolt");
    EXPECT_EQ(mesh.stats.objects.objects[1].polygon, 1u);
    EXPECT_EQ(mesh.stats.objects.objects[1].name, "");
    ASSERT_EQ(mesh.stats.objects.materials.size(), 1u);
    EXPECT_EQ(mesh.stats.objects.materials[0].name, "steel");

    const Answer refusal = run(refuses, file);
    EXPECT_FALSE(refusal.loaded);
    EXPECT_EQ(refusal.error, file + ": the importer's own reason");
    EXPECT_EQ(refusal.mesh.points, (std::vector<std::array<float, 3>>{{7, 7, 7}}));
}

TEST_F(ContainedImport, TheChildRunsWithinItsLimitsWithOnlyItsAnswerOpen) {
    ImportContainment containment;
    // 7 and 16 differ from the defaults of 120 and 64, so the report shows that the caller's
    // values reach the child.
    containment.seconds = 7;
    containment.openFiles = 16;
    const std::string file = path("m.fbx");
    // Descriptor 3 is the one for the answer. Any further number in the list would be a descriptor
    // of the test process that leaked into the child.
    EXPECT_EQ(run(reportsItsLimits, file, containment).error,
              file + ": core 0 fsize 0 files 16 cpu 7 dumpable 0 fds 0 1 2 3");
    // Four are open: the standard streams (on /dev/null) and the answer.
    EXPECT_EQ(run(opensFilesUntilRefused, file, containment).error, file + ": opened 12");
}

TEST_F(ContainedImport, TheChildChangesNoFile) {
    const std::string kept = write("kept.txt", "kept"), file = path("m.fbx");
    const Answer answer = run(changesFiles, file);
    // Where the kernel lacks Landlock, only the limit on the size of files written holds:
    // the first write ends the child.
    if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1) {
        // Signal 25 is SIGXFSZ, sent because appending 7 bytes would make the file larger than the
        // limit of 0.
        EXPECT_EQ(answer.error,
                  file +
                      ": the FBX importer crashed (signal 25, file size limit exceeded); the "
                      "file is damaged or uses a feature it cannot read");
        EXPECT_EQ(fs::file_size(kept), 4u);
        GTEST_SKIP() << "no Landlock here: files may be made, truncated and removed";
    }
    // Nothing follows "tried", so each attempt that could have added a word was refused.
    EXPECT_EQ(answer.error, file + ": tried");
    std::ifstream in(kept);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "kept");
    std::vector<std::string> names;
    // The listing catches what the error text does not record, such as a new.txt that was opened
    // and written without trouble.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"kept.txt"});
}

TEST_F(ContainedImport, EachWayAnImporterFailsIsOneLineNamingTheFile) {
    const std::string file = path("m.dae");
    ImportContainment quick;
    quick.seconds = 1;
    ImportContainment small;
    small.memoryBytes = std::uint64_t(256) << 20;
    ImportLimits fewPoints;
    // One fewer than the four points of the quad, so an otherwise sound answer is refused.
    fewPoints.points = 3;
    // The common ending of most failures. A thrown std::exception goes without it, since its own
    // text gives the reason.
    const std::string cannot = "; the file is damaged or uses a feature it cannot read";
    // Leaves a parenthesis open, which the text in each case has to close.
    const std::string malformed = file + ": the Collada importer gave a malformed answer (";
    struct Case {
        const char* name;
        ImportFunction import;
        ImportContainment containment;
        ImportLimits limits;
        std::string error;
    };
    const Case cases[] = {
        {"a segmentation fault",
         segfaults,
         {},
         {},
         file + ": the Collada importer crashed (signal 11, segmentation fault)" + cannot},
        {"an abort",
         aborts,
         {},
         {},
         file + ": the Collada importer crashed (signal 6, aborted)" + cannot},
        {"a loop without end",
         spins,
         quick,
         {},
         file + ": the Collada importer did not finish within the limit of 1 second" + cannot},
        {"a wait without end",
         waitsForever,
         quick,
         {},
         file + ": the Collada importer did not finish within the limit of 1 second" + cannot},
        {"allocations without end",
         allocatesWithoutEnd,
         small,
         {},
         file + ": the Collada importer needed more memory than the limit of 256 MiB" + cannot},
        {"an exit",
         exitsWithThree,
         {},
         {},
         file + ": the Collada importer stopped with exit status 3" + cannot},
        {"an exception",
         throwsItsOwn,
         {},
         {},
         file + ": the Collada importer failed: a reason over two lines"},
        {"something else thrown",
         throwsAnInt,
         {},
         {},
         file + ": the Collada importer failed: it threw what is no exception" + cannot},
        {"a corner past the points",
         answersBroken<cornerPastThePoints>,
         {},
         {},
         malformed + "a polygon corner past the points)"},
        {"a polygon of two corners",
         answersBroken<polygonOfTwoCorners>,
         {},
         {},
         malformed + "a polygon of 2 corners)"},
        {"a point not finite",
         answersBroken<pointNotFinite>,
         {},
         {},
         malformed + "a point that is not finite)"},
        {"normals of another polygon",
         answersBroken<normalsOfAnotherPolygon>,
         {},
         {},
         malformed + "it was cut short)"},
        {"normals of too few polygons",
         answersBroken<twoPolygonsOneNormalList>,
         {},
         {},
         malformed + "it was cut short)"},
        {"more points than the limit",
         answersAQuad,
         {},
         fewPoints,
         malformed + "more points or polygons than the limits)"},
        {"an object start past the polygons",
         answersAStartPastThePolygons,
         {},
         {},
         malformed + "an object or material start out of order or past the polygons)"},
        {"an error naming another file",
         refusesWithoutTheName,
         {},
         {},
         malformed + "an error that does not name the file)"},
    };
    for (const Case& c : cases) {
        const Answer answer = run(c.import, file, c.containment, c.limits, ImportFormat::Collada);
        EXPECT_FALSE(answer.loaded) << c.name;
        EXPECT_EQ(answer.error, c.error) << c.name;
        // The marker point set by run must still be there, also when the child had sent a whole
        // but malformed mesh.
        EXPECT_EQ(answer.mesh.points, (std::vector<std::array<float, 3>>{{7, 7, 7}})) << c.name;
    }
}

// Threads

bool answersItsProcess(const std::string& path, ImportFormat, const ImportLimits&, Mesh*,
                       ImportStats*, std::string* error) {
    *error = path + ": " + std::to_string(::getpid());
    return false;
}

TEST_F(ContainedImport, RunsInThisProcessWhileAnotherThreadRuns) {
    // The process id tells where the import ran: a forked child has another one, so an equal text
    // means this process.
    const std::string file = path("m.ply"), here = file + ": " + std::to_string(::getpid());
    // The rest of the test means something only if this process starts with one thread.
    EXPECT_TRUE(canContainImport());
    EXPECT_NE(run(answersItsProcess, file).error, here);
    std::atomic<bool> done{false};
    std::thread other([&done] {
        while (!done) std::this_thread::yield();
    });
    // EXPECT and not ASSERT while the thread runs: returning early would destroy a joinable
    // std::thread, which ends the whole program.
    EXPECT_FALSE(canContainImport());
    EXPECT_EQ(run(answersItsProcess, file).error, here);
    // Has to come before join, which would otherwise wait forever for a thread that never stops
    // yielding.
    done = true;
    other.join();
    // A joined thread can stay in the system's list for a moment, longest on a busy machine.
    bool alone = canContainImport();
    // Waits at most 500 x 10 ms, about 5 seconds, and stops as soon as one thread is counted.
    for (int i = 0; i < 500 && !alone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        alone = canContainImport();
    }
    EXPECT_TRUE(alone);
    // With one thread again a child would be possible, so here the option alone keeps the import
    // in this process.
    ImportContainment inProcess;
    inProcess.contained = false;
    EXPECT_EQ(run(answersItsProcess, file, inProcess).error, here);
}

}  // namespace
}  // namespace meshfile
