#pragma once
// A tree read by rank 0 as the other ranks of a parallel read get it: in one message of bytes (the
// names, labels, links, data as dtype, shape and items, data left on disk with the stamp of its
// file, and where the data of the nodes read in blocks is), or rank 0's failure. Arrays of many
// bytes travel apart, each straight from rank 0's memory into the others'. Data that links lead
// to from several nodes stays shared. Internal to the core.
#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data_on_disk.h"
#include "io/errors.h"
#include "node.h"

namespace core::io::parallel {

constexpr uint64_t kNotWidened = UINT64_MAX;

// Where the data of a node read in blocks is: the file holding it (maybe reached through a link),
// as rank 0 found it, so that every rank reads its block there, from the very same file.
struct BlockSite {
    std::string path;         // the node's path in the tree read, as blocks name it: "/Base/Zone/Data"
    std::string file;         // the file holding the data, canonical
    std::string pathInFile;   // the node's path in that file
    DataOnDisk::Stamp stamp;  // that file as rank 0 opened it
    uint64_t type = 0;        // of the data as stored: its row of format::kDataTypes
    // The row of the type the node records as widened into the stored one, to which each rank
    // narrows its block back as a serial read does; kNotWidened for none.
    uint64_t widened = kNotWidened;
    std::vector<uint64_t> dims;
    std::shared_ptr<Node> node;  // on rank 0, the node its read made
};

struct SentTree {
    Failure failure;  // rank 0's, when its read failed
    std::shared_ptr<Node> root;
    std::vector<BlockSite> sites;
    // For each site, the nodes that hold its data, which get each rank's block.
    std::vector<std::vector<std::shared_ptr<Node>>> blockNodes;
};

// Rank 0: the tree (or its failure) as bytes, and the arrays to send after them, in order. Fills
// tree.blockNodes, from the nodes holding the data of each site's node.
std::string encode(SentTree& tree, std::vector<pybind11::array>& apart);
// The other ranks: the tree of the bytes, and the arrays to receive into, in order, made empty.
SentTree decode(const std::string& bytes, std::vector<pybind11::array>& apart);

}  // namespace core::io::parallel
