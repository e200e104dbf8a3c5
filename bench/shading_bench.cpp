// SPDX-License-Identifier: Apache-2.0
// Shading throughput: spots per second for a request of all eleven outputs, from 1, 2, 4,
// ... threads up to the machine's cores, through the built module loaded as a host loads
// it. Every thread has its own host thread index, so its own slot in the edge sets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/mesh_generators.h"
#include "bench/module_fixture.h"
#include "bench/report.h"
#include "edges/edge_record.h"
#include "standin/session.h"
#include "standin/standin.h"

namespace bench {

namespace {

// makeScene asks for three times this many query points and keeps those marked OnSurface, so a
// scene gets this many spots when a third of the points are on the surface.
constexpr std::uint32_t SPOT_COUNT = 20000;

struct Scene {
    std::string name;
    meshfile::Mesh mesh;
    HostItemId object = 0;
    std::vector<HostSpot> spots;
};

/// The host, the loaded module and one instance at its default settings.
class Shading {
  public:
    // The steps build on one another: the handler comes from the loaded module, the instance needs
    // the node, and the output handles are read from that node. A step that reports an error ends
    // in fail with its text.
    Shading() : session_(host_) {
        host_.makeCurrent();
        // Render threads must not meet on the stand-in's call counters.
        host_.setRenderCallCounting(false);
        if (!session_.load(TARNIX_MODULE_PATH)) fail(session_.error());
        if (!session_.activateHandler()) fail(session_.error());
        node_ = host_.createNode("Tarnixer");
        instance_ = session_.createInstance(node_);
        if (!instance_) fail(session_.error());
        if (const char* e = session_.newTime(instance_, 0, 0.0)) fail(e);
        for (const auto& record : host_.outputs(node_)) outputs_.push_back(record.handle);
        if (outputs_.size() != 11)
            fail("the node has " + std::to_string(outputs_.size()) + " outputs, not 11");
        scenes_.push_back(makeScene("panels-1e4", makeShape(Shape::HardSurface, 10000)));
        scenes_.push_back(makeScene("organic-1e4", makeShape(Shape::Organic, 10000)));
        if (auto example = loadExampleMesh()) {
            // Only the mesh is moved out of the example. Its name is a separate member, so
            // building the label in the same call is unaffected by the move.
            scenes_.push_back(makeScene("example:" + example->name, std::move(example->mesh)));
        }
        // One spot per scene is shaded here, while a single thread runs, so the timed loops don't
        // pay for the build. It reads spots[0], so each scene needs at least one surface spot.
        for (Scene& scene : scenes_) shadeSpot(scene.spots[0]);  // builds the edge set
    }
    // The body runs before the members are destroyed, so session_ is still alive to take the
    // instance back.
    ~Shading() { session_.destroyInstance(instance_); }

    // scenes_ stops growing once the constructor ends, so references and indices into it stay
    // valid for the benchmark threads.
    const std::vector<Scene>& scenes() const { return scenes_; }

    /// Asks for every output at the spot, as a host shading one spot does. Answers the
    /// number of outputs the node wrote.
    std::int32_t shadeSpot(HostSpot spot) {
        // The spot is a by-value copy because evaluate takes a non-const pointer. Threads
        // therefore never hand the module the same HostSpot, though the calls for one spot share
        // the copy.
        std::int32_t written = 0;
        for (HostOutput output : outputs_) {
            standin::OutputValue value(output);
            session_.evaluate(instance_, &spot, output, value);
            written += value.written ? 1 : 0;
            // Keeps the compiler from treating the results as unused and dropping work from the
            // measurement.
            benchmark::DoNotOptimize(value.values);
        }
        return written;
    }

  private:
    Scene makeScene(std::string name, meshfile::Mesh mesh) {
        Scene scene{std::move(name), std::move(mesh), 0, {}};
        scene.object = host_.addObject(scene.mesh);
        // Render spots lie on the surface.
        QueryPoints points = makeQueryPoints(scene.mesh, 0.5, SPOT_COUNT * 3, 7);
        // points and kinds run in parallel, so index i names the same query in both. The fixed
        // seed of 7 passed above asks for the same sequence for a given mesh.
        for (std::size_t i = 0; i < points.points.size(); ++i) {
            if (points.kinds[i] != QueryKind::OnSurface) continue;
            HostSpot spot{};
            spot.objectId = scene.object;
            for (int a = 0; a < 3; ++a) spot.position[a] = points.points[i][a];
            scene.spots.push_back(spot);
        }
        return scene;
    }

    // Must stay declared before session_, which is constructed from it. Members are destroyed in
    // reverse order, so the session also goes first.
    standin::Host host_;
    standin::ModuleSession session_;
    HostNode node_ = nullptr;
    void* instance_ = nullptr;
    std::vector<HostOutput> outputs_;
    std::vector<Scene> scenes_;
};

// registerAll makes the first call, before any benchmark is registered, so loading and scene
// building are done before timing starts.
Shading& shading() {
    static Shading made;
    return made;
}

// Google Benchmark runs this function once in each thread of a run, and all of them share the one
// Shading instance. The thread index must be set before the first evaluation.
void shadingBenchmark(benchmark::State& state, std::size_t sceneIndex) {
    Shading& host = shading();
    const Scene& scene = host.scenes()[sceneIndex];
    standin::setThreadIndex(std::int32_t(state.thread_index()));
    std::size_t count = scene.spots.size();
    // Spreads the starting places so threads don't walk the same spots in step. With 20000 spots
    // and 4 threads they start at 0, 5000, 10000 and 15000.
    std::size_t next = (count / std::size_t(state.threads())) * std::size_t(state.thread_index());
    for (auto _ : state) {
        if (host.shadeSpot(scene.spots[next]) != 11) {
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            state.SkipWithError("an output was not written");
            break;
        }
        if (++next == count) next = 0;
    }
    // Each thread reports its own iterations and the library sums them across threads. With
    // UseRealTime the rate is taken over wall time, so it is the throughput of all threads
    // together.
    state.counters["spots/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

std::vector<int> threadCounts() {
    // hardware_concurrency may answer 0, which becomes 1. The upper bound keeps every thread index
    // within the available slots.
    int cores =
        std::clamp(int(std::thread::hardware_concurrency()), 1, int(tarnix::MAX_THREAD_SLOTS));
    std::vector<int> counts;
    // The loop stops short of the core count, which is then added once: 8 cores give 1, 2, 4, 8
    // and 12 give 1, 2, 4, 8, 12. The list always starts with 1, which summary needs as its
    // baseline.
    for (int n = 1; n < cores; n *= 2) counts.push_back(n);
    counts.push_back(cores);
    return counts;
}

// Both registration and summary build names here, since the summary finds its results by the same
// string.
std::string runName(const std::string& scene) { return "shade/" + scene; }

void registerAll() {
    const auto& scenes = shading().scenes();
    for (std::size_t s = 0; s < scenes.size(); ++s) {
        for (int threads : threadCounts()) {
            // The scene is passed by index into scenes(), which must keep its order until the runs
            // end.
            benchmark::RegisterBenchmark(runName(scenes[s].name).c_str(), shadingBenchmark, s)
                ->Threads(threads)
                ->UseRealTime()
                ->MinTime(0.5);
        }
    }
}

std::string summary(const CollectingReporter& r) {
    std::string text =
        "Spots per second, all eleven outputs per spot (the mask, six bump samples and the "
        "mixes), and the scaling over one thread:\n\n| mesh | threads | spots/s | scaling |\n"
        "|---|---:|---:|---:|\n";
    for (const Scene& scene : shading().scenes()) {
        // The one-thread rate is the divisor for the scaling column: 3 million spots per second
        // against 1 million gives a ratio of 3. If it is 0, the column shows a dash instead of
        // dividing.
        double one = r.counter(runName(scene.name), "spots/s", 1);
        for (int threads : threadCounts()) {
            double rate = r.counter(runName(scene.name), "spots/s", threads);
            // A rate of 0 gives no row in the table.
            if (rate == 0) continue;
            text += "| " + scene.name + " | " + std::to_string(threads) + " | " + formatRate(rate) +
                    " | " + (one > 0 ? formatRatio(rate / one) : "-") + " |\n";
        }
    }
    return text;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    return bench::runSuite(argc, argv, bench::registerAll, bench::summary);
}
