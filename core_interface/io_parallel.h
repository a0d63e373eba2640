#pragma once
// One CGNS file written or read by the ranks of an MPI communicator together, through parallel
// HDF5 (MPI-IO). The communicator is passed by its Fortran handle (what MPI_Comm_c2f and mpi4py's
// Comm.py2f() give), so that this header and its users need no <mpi.h>.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "node.h"
#include "core_api.h"

namespace core::io {

struct Communicator {
    int fortranHandle = 0;  // MPI_Fint
};

// This rank's block of a node's global array: where it starts and the global array's shape, one
// entry per axis, in the array's own axis order. The node's local array is the block.
struct WriteBlock {
    std::vector<uint64_t> start;
    std::vector<uint64_t> globalShape;
};

// This rank's block of a node's array in the file: start and count per axis.
struct ReadBlock {
    std::vector<uint64_t> start;
    std::vector<uint64_t> count;
};

// write_node collective over `comm`: every rank passes a tree of the same structure; `blocks` maps
// a node's Node::path() to this rank's block of it. Nodes not in `blocks` must hold the same data
// on every rank and are written once. The blocks of a node must neither overlap nor leave a gap.
// The file is what write_node gives for the gathered tree, replaced as atomically. Every check
// runs on every rank before the file is touched, and when one rank's input or file fails, every
// rank throws the same error naming the failing rank(s).
CORE_API void write_node(const std::string& filename, std::shared_ptr<Node> node, Communicator comm,
                         const std::map<std::string, WriteBlock>& blocks);

// read collective over `comm`: each rank gets the whole tree, except that a node named in `blocks`
// (its path in the file, "Base/Zone/Data", a leading "/" allowed) holds only this rank's block,
// read with collective calls. Every rank names the same nodes (a count of zeros reads nothing).
CORE_API std::shared_ptr<Node> read(const std::string& filename, Communicator comm,
                                    const std::map<std::string, ReadBlock>& blocks, bool followLinks = true,
                                    uint64_t threshold = UINT64_MAX);

// What is wrong with the blocks of one node that the ranks of write_node hold, or "" when they tile
// its global array exactly (none overlaps another, none reaches beyond it, together they cover it):
// rank r's block starts at starts[r * d .. r * d + d) and holds counts[...] items along each axis,
// d being globalShape.size(); a block without items takes no part. Rank 0 of a write checks every
// distributed node so, in O(M log M) for M ranks splitting it along one or two axes.
CORE_API std::string blockTilingFault(const std::vector<uint64_t>& globalShape, const std::vector<uint64_t>& starts,
                                      const std::vector<uint64_t>& counts);

}  // namespace core::io
