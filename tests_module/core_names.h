#pragma once
// The routines call the core by the names of its API: Array, Node, arrayfactory::zeros,
// io::write_node, ... The core declares them in its namespace `core`.
namespace core {}
using namespace core;
