// SPDX-License-Identifier: Apache-2.0
// Evaluating the node's outputs at points through the loaded module.
#include "cli/eval_points.h"

#include <atomic>
#include <memory>

#include "cli/files/cli_error.h"
#include "cli/files/text_format.h"
#include "cli/files/worker_threads.h"
#include "cli/setup/node_driver.h"
#include "cli/setup/option_checks.h"

namespace tarnixcli {

namespace {

// Points a worker takes at a time.
constexpr std::size_t CHUNK = 64;

// One entry of the --outputs list, resolved: the host's handle, how many values it fills in a row
// (1 or 3), and its CSV column names, joined by commas when there are three.
struct RequestedOutput {
    HostOutput handle;
    std::int32_t channels;
    std::string columns;
};

/// The requested outputs by the node's own names (case aside), with their CSV columns.
std::vector<RequestedOutput> requestOutputs(const NodeDriver& driver, standin::Host& host,
                                            const std::string& list) {
    // Duplicates are kept: "Alpha,alpha" gives two entries and so two columns of the same name. An
    // empty name, as after a trailing comma, is looked up like another and normally ends in the
    // unknown-output error.
    std::vector<RequestedOutput> requested;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        // On the last name comma is npos; the count is then huge and substr stops at the end of
        // the list.
        const std::string name(trimBlanks(std::string_view(list).substr(start, comma - start)));
        const standin::OutputRecord* found = nullptr;
        // found points into this vector, so it must live until the handle, type and name have been
        // copied out below.
        std::vector<standin::OutputRecord> outputs = host.outputs(driver.node());
        std::string names;
        for (const standin::OutputRecord& output : outputs) {
            if (lowerCase(output.name) == lowerCase(name)) found = &output;
            names += (names.empty() ? "" : ", ") + output.name;
        }
        if (found == nullptr) {
            throw CliError("unknown output '" + name + "' (outputs: " + names + ")");
        }
        // Column names are lower case with blanks as underscores: a colour output named "Edge
        // Color" becomes edge_color_r,edge_color_g,edge_color_b.
        std::string base = lowerCase(found->name);
        for (char& c : base) c = c == ' ' ? '_' : c;
        RequestedOutput output{found->handle, 1, base};
        if (found->type == HOST_NODE_COLOR) {
            output = {found->handle, 3, base + "_r," + base + "_g," + base + "_b"};
        } else if (found->type == HOST_NODE_VECTOR) {
            output = {found->handle, 3, base + "_x," + base + "_y," + base + "_z"};
        }
        requested.push_back(output);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return requested;
}

// The loop of one worker. Workers share the counter, and a fetch_add hands out a chunk once, so no
// two of them write the same row and the results need no lock. With 150 points the chunks begin at
// 0, 64 and 128, the last one ends at 150, and a worker that draws 192 returns.
void evaluateRange(const NodeDriver& driver, HostItemId object, const std::vector<Point>& points,
                   const std::vector<std::uint32_t>& instances,
                   const std::vector<RequestedOutput>& outputs, std::size_t columns,
                   std::atomic<std::size_t>* next, Results* results) {
    for (;;) {
        const std::size_t begin = next->fetch_add(CHUNK);
        if (begin >= points.size()) return;
        const std::size_t end = std::min(points.size(), begin + CHUNK);
        for (std::size_t i = begin; i < end; ++i) {
            HostSpot spot{object, {points[i][0], points[i][1], points[i][2]}};
            // Rows are packed: with 4 columns, point 2 starts at index 8. The column then runs on
            // through the channels of the outputs in their order, which must stay the order of the
            // header.
            std::size_t column = i * columns;
            for (const RequestedOutput& output : outputs) {
                standin::OutputValue value(output.handle);
                driver.evaluate(instances.empty() ? 0 : instances[i], &spot, output.handle, &value);
                for (std::int32_t c = 0; c < output.channels; ++c, ++column) {
                    results->values[column] = value.values[c];
                    // The flag belongs to the whole output, so the three channels of a colour are
                    // marked alike. Flags are bytes, not vector<bool> bits, so that neighbouring
                    // rows can be written from different threads.
                    results->written[column] = value.written ? 1 : 0;
                }
            }
        }
    }
}

}  // namespace

void checkEvalThreads(std::int32_t threads) { checkOptionValue(EVAL_THREADS, threads); }

// Builds a plan with a single instance, from the section lines for the two names, and passes no
// point instances, so instance 0 evaluates every spot.
Results evaluatePoints(const NodeSetup& setup, const meshfile::Mesh& mesh, bool preview,
                       const std::vector<Point>& points, const std::string& outputList,
                       std::int32_t threads, const std::string& objectName,
                       const std::string& materialName) {
    NodePlan plan;
    plan.instances = {setup.sectionLinesOf(objectName, materialName)};
    return evaluatePoints(setup, mesh, preview, points, outputList, threads, plan, {});
}

Results evaluatePoints(const NodeSetup& setup, const meshfile::Mesh& mesh, bool preview,
                       const std::vector<Point>& points, const std::string& outputList,
                       std::int32_t threads, const NodePlan& plan,
                       const std::vector<std::uint32_t>& pointInstances) {
    std::unique_ptr<NodeDriver> driver = setup.loadedDriver();
    standin::Host& host = driver->host();
    // Names are resolved before the node is prepared, so a misspelt output fails before that work
    // is done.
    const std::vector<RequestedOutput> outputs = requestOutputs(*driver, host, outputList);
    setup.prepare(*driver, objectSizeOf(mesh), plan);
    const HostItemId object = preview ? host.addObjectWithoutMesh() : host.addObject(mesh);

    std::size_t columns = 0;
    std::string header;
    for (const RequestedOutput& output : outputs) {
        columns += static_cast<std::size_t>(output.channels);
        header += (header.empty() ? "" : ",") + output.columns;
    }
    // Sized in full before the workers start: they write by index, and the vectors must not grow
    // under them. Values left unwritten stay 0.0 with flag 0.
    Results results{header, columns, std::vector<double>(points.size() * columns, 0.0),
                    std::vector<std::uint8_t>(points.size() * columns, 0)};
    std::atomic<std::size_t> next{0};
    // The lambda holds references to locals of this function, so the workers must have ended
    // before it returns.
    runWorkers(threads, [&](std::int32_t index) {
        standin::setThreadIndex(index);
        evaluateRange(*driver, object, points, pointInstances, outputs, columns, &next, &results);
    });
    return results;
}

}  // namespace tarnixcli
