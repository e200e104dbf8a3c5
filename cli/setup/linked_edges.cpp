// SPDX-License-Identifier: Apache-2.0
// The linked module's selected edges and their kinds.
#include "cli/setup/linked_edges.h"

#include <algorithm>  // std::sort, std::binary_search
#include <array>
#include <cstring>  // std::memcpy
#include <utility>

#include "cache/edge_cache.h"
#include "cli/files/cli_error.h"

namespace tarnixcli {

namespace {

/// An edge by the bits of its ends' coordinates, the lesser end first: the same edge of two
/// sets of one mesh has the same key whichever end each set puts first.
using EdgeKey = std::array<std::uint32_t, 6>;

std::array<std::uint32_t, 3> pointBits(const tarnix::Vec3f& p) {
    std::array<std::uint32_t, 3> bits{};
    std::memcpy(&bits[0], &p.x, sizeof(float));
    std::memcpy(&bits[1], &p.y, sizeof(float));
    std::memcpy(&bits[2], &p.z, sizeof(float));
    return bits;
}

EdgeKey edgeKey(const tarnix::ObjectEdgeSet& set, std::uint32_t edge) {
    std::array<std::uint32_t, 3> a = pointBits(set.vertices[set.edges[edge].start]);
    std::array<std::uint32_t, 3> b = pointBits(set.vertices[set.edges[edge].end]);
    if (b < a) std::swap(a, b);
    return {a[0], a[1], a[2], b[0], b[1], b[2]};
}

/// Makes a host current for as long as it lives, then the one current before: the module's
/// services answer from the current host, and a command may hold several (its render's and
/// those of its selections), whose objects' identifiers are alike.
class CurrentHost {
  public:
    explicit CurrentHost(standin::Host& host) : was_(standin::Host::current()) {
        host.makeCurrent();
    }
    ~CurrentHost() {
        if (was_ != nullptr) was_->makeCurrent();
    }
    CurrentHost(const CurrentHost&) = delete;
    CurrentHost& operator=(const CurrentHost&) = delete;

  private:
    standin::Host* was_;
};

std::vector<EdgeKey> sortedKeys(const tarnix::ObjectEdgeSet& set) {
    std::vector<EdgeKey> keys;
    keys.reserve(set.edgeCount);
    for (std::uint32_t i = 0; i < set.edgeCount; ++i) keys.push_back(edgeKey(set, i));
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

std::unique_ptr<NodeDriver> linkedNode(const NodeOptions& options, const ObjectSize& object,
                                       const std::string& objectName,
                                       const std::string& materialName) {
    const NodeSetup setup(options);
    std::unique_ptr<NodeDriver> driver = setup.linkedDriver();
    setup.prepare(*driver, object, objectName, materialName);
    return driver;
}

tarnix::ObjectEdgeSet* buildEdgeSet(NodeDriver& driver, HostItemId object,
                                    const std::string& meshPath) {
    HostSpot spot{};
    spot.objectId = object;
    auto* instance = static_cast<tarnix::NodeInstance*>(driver.instance());
    tarnix::ObjectEdgeSet* set = tarnix::findOrBuildEdgeSet(
        instance->edgeSets, tarnix::edgeSelectionSettings(*instance), &spot);
    if (set == nullptr) throw CliError(meshPath + ": the module could not build its edge set");
    return set;
}

NodeOptions kindAlone(const NodeOptions& options, tarnix::Setting kind) {
    NodeOptions alone = options;
    alone.saveScene.clear();
    alone.saveSettings.clear();
    for (tarnix::Setting s : EDGE_KINDS) {
        alone.sets.push_back(std::string(tarnix::settingLabels[s]) + (s == kind ? "=on" : "=off"));
    }
    return alone;
}

bool switchedOn(const tarnix::NodeInstance& node, tarnix::Setting kind) {
    const std::int32_t& field = kind == tarnix::SETTING_PERIMETER_EDGES ? node.perimeterEdges
                                : kind == tarnix::SETTING_INNER_EDGES   ? node.innerEdges
                                : kind == tarnix::SETTING_OUTER_EDGES   ? node.outerEdges
                                                                        : node.contactEdges;
    return tarnix::loadSetting(field) != 0;
}

tarnix::EdgeSelectionSettings kindAloneSettings(const NodeOptions& options, tarnix::Setting kind,
                                                const ObjectSize& size,
                                                const std::string& objectName,
                                                const std::string& materialName) {
    if (kind == tarnix::SETTING_CONTACT_EDGES)
        throw CliError("contact edges are counted with the mesh's scene");
    const std::unique_ptr<NodeDriver> alone =
        linkedNode(kindAlone(options, kind), size, objectName, materialName);
    return tarnix::edgeSelectionSettings(
        *static_cast<const tarnix::NodeInstance*>(alone->instance()));
}

std::optional<std::uint32_t> builtCount(HostItemId object,
                                        const tarnix::EdgeSelectionSettings& settings) {
    HostSpot spot{};
    spot.objectId = object;
    tarnix::ObjectEdgeSet* sets = nullptr;
    const tarnix::ObjectEdgeSet* set = tarnix::findOrBuildEdgeSet(sets, settings, &spot);
    std::optional<std::uint32_t> count;
    if (set != nullptr) count = set->edgeCount;
    tarnix::releaseEdgeSets(sets);
    return count;
}

namespace {

/// The edge count of the set the module's cache builds by `settings` for `object` of `host`,
/// in a list of its own.
std::uint32_t countOnHost(standin::Host& host, HostItemId object,
                          const tarnix::EdgeSelectionSettings& settings,
                          const std::string& meshPath) {
    const CurrentHost current(host);
    const std::optional<std::uint32_t> count = builtCount(object, settings);
    if (!count) throw CliError(meshPath + ": the module could not build its edge set");
    return *count;
}

// Each count is that of a node of its own with a host of its own, because the set is built
// the same way from the same input: the settings are read from a node prepared exactly as
// that one is (kindAlone's switches after every other setting, its sections and keys at the
// same frame and object size), and the set is built by the same cache call on the same points
// and polygons in the same order (the stand-in host hands the module a mesh's points and
// polygons alone, so the other host's copy of them was the same input). Without Contact Edges
// the build reads nothing of the host but that object's mesh: the host's other objects, if
// any, change nothing. Each set lives in a list of its own, so the node's own sets are left
// as they were. The nodes are made first: each makes its host current while it is made.
// (Built side by side, the sets gained a tenth of the time on the largest meshes for twice
// the peak memory: they are built one after the other.)

}  // namespace

std::vector<std::uint32_t> edgeCountsOfKindsAlone(
    NodeDriver& driver, HostItemId object, const NodeOptions& options,
    const std::vector<tarnix::Setting>& kinds, const ObjectSize& size,
    const std::string& objectName, const std::string& materialName, const std::string& meshPath) {
    standin::Host* const was = standin::Host::current();
    std::vector<tarnix::EdgeSelectionSettings> settings;
    for (const tarnix::Setting kind : kinds) {
        settings.push_back(kindAloneSettings(options, kind, size, objectName, materialName));
    }
    std::vector<std::uint32_t> counts;
    for (const tarnix::EdgeSelectionSettings& each : settings) {
        counts.push_back(countOnHost(driver.host(), object, each, meshPath));
    }
    if (was != nullptr) was->makeCurrent();
    return counts;
}

FoldKindSettings foldKindSettings(NodeDriver& driver, const NodeOptions& options,
                                  const ObjectSize& size, const std::string& objectName,
                                  const std::string& materialName) {
    standin::Host* const was = standin::Host::current();
    FoldKindSettings settings{};
    settings.own =
        tarnix::edgeSelectionSettings(*static_cast<const tarnix::NodeInstance*>(driver.instance()));
    const tarnix::Setting kinds[] = {tarnix::SETTING_PERIMETER_EDGES, tarnix::SETTING_INNER_EDGES,
                                     tarnix::SETTING_OUTER_EDGES};
    for (std::size_t k = 0; k < 3; ++k) {
        settings.alone[k] = kindAloneSettings(options, kinds[k], size, objectName, materialName);
    }
    if (was != nullptr) was->makeCurrent();
    return settings;
}

std::array<std::uint32_t, 3> edgeCountsOfFoldKinds(
    NodeDriver& driver, HostItemId object, const NodeOptions& options, const ObjectSize& size,
    const std::string& objectName, const std::string& materialName, const std::string& meshPath,
    std::optional<PlainMeshCounts> plain) {
    const FoldKindSettings settings =
        foldKindSettings(driver, options, size, objectName, materialName);
    std::optional<std::array<std::uint32_t, 3>> counts;
    {
        const CurrentHost current(driver.host());
        counts = foldKindCounts(settings, object, plain);
    }
    if (!counts) throw CliError(meshPath + ": the module could not build its edge set");
    return *counts;
}

std::optional<std::array<std::uint32_t, 3>> foldKindCounts(const FoldKindSettings& settings,
                                                           HostItemId object,
                                                           std::optional<PlainMeshCounts> plain) {
    const tarnix::EdgeSelectionSettings& own = settings.own;
    const tarnix::EdgeSelectionSettings* const alone = settings.alone;
    // Where the mesh is plain (all its polygons of three corners or more, no edge used more
    // than twice), the counts of two kinds follow from what is known without a set of their
    // own. The module's capture takes every such polygon (the stand-in host finds all their
    // points), and its selection looks at each pair of distinct points following each other
    // around a polygon, with all its occurrences: here one per polygon using the pair, so one
    // or two. It takes a pair used once where Perimeter Edges is on, and one used more often
    // where the fold of its first polygon with a later one is selected; either is dropped when
    // its ends are at the same place (the 32-bit positions compared, as meshfile compares
    // them), whatever the kind. A pair of one point is at one place: no kind takes it.
    //
    // So the perimeter kind alone selects the pairs used once whose ends lie apart: the lone
    // edges. And the fold of two polygons is an outer edge when its signed angle a > Edge
    // Angle, an inner one when a < -Edge Angle, either with both kinds on: for an Edge Angle
    // of 0 or more never both. A pair used twice, with one later polygon, is so of at most one
    // of the inner and outer kinds, and one used once of the perimeter kind alone: the node's
    // selection of all three kinds (no contact edges) by the same Edge Angle at the same time
    // is the disjoint union of the selections of each kind alone, its count their sum.
    const auto aloneAndSameFold = [&own](const tarnix::EdgeSelectionSettings& s, std::size_t k) {
        return s.perimeter == (k == 0) && s.inner == (k == 1) && s.outer == (k == 2) &&
               !s.contact && s.edgeAngle == own.edgeAngle && s.time == own.time;
    };
    const bool perimeterOfLone =
        plain.has_value() && aloneAndSameFold(alone[0], 0) && plain->loneEdges <= UINT32_MAX;
    const bool outerOfRest = plain.has_value() && own.perimeter && own.inner && own.outer &&
                             !own.contact && own.edgeAngle >= 0.0 &&
                             aloneAndSameFold(alone[0], 0) && aloneAndSameFold(alone[1], 1) &&
                             aloneAndSameFold(alone[2], 2);
    std::array<std::uint32_t, 3> counts{};
    for (std::size_t k = 0; k < 3; ++k) {
        if (k == 0 && perimeterOfLone) {
            counts[0] = static_cast<std::uint32_t>(plain->loneEdges);
        } else if (k == 2 && outerOfRest &&
                   std::uint64_t{counts[0]} + counts[1] <= plain->selected) {
            counts[2] = plain->selected - counts[0] - counts[1];
        } else if (const std::optional<std::uint32_t> built = builtCount(object, alone[k])) {
            counts[k] = *built;
        } else {
            return std::nullopt;
        }
    }
    return counts;
}

SelectedEdges::SelectedEdges(const NodeOptions& options, const meshfile::Mesh& mesh,
                             const std::string& meshPath, const std::string& objectName,
                             const std::string& materialName,
                             const std::vector<const meshfile::Mesh*>& scene, std::size_t index)
    : scene_(scene), index_(index), meshPath_(meshPath) {
    // A driver makes its host current: the one current before stays so.
    standin::Host* const was = standin::Host::current();
    NodeOptions own = options;
    own.saveScene.clear();
    own.saveSettings.clear();
    all_ = makeInstance(own, mesh, objectName, materialName);
    const auto& node = *static_cast<const tarnix::NodeInstance*>(all_.driver->instance());
    std::vector<EdgeKind> on;
    for (std::size_t k = 0; k < std::size(EDGE_KINDS); ++k) {
        if (switchedOn(node, EDGE_KINDS[k])) on.push_back(static_cast<EdgeKind>(k));
    }
    if (on.size() == 1) onlyKind_ = on[0];
    for (std::size_t k = 0; on.size() > 1 && k < on.size(); ++k) {
        kinds_.push_back(makeInstance(kindAlone(own, EDGE_KINDS[std::size_t(on[k])]), mesh,
                                      objectName, materialName));
        kinds_.back().kind = on[k];
    }
    if (was != nullptr) was->makeCurrent();
}

SelectedEdges::Instance SelectedEdges::makeInstance(const NodeOptions& options,
                                                    const meshfile::Mesh& mesh,
                                                    const std::string& objectName,
                                                    const std::string& materialName) const {
    Instance instance;
    instance.driver = linkedNode(options, objectSizeOf(mesh), objectName, materialName);
    const auto& node = *static_cast<const tarnix::NodeInstance*>(instance.driver->instance());
    if (scene_.size() < 2 || !switchedOn(node, tarnix::SETTING_CONTACT_EDGES)) {
        instance.object = instance.driver->host().addObject(mesh);
        return instance;
    }
    for (std::size_t i = 0; i < scene_.size(); ++i) {
        const HostItemId item = instance.driver->host().addObject(i == index_ ? mesh : *scene_[i]);
        if (i == index_) instance.object = item;
    }
    return instance;
}

tarnix::ObjectEdgeSet* SelectedEdges::setAt(Instance& instance, std::int32_t frame,
                                            double time) const {
    const CurrentHost current(instance.driver->host());
    instance.driver->newTime(frame, time);
    return buildEdgeSet(*instance.driver, instance.object, meshPath_);
}

std::vector<KindedEdge> SelectedEdges::at(std::int32_t frame, double time) {
    const tarnix::ObjectEdgeSet& set = *setAt(all_, frame, time);
    std::vector<std::vector<EdgeKey>> kindKeys;
    for (Instance& kind : kinds_) kindKeys.push_back(sortedKeys(*setAt(kind, frame, time)));
    std::vector<KindedEdge> edges;
    edges.reserve(set.edgeCount);
    for (std::uint32_t i = 0; i < set.edgeCount; ++i) {
        KindedEdge edge{set.vertices[set.edges[i].start], set.vertices[set.edges[i].end],
                        onlyKind_};
        if (!kinds_.empty()) {
            const EdgeKey key = edgeKey(set, i);
            // An edge of no earlier kind is of the last: the selection is their union.
            std::size_t k = 0;
            while (k + 1 < kinds_.size() &&
                   !std::binary_search(kindKeys[k].begin(), kindKeys[k].end(), key)) {
                ++k;
            }
            edge.kind = kinds_[k].kind;
        }
        edges.push_back(edge);
    }
    return edges;
}

}  // namespace tarnixcli
