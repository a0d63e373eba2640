#include "tree/tree_routines.h"
#include "Node.h"

#include <stdexcept>

namespace tests::io {

void test_write_nodes(std::string filename) { throw std::logic_error("test_write_nodes: not built yet"); }
std::shared_ptr<Node> test_read(std::string tmp_filename) { throw std::logic_error("test_read: not built yet"); }

}  // namespace tests::io
