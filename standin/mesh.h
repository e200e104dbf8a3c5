// A mesh as the stand-in host keeps it: points and polygons in file order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct Mesh {
    std::vector<std::array<float, 3>> points;       // base positions, in file order
    std::vector<std::vector<std::uint32_t>> polygons;  // vertex lists: indices into points
};

}  // namespace standin
