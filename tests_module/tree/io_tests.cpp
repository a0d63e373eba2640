// The routines of tests.io: a fixed four-node tree written to a CGNS file, and read back.
#include "tree/tree_routines.h"

#include "array.h"
#include "node.h"
#include "arrayfactory.h"
#include "io.h"

namespace tests::io {

// a (int32 0..9) with the children b (five float32 from -1 to 1, with the child d without data)
// and c (the text "toto").
void test_write_nodes(std::string filename) {
    auto a = std::make_shared<Node>("a");
    Array aData = arrayfactory::uniformFromStep<int>(0.0, 10.0, 1.0);
    a->setData(aData);

    auto b = std::make_shared<Node>("b");
    Array bData = arrayfactory::uniformFromCount<float>(-1.0, 1.0, 5, true);
    b->setData(bData);
    b->attachTo(a);

    auto c = std::make_shared<Node>("c");
    Array cData(std::string("toto"));
    c->setData(cData);
    c->attachTo(a);

    auto d = std::make_shared<Node>("d");
    d->attachTo(b);

    ::io::write_node(filename, a);
}

std::shared_ptr<Node> test_read(std::string tmp_filename) {
    test_write_nodes(tmp_filename);
    return ::io::read(tmp_filename);
}

}  // namespace tests::io
