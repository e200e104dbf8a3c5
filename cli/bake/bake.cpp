// SPDX-License-Identifier: Apache-2.0
#include "cli/bake/bake.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

#include "cli/files/cli_error.h"
#include "cli/files/srgb.h"
#include "cli/files/text_format.h"
#include "cli/files/worker_threads.h"
#include "cli/render/progress.h"

namespace tarnixcli {

namespace {

// Points a worker takes at a time.
constexpr std::size_t POINT_CHUNK = 256;

// The property names are the output's name in lower case with blanks made underscores: a colour
// named "Edge Mask" gives edge_mask_r, edge_mask_g and edge_mask_b. A type that is neither colour
// nor vector keeps one channel under the bare name.
BakeOutput bakeOutput(const standin::OutputRecord& record) {
    std::string base = lowerCase(record.name);
    for (char& c : base) c = c == ' ' ? '_' : c;
    BakeOutput output{record.handle, record.name, record.type, 1, base, {base}};
    if (record.type == HOST_NODE_COLOR || record.type == HOST_NODE_VECTOR) {
        const char* axes = record.type == HOST_NODE_COLOR ? "rgb" : "xyz";
        output.channels = 3;
        output.properties = {base + "_" + axes[0], base + "_" + axes[1], base + "_" + axes[2]};
    }
    return output;
}

/// Runs `work()` on `job.threads` workers (those of them the system starts), each with its
/// own host thread index, while the calling thread shows the progress of `steps`, on stderr
/// and to the job's farm manager; answers the workers that ran.
template <class Work>
std::int32_t runBakeWorkers(const BakeJob& job, const std::atomic<std::int64_t>& steps,
                            std::int64_t total, const std::string& label, Work work) {
    return runWorkers(
        job.threads,
        [&work](std::int32_t index) {
            // Set before the first evaluation: threadSlot picks a thread's cell in every edge set
            // by this index, and two threads under one index would write the same cell.
            standin::setThreadIndex(index);
            work();
        },
        [&] {
            if (job.progress || job.farm != nullptr) {
                watchProgress(steps, total, label, job.progress, job.farm);
            }
        });
}

// The handle is null because no node output stands behind a surface map; addOutputs goes by the
// map kind instead and passes such an output to evaluateSurfaceMap.
BakeOutput surfaceMapOutput(const SurfaceMapKind& kind) {
    const std::string base = kind.base;
    BakeOutput output{nullptr, kind.name, kind.type, 1, base, {base}, kind.map};
    if (kind.type == HOST_NODE_VECTOR) {
        output.channels = 3;
        output.properties = {base + "_x", base + "_y", base + "_z"};
    }
    return output;
}

/// One spot's outputs added into `sums` (the outputs' channels in order), or stored there
/// for the first sample (which keeps a negative zero); false when the node wrote no value
/// (it could not build the object's edges). `frame` is the surface's there, for the surface
/// maps among the outputs.
bool addOutputs(const BakeJob& job, HostItemId object, std::size_t instance,
                const std::array<double, 3>& point, const SurfaceFrame& frame, bool first,
                double* sums) {
    HostSpot spot{object, {point[0], point[1], point[2]}};
    bool written = true;
    for (const BakeOutput& output : job.outputs) {
        standin::OutputValue value(output.handle);
        if (output.map == SurfaceMap::None) {
            job.driver->evaluate(instance, &spot, output.handle, &value);
        } else {
            // job.maps is an array indexed by instance here, so a job with surface maps needs an
            // entry for each instance its polygons or points name.
            value.written = evaluateSurfaceMap(*job.driver, job.maps[instance], output.map, &spot,
                                               frame, value.values, instance);
        }
        // A missing value does not end the loop: the remaining outputs are still evaluated, and
        // the caller learns of it only from the answer.
        written = written && value.written;
        // sums moves on through all outputs while c restarts at each: a one-channel output
        // followed by a colour fills sums[0], then sums[1] to sums[3].
        for (std::int32_t c = 0; c < output.channels; ++c, ++sums) {
            *sums = first ? value.values[c] : *sums + value.values[c];
        }
    }
    return written;
}

/// The surface's frame at a sample of a UV triangle, where the outputs need one.
SurfaceFrame sampleFrame(const BakeJob& job, const SampleHit& hit) {
    // An empty frame is enough for jobs without frames, so callers need not ask first.
    if (job.maps == nullptr || job.maps->frames == nullptr) return {};
    return job.maps->frames->inTriangle(static_cast<std::size_t>(hit.triangle), hit.weights);
}

// The number of doubles one sample takes in addOutputs, and so the step from one point to the next
// in bakeAtPoints.
std::size_t channelCount(const std::vector<BakeOutput>& outputs) {
    std::size_t channels = 0;
    for (const BakeOutput& output : outputs) channels += std::size_t(output.channels);
    return channels;
}

// Only made here; the bakes throw it on the calling thread once their workers are done, since a
// worker merely sets a flag.
CliError unwritten() {
    return CliError("the node gave no value at the mesh's points: it could not build its edges");
}

// Borrowed pointers that all workers read at once; what they point to must stay unchanged until
// the last worker ends.
struct BandContext {
    const BakeJob* job;
    const std::vector<UvTriangle>* triangles;
    const TileGrid* grid;
};

/// The texels of a band: evaluated, covered, covered by more than one polygon.
struct TexelCounts {
    std::uint64_t texels = 0, covered = 0, overlapped = 0;
};

/// Counts a texel as covered and as overlapped by its n x n samples' hits, `first` the first
/// one's and rows of samples `stride` apart. Counted after the texel's evaluation rather than
/// during it, which kept more across the node's calls and cost a few per cent of a bake.
void countTexel(const SampleHit* first, std::int32_t n, std::size_t stride, TexelCounts* counts) {
    // With 2 samples a side and a tile 4 texels wide, the stride is 8, so a texel's samples lie at
    // first[0], first[1], first[8] and first[9].
    bool inside = false, overlapped = false;
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t i = 0; i < n; ++i) {
            inside = inside || first[j * stride + i].inside;
            overlapped = overlapped || first[j * stride + i].overlapped;
        }
    }
    // A texel counts once however many of its samples are inside. The flag is separate from the
    // triangle index that decides evaluation, so an evaluated texel need not count as covered.
    counts->covered += inside ? 1 : 0;
    counts->overlapped += overlapped ? 1 : 0;
}

/// Evaluates one band's texels into `values` (per output, the band's rows from its first, 0
/// where no sample reaches) and counts them; false when the node wrote no value. The band's samples
/// are rasterised a texel row at a time: each sample's hit is the same as the band's whole raster
/// gives it, and a worker holds one row's hits (N x N x W, 40 bytes each) rather than the band's
/// eight.
bool bakeBand(const BandContext& b, const TileRaster& raster, std::int32_t band,
              std::vector<SampleHit>* hits, TexelCounts* counts,
              std::vector<std::vector<float>>* values) {
    const std::int32_t n = b.grid->samples, width = b.grid->width;
    const std::int32_t firstRow = raster.bandFirstRow(band);
    // The caller's vectors are resized and zeroed here, so texels skipped below need no write of
    // their own.
    values->resize(b.job->outputs.size());
    for (std::size_t o = 0; o < b.job->outputs.size(); ++o) {
        (*values)[o].assign(std::size_t(raster.bandEndRow(band) - firstRow) * width *
                                std::size_t(b.job->outputs[o].channels),
                            0.0f);
    }
    const std::size_t channels = channelCount(b.job->outputs);
    // Never cleared between texels: the first hit sample of each texel stores over the old sums,
    // which is why addOutputs must be told which sample is first.
    std::vector<double> sums(channels);
    // Handed to the caller only at the end, so a band that fails leaves the caller's counts as
    // they were.
    TexelCounts local;
    for (std::int32_t y = raster.bandFirstRow(band); y < raster.bandEndRow(band); ++y) {
        // Overwrites the hits of the row before, so everything that needs them, countTexel
        // included, must run before the next y.
        raster.rasterRows(band, y, y + 1, hits);
        for (std::int32_t x = 0; x < width; ++x) {
            bool any = false;
            for (std::int32_t j = 0; j < n; ++j) {
                // Sample (i, j) of texel x lies at j * width * n + x * n + i: for width 4, n 2, x
                // 3, j 1 and i 0 that is 8 + 6 + 0 = 14.
                const SampleHit* row = &(*hits)[std::size_t(j) * width * n];
                for (std::int32_t i = 0; i < n; ++i) {
                    const SampleHit& hit = row[std::size_t(x) * n + i];
                    // A negative index marks a sample that no triangle reaches; it must be skipped
                    // before the index is used.
                    if (hit.triangle < 0) continue;
                    const UvTriangle& triangle = (*b.triangles)[hit.triangle];
                    const std::array<double, 3> point = hitPoint(*b.job->mesh, triangle, hit);
                    // Without a table of objects per polygon the whole mesh is one object;
                    // likewise, without a table of instances everything belongs to instance 0.
                    const HostItemId object = b.job->polygonObjects == nullptr
                                                  ? b.job->object
                                                  : (*b.job->polygonObjects)[triangle.polygon];
                    const std::size_t instance = b.job->polygonInstances == nullptr
                                                     ? 0
                                                     : (*b.job->polygonInstances)[triangle.polygon];
                    if (!addOutputs(*b.job, object, instance, point, sampleFrame(*b.job, hit), !any,
                                    sums.data())) {
                        // The band's values are only partly filled at this point; bakeTileRows
                        // drops them.
                        return false;
                    }
                    any = true;
                }
            }
            if (!any) continue;
            ++local.texels;
            const std::size_t stride = std::size_t(width) * n;
            countTexel(&(*hits)[std::size_t(x) * n], n, stride, &local);
            const double count = double(n) * n;
            // Runs on across the outputs, in step with the order in which addOutputs filled the
            // sums, while c counts within one output.
            std::size_t channel = 0;
            for (std::size_t o = 0; o < b.job->outputs.size(); ++o) {
                const std::int32_t k = b.job->outputs[o].channels;
                // Rows are counted from the band's first, not the tile's: in a band starting at
                // row 8, row 9 of a 100 wide tile starts at texel 100.
                float* texel = &(*values)[o][(std::size_t(y - firstRow) * width + x) * k];
                for (std::int32_t c = 0; c < k; ++c, ++channel) {
                    texel[c] = static_cast<float>(sums[channel] / count);
                }
            }
        }
    }
    *counts = local;
    return true;
}

}  // namespace

// Turns a comma-separated list into outputs in the list's order, ignoring case and blanks around
// names. A name given twice is baked twice, and an unknown one throws with the names that would
// do.
std::vector<BakeOutput> bakeOutputs(NodeDriver& driver, const std::string& list) {
    const std::vector<standin::OutputRecord> records = driver.host().outputs(driver.node());
    std::string names;
    for (const standin::OutputRecord& record : records) {
        names += (names.empty() ? "" : ", ") + record.name;
    }
    for (const SurfaceMapKind& kind : SURFACE_MAPS) names += std::string(", ") + kind.name;
    std::vector<BakeOutput> outputs;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        // For the last name comma is npos, and the huge count that results is cut by substr to the
        // end of the list. After a trailing comma start equals the list's length, which substr
        // allows, and the name is empty.
        const std::string name(trimBlanks(std::string_view(list).substr(start, comma - start)));
        const standin::OutputRecord* found = nullptr;
        for (const standin::OutputRecord& record : records) {
            // The search does not stop at a match, so of several records whose names differ only
            // in case the last one is taken.
            if (lowerCase(record.name) == lowerCase(name)) found = &record;
        }
        const SurfaceMapKind* map = nullptr;
        for (const SurfaceMapKind& kind : SURFACE_MAPS) {
            if (lowerCase(kind.name) == lowerCase(name)) map = &kind;
        }
        if (found == nullptr && map == nullptr)
            throw CliError("unknown output '" + name + "' (outputs: " + names + ")");
        // A node output takes precedence over a surface map of the same name.
        outputs.push_back(found != nullptr ? bakeOutput(*found) : surfaceMapOutput(*map));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return outputs;
}

// Weights 0.5, 0.25 and 0.25 on corners with x of 0, 4 and 8 give x = 3. The weights are used as
// they come, neither clamped nor normalised.
std::array<double, 3> hitPoint(const meshfile::Mesh& mesh, const UvTriangle& triangle,
                               const SampleHit& hit) {
    std::array<double, 3> point{};
    for (int a = 0; a < 3; ++a) {
        point[a] = hit.weights[0] * mesh.points[triangle.points[0]][a] +
                   hit.weights[1] * mesh.points[triangle.points[1]][a] +
                   hit.weights[2] * mesh.points[triangle.points[2]][a];
    }
    return point;
}

// Workers draw band numbers in order, bake them without the lock and park the rows in `finished`;
// whichever worker finds nobody sending passes on the bands that are next. The sink therefore gets
// the bands in order, from changing threads but never from two at once. The result holds counts
// only, its values stay empty.
BakedTile bakeTileRows(const BakeJob& job, const std::vector<UvTriangle>& triangles,
                       const TileGrid& grid, const std::string& label, TileRowSink& sink) {
    const TileRaster raster(triangles, grid);
    BakedTile result;
    const BandContext context{&job, &triangles, &grid};
    std::atomic<std::int32_t> next{0};
    std::atomic<std::int64_t> bandsDone{0};
    std::atomic<std::uint64_t> texels{0}, covered{0}, overlapped{0};
    std::atomic<bool> failed{false};
    const std::int32_t bands = raster.bandCount();
    // Bands a worker may run ahead of the next to send: enough that a slow band seldom
    // stalls the others, few enough that they hold little.
    const std::int32_t ahead = std::max(2, job.threads + 2);
    std::mutex mutex;  // guards what follows
    std::condition_variable sent;
    std::int32_t nextToSend = 0;
    bool stopped = false, sending = false;
    std::exception_ptr sinkFailure;
    std::map<std::int32_t, std::vector<std::vector<float>>> finished;
    result.threads = runBakeWorkers(job, bandsDone, bands, label, [&] {
        std::vector<SampleHit> hits;
        // Each band number goes to one worker. After a stop the workers still draw the remaining
        // numbers but skip the work, so bandsDone reaches the total all the same.
        for (std::int32_t band; (band = next.fetch_add(1)) < bands;) {
            bool stop = false;
            {
                std::unique_lock lock(mutex);
                // With 4 threads `ahead` is 6: while band 10 is next to send, band 15 may start
                // and band 16 waits. The worker holding the next band to send always passes, so
                // the waiting ones cannot block each other for good.
                sent.wait(lock, [&] { return stopped || band < nextToSend + ahead; });
                stop = stopped;
            }
            // Starts at zero, so a skipped or failed band adds nothing to the totals below.
            TexelCounts counts;
            std::vector<std::vector<float>> values;
            // The flag is read without the lock to avoid starting a band after another worker's
            // failure, even before `stopped` is set.
            if (!stop && !failed.load() &&
                !bakeBand(context, raster, band, &hits, &counts, &values)) {
                failed.store(true);
            }
            texels.fetch_add(counts.texels);
            covered.fetch_add(counts.covered);
            overlapped.fetch_add(counts.overlapped);
            bandsDone.fetch_add(1);
            std::unique_lock lock(mutex);
            if (stop || stopped || failed.load()) {
                // Set under the lock, so that a worker between testing its wait condition and
                // going to sleep cannot miss the wake-up that follows.
                stopped = true;
                sent.notify_all();
                continue;
            }
            finished.emplace(band, std::move(values));
            // The finished bands next in order, sent by one worker at a time, outside the
            // lock, so that the others go on finishing bands while it writes.
            if (!sending) {
                // A worker that finds this set just leaves its band in the map. The sender cannot
                // overlook it, because its last failed lookup and the reset of the flag happen
                // under one hold of the lock.
                sending = true;
                // If bands 4, 6 and 7 are finished and 4 is next, only 4 goes out; the worker that
                // later brings 5 sends 5, 6 and 7.
                for (auto it = finished.find(nextToSend); !stopped && it != finished.end();
                     it = finished.find(nextToSend)) {
                    // Moved out and erased before unlocking, since others insert into the map
                    // during the write; the iterator is not used again after that.
                    const std::vector<std::vector<float>> rows = std::move(it->second);
                    finished.erase(it);
                    const std::int32_t first = raster.bandFirstRow(nextToSend);
                    const std::int32_t count = raster.bandEndRow(nextToSend) - first;
                    lock.unlock();
                    std::exception_ptr failure;
                    try {
                        sink.rows(first, count, rows);
                    } catch (...) {
                        // Held rather than let through, so that the lock is retaken and the stop
                        // announced; the calling thread throws it again after the workers are
                        // done.
                        failure = std::current_exception();
                    }
                    lock.lock();
                    if (failure) {
                        sinkFailure = failure;
                        stopped = true;
                        break;
                    }
                    // Raised only after the write, so a band still being written counts against
                    // the limit on running ahead. Each step lets one more band start.
                    ++nextToSend;
                    sent.notify_all();
                }
                sending = false;
            }
            sent.notify_all();
        }
    });
    // Read without the lock because the workers have ended. A sink's exception takes precedence
    // over a node failure.
    if (sinkFailure) std::rethrow_exception(sinkFailure);
    if (failed.load()) throw unwritten();
    result.texels = texels.load();
    result.covered = covered.load();
    result.overlapped = overlapped.load();
    return result;
}

// Bakes through bakeTileRows with a sink that copies each band into full-size images, so it needs
// memory for the whole tile.
BakedTile bakeTile(const BakeJob& job, const std::vector<UvTriangle>& triangles,
                   const TileGrid& grid, const std::string& label) {
    // The rows kept in the whole tile's images.
    class Keep : public TileRowSink {
      public:
        Keep(const BakeJob& job, const TileGrid& grid)
            : tile(blankTile(job, grid)), job_(job), width_(grid.width) {}
        // Needs no lock, as bakeTileRows makes one call at a time. The row count goes unused
        // because the length of the values already gives it.
        void rows(std::int32_t first, std::int32_t,
                  const std::vector<std::vector<float>>& values) override {
            for (std::size_t o = 0; o < values.size(); ++o) {
                // Rows from 8 on in a 100 wide tile with 3 channels start at 8 * 100 * 3 = 2400.
                const std::size_t start =
                    std::size_t(first) * width_ * std::size_t(job_.outputs[o].channels);
                std::copy(values[o].begin(), values[o].end(),
                          tile.values[o].begin() + std::ptrdiff_t(start));
            }
        }
        // Declared before job_ and so built before it, which is why the constructor makes it from
        // its parameter and not from the member.
        BakedTile tile;

      private:
        const BakeJob& job_;
        std::int32_t width_;
    } keep(job, grid);
    BakedTile counts = bakeTileRows(job, triangles, grid, label, keep);
    // The counts come from the bake and the images from the sink; neither has the other's part.
    counts.values = std::move(keep.tile.values);
    return counts;
}

// Texels are interleaved by channel, one image per output, and zero means that nothing was baked
// there.
BakedTile blankTile(const BakeJob& job, const TileGrid& grid) {
    BakedTile tile;
    for (const BakeOutput& output : job.outputs) {
        tile.values.emplace_back(std::size_t(grid.width) * grid.height * output.channels, 0.0f);
    }
    return tile;
}

bool hasSurfaceMap(const std::vector<BakeOutput>& outputs) {
    for (const BakeOutput& output : outputs) {
        if (output.map != SurfaceMap::None) return true;
    }
    return false;
}

std::vector<double> bakePoints(const BakeJob& job, const std::string& label,
                               std::int32_t* threads) {
    return bakeAtPoints(job, job.mesh->points, label, threads);
}

// Channel c of point i ends up at i * channels + c. The tables of objects and instances and the
// vertex frames are all looked up by the point's index, so where the job has them, they must match
// `points` in order and length.
std::vector<double> bakeAtPoints(const BakeJob& job,
                                 const std::vector<std::array<float, 3>>& points,
                                 const std::string& label, std::int32_t* threads) {
    const bool framed = job.maps != nullptr && job.maps->frames != nullptr;
    const std::size_t channels = channelCount(job.outputs);
    // Sized in full beforehand: workers write disjoint points without a lock, which a growing
    // vector would not allow.
    std::vector<double> values(points.size() * channels, 0.0);
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> failed{false};
    const std::int32_t ran =
        runBakeWorkers(job, done, static_cast<std::int64_t>(points.size()), label, [&] {
            // For 600 points the draws start at 0, 256 and 512, the last one cut to 88 points; a
            // draw of 768 or more ends the worker.
            for (std::size_t begin; (begin = next.fetch_add(POINT_CHUNK)) < points.size();) {
                const std::size_t end = std::min(points.size(), begin + POINT_CHUNK);
                for (std::size_t i = begin; i < end; ++i) {
                    const std::array<double, 3> point{points[i][0], points[i][1], points[i][2]};
                    const SurfaceFrame frame =
                        framed ? job.maps->frames->atVertex(std::uint32_t(i)) : SurfaceFrame{};
                    const HostItemId object =
                        job.pointObjects == nullptr ? job.object : (*job.pointObjects)[i];
                    const std::size_t instance =
                        job.pointInstances == nullptr ? 0 : (*job.pointInstances)[i];
                    // There is one sample per point, so it is stored straight into its place
                    // rather than added.
                    if (!addOutputs(job, object, instance, point, frame, true,
                                    &values[i * channels])) {
                        // The other points are still evaluated; the failure surfaces only after
                        // all workers are done, and `threads` is then left unset.
                        failed.store(true);
                    }
                }
                done.fetch_add(static_cast<std::int64_t>(end - begin));
            }
        });
    if (failed.load()) throw unwritten();
    if (threads != nullptr) *threads = ran;
    return values;
}

// Vector components from -1 to 1 are moved into 0 to 1, so -1 gives 0 and 0 gives 0.5; other types
// pass unchanged.
double displayValue(const BakeOutput& output, double value) {
    return output.type == HOST_NODE_VECTOR ? 0.5 + 0.5 * value : value;
}

std::uint32_t quantise(double value, std::uint32_t top) {
    // Written as a negation so that NaN gives 0 as well. With both ends handled first, lround sees
    // only values between 0 and top: 0.5 with top 255 is 127.5 and rounds to 128.
    if (!(value > 0.0)) return 0;
    if (value >= 1.0) return top;
    return static_cast<std::uint32_t>(std::lround(value * top));
}

ImageKind imageKind(const BakeOutput& output) {
    return output.type == HOST_NODE_COLOR ? ImageKind::Color : ImageKind::Data;
}

// Only colours get the sRGB curve; for other types the stored number is the data itself, and the
// curve would distort it.
double pngValue(const BakeOutput& output, double value) {
    return imageKind(output) == ImageKind::Color ? srgbFromLinear(value)
                                                 : displayValue(output, value);
}

// The side of an average texel on the surface: a 2 by 2 square filling the unit UV square at 100
// by 100 texels gives sqrt(4 / 10000) = 0.02.
double texelSize(const meshfile::Mesh& mesh, std::int32_t width, std::int32_t height) {
    double area = 0.0, uvArea = 0.0;
    for (std::size_t p = 0; p < mesh.polygons.size() && p < mesh.uvs.size(); ++p) {
        std::span<const std::uint32_t> corners = mesh.polygons[p];
        const std::span<const std::array<float, 2>> uv = mesh.uvs[p];
        // A polygon without a UV for every corner is left out of both areas, so that their ratio
        // covers the same surface.
        if (uv.size() != corners.size()) continue;
        // Splits the polygon into a fan around corner 0. The test k + 1 < size gives no triangle
        // for fewer than three corners and cannot wrap below zero.
        for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
            std::array<double, 3> e1{}, e2{};
            for (int axis = 0; axis < 3; ++axis) {
                e1[axis] = double(mesh.points[corners[k]][axis]) - mesh.points[corners[0]][axis];
                e2[axis] =
                    double(mesh.points[corners[k + 1]][axis]) - mesh.points[corners[0]][axis];
            }
            const double nx = e1[1] * e2[2] - e1[2] * e2[1], ny = e1[2] * e2[0] - e1[0] * e2[2],
                         nz = e1[0] * e2[1] - e1[1] * e2[0];
            area += 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
            const double u1 = double(uv[k][0]) - uv[0][0], v1 = double(uv[k][1]) - uv[0][1];
            const double u2 = double(uv[k + 1][0]) - uv[0][0], v2 = double(uv[k + 1][1]) - uv[0][1];
            // The absolute value is taken per triangle, so mirrored UVs add to the area instead of
            // cancelling the others.
            uvArea += 0.5 * std::abs(u1 * v2 - v1 * u2);
        }
    }
    // Without any UV area there is no scale to give, and 0 is answered instead of dividing by
    // zero; a NaN area ends here too.
    if (!(uvArea > 0.0)) return 0.0;
    return std::sqrt(area / (uvArea * double(width) * double(height)));
}

}  // namespace tarnixcli
