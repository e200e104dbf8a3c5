// SPDX-License-Identifier: Apache-2.0
// The selected edges as the module linked into tarnix selects them: a node instance of it
// prepared as a command asks, the edge set its own cache builds for a mesh, and the kind of
// each selected edge (perimeter, inner or outer).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/vec.h"
#include "cli/setup/node_driver.h"
#include "cli/setup/node_setup.h"
#include "edges/edge_record.h"
#include "meshfile/mesh.h"
#include "node/node_instance.h"
#include "node/settings.h"

namespace tarnixcli {

/// The switches of the edge kinds, in the panel's order; an EdgeKind is an index into it.
inline constexpr tarnix::Setting EDGE_KINDS[] = {
    tarnix::SETTING_PERIMETER_EDGES, tarnix::SETTING_INNER_EDGES, tarnix::SETTING_OUTER_EDGES,
    tarnix::SETTING_CONTACT_EDGES};
enum class EdgeKind : std::uint8_t { Perimeter, Inner, Outer, Contact };

/// A node instance of the linked module, prepared at the options' frame for an object of
/// that size (and name, for the settings of its [object] sections, and material, for those
/// of its [material] sections).
std::unique_ptr<NodeDriver> linkedNode(const NodeOptions& options, const ObjectSize& object,
                                       const std::string& objectName = "",
                                       const std::string& materialName = "");

/// The object's edge set, built by the module's own cache as the first evaluation builds it;
/// a CliError naming the mesh when the module cannot build it.
tarnix::ObjectEdgeSet* buildEdgeSet(NodeDriver& driver, HostItemId object,
                                    const std::string& meshPath);

/// The options with the switch of `kind` alone on, the other settings as they are, and no
/// scene saved.
NodeOptions kindAlone(const NodeOptions& options, tarnix::Setting kind);

/// Whether the instance has the switch of `kind` on.
bool switchedOn(const tarnix::NodeInstance& node, tarnix::Setting kind);

/// How many edges the module selects of `object`, already in `driver`'s host, with the
/// switch of each of `kinds` alone on and the other settings as `options` give them for an
/// object of that size, name and material: for each kind, the count of the set a node
/// prepared with kindAlone(options, kind) builds for a host of that mesh alone, without
/// copying the mesh into a host of its own. Not for Contact Edges, whose count depends on the
/// other objects of the host. A CliError naming the mesh when the module cannot build a set.
std::vector<std::uint32_t> edgeCountsOfKindsAlone(
    NodeDriver& driver, HostItemId object, const NodeOptions& options,
    const std::vector<tarnix::Setting>& kinds, const ObjectSize& size,
    const std::string& objectName, const std::string& materialName, const std::string& meshPath);

/// What a caller found of a mesh whose polygons all have three corners or more and none of
/// whose edges is used more than twice (by two polygons, or twice by one).
struct PlainMeshCounts {
    std::uint32_t selected;   // the count of the edge set of the driver's node
    std::uint64_t loneEdges;  // edges of one polygon whose ends lie apart (as meshfile counts)
};

/// The settings a node of the linked module prepared with kindAlone(options, kind) for an
/// object of that size, name and material builds by (not for Contact Edges).
tarnix::EdgeSelectionSettings kindAloneSettings(const NodeOptions& options, tarnix::Setting kind,
                                                const ObjectSize& size,
                                                const std::string& objectName,
                                                const std::string& materialName);

/// The edge count of the set the module's cache builds by `settings` for `object` of the
/// current host, in a list of its own; nothing when the cache cannot build it. Sets of one
/// host may be built so on several threads at once, as a render's threads build them.
std::optional<std::uint32_t> builtCount(HostItemId object,
                                        const tarnix::EdgeSelectionSettings& settings);

/// The settings edgeCountsOfFoldKinds compares and builds by: those of `driver`'s node, and
/// those of the nodes of the perimeter, inner and outer kinds alone.
struct FoldKindSettings {
    tarnix::EdgeSelectionSettings own;
    tarnix::EdgeSelectionSettings alone[3];
};
FoldKindSettings foldKindSettings(NodeDriver& driver, const NodeOptions& options,
                                  const ObjectSize& size, const std::string& objectName,
                                  const std::string& materialName);

/// edgeCountsOfFoldKinds's counts by settings made before, for `object` of the current host;
/// nothing when a set cannot be built. May run on several threads at once.
std::optional<std::array<std::uint32_t, 3>> foldKindCounts(const FoldKindSettings& settings,
                                                           HostItemId object,
                                                           std::optional<PlainMeshCounts> plain);

/// The counts of edgeCountsOfKindsAlone for the perimeter, inner and outer edges, in that
/// order. With `plain` given for the mesh of `object`: where the node of the perimeter kind
/// alone selects no other kind, its count is the mesh's lone edges; and where `driver`'s node
/// selects all three kinds by the same Edge Angle as the nodes of each kind alone, the outer
/// edges are counted from its selection. Sets are built only for the other counts.
std::array<std::uint32_t, 3> edgeCountsOfFoldKinds(
    NodeDriver& driver, HostItemId object, const NodeOptions& options, const ObjectSize& size,
    const std::string& objectName, const std::string& materialName, const std::string& meshPath,
    std::optional<PlainMeshCounts> plain);

/// One selected edge: its ends as the edge set keeps them, and its kind.
struct KindedEdge {
    tarnix::Vec3f start, end;
    EdgeKind kind;
};

/// The node's selected edges of one mesh, frame by frame. The edges are those of the
/// instance with the command's settings, in the set's order. Each one's kind is found as
/// `info` counts the edges of each kind: an edge is of the kind whose switch alone on
/// selects an edge with the same ends. The module selects each kind on its own terms, so
/// with several switches on its selection is the union of theirs; an edge that is of two
/// kinds (the inner and outer fold of an edge of three or more polygons, or edges at the
/// same place) takes the first of perimeter, inner, outer.
class SelectedEdges {
  public:
    /// Instances for the options (their scene not saved), each with the mesh as its object
    /// (of that name and material, for the settings of their sections). With Contact Edges
    /// on, the objects of `scene` are in the instances' host too, in order, as a render's host
    /// holds them (the mesh is the one at `index`): the contact edges are where it meets them.
    SelectedEdges(const NodeOptions& options, const meshfile::Mesh& mesh,
                  const std::string& meshPath, const std::string& objectName = "",
                  const std::string& materialName = "",
                  const std::vector<const meshfile::Mesh*>& scene = {}, std::size_t index = 0);

    /// The edges at the frame's new time (a keyed Edge Angle rebuilds the sets).
    std::vector<KindedEdge> at(std::int32_t frame, double time);

  private:
    struct Instance {
        std::unique_ptr<NodeDriver> driver;
        HostItemId object = 0;
        EdgeKind kind = EdgeKind::Perimeter;
    };
    Instance makeInstance(const NodeOptions& options, const meshfile::Mesh& mesh,
                          const std::string& objectName, const std::string& materialName) const;

    std::vector<const meshfile::Mesh*> scene_;
    std::size_t index_ = 0;
    tarnix::ObjectEdgeSet* setAt(Instance& instance, std::int32_t frame, double time) const;

    std::string meshPath_;
    Instance all_;
    /// One instance per kind switched on when there are two or more; with one, every edge is
    /// of `onlyKind_`.
    std::vector<Instance> kinds_;
    EdgeKind onlyKind_ = EdgeKind::Perimeter;
};

}  // namespace tarnixcli
