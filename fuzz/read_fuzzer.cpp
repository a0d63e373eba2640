// libFuzzer target for io::read: every input is written to a file in a RAM folder and read back.
//
// io::read builds numpy-backed Arrays, so the target embeds the interpreter (with the project's
// venv on sys.path for numpy) and holds the interpreter lock throughout, as a Python caller would.
// An input may make io::read throw (a clean refusal, as Python would see it) or give a tree; a
// crash, a hang, a sanitizer report or an HDF5 object left open after the call is a finding.
#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/embed.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "array.h"
#include "node.h"
#include "core.h"
#include "data_on_disk.h"
#include "io.h"

namespace py = pybind11;
using namespace core;

namespace {

std::string g_folder;
unsigned long g_counter = 0;

// Walks the tree read and touches what Python would: names, types, the data's print string.
size_t visit(const std::shared_ptr<Node>& top) {
    size_t total = 0;
    std::vector<std::shared_ptr<Node>> pending{top};
    while (!pending.empty()) {
        std::shared_ptr<Node> node = pending.back();
        pending.pop_back();
        total += node->name().size() + node->type().size();
        if (const auto* array = dynamic_cast<const Array*>(&node->data())) total += array->getPrintString(64).size();
        for (const auto& child : node->children()) pending.push_back(child);
    }
    return total;
}

void removeFolder() {
    if (!g_folder.empty()) rmdir(g_folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    py::initialize_interpreter(false);  // no signal handlers: libFuzzer owns them
    py::module_::import("sys").attr("path").attr("insert")(0, FUZZ_SITE_PACKAGES);
    py::module_::import("numpy");
    ensureFactoryInitialized();
    // HDF5 frees the blocks of a closed file (its metadata cache takes half a megabyte) past small
    // free-list limits, so every file opened came from fresh pages of the sanitizer's allocator:
    // most of an input's time was the kernel zeroing and unmapping them. Kept, they are reused.
    H5set_free_list_limits(-1, -1, -1, -1, -1, -1);
    const char* base = std::getenv("FUZZ_TMPDIR");
    g_folder = std::string(base && *base ? base : "/dev/shm") + "/cgns-read-fuzz-" + std::to_string(getpid());
    if (mkdir(g_folder.c_str(), 0700) != 0) {
        std::perror(("cannot create " + g_folder).c_str());
        std::abort();
    }
    std::atexit(removeFolder);
    return 0;
}

// Loads every array a read left on disk, whole and as its last item alone.
void loadDataOnDisk(const std::shared_ptr<Node>& top) {
    std::vector<std::shared_ptr<Node>> pending{top};
    while (!pending.empty()) {
        const std::shared_ptr<Node> node = pending.back();
        pending.pop_back();
        if (const auto* onDisk = dynamic_cast<const DataOnDisk*>(&node->data())) {
            try {
                (void)onDisk->load();
                std::vector<uint64_t> last(onDisk->shape()), one(onDisk->shape().size(), 1);
                for (uint64_t& index : last) index = index ? index - 1 : 0;
                (void)onDisk->loadBlock(last, one);
            } catch (const std::exception&) {
            }
        }
        for (const auto& child : node->children()) pending.push_back(child);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh name per input: HDF5 recognises files by device and inode, and a file it failed to
    // close must not be mistaken for the next input.
    const std::string path = g_folder + "/input-" + std::to_string(g_counter++) + ".cgns";
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    // The reader's three ways in: links followed and every array loaded; links left and arrays
    // over 64 bytes left on disk (then each loaded, and a block of each); the list of links.
    for (const bool followLinks : {true, false}) {
        try {
            const std::shared_ptr<Node> tree = followLinks ? io::read(path) : io::read(path, false, 64);
            if (!tree) {
                std::fprintf(stderr, "io::read returned no tree and no error\n");
                std::abort();
            }
            (void)visit(tree);
            if (!followLinks) loadDataOnDisk(tree);
        } catch (const py::error_already_set&) {
            // A Python error raised inside the reader: Python would see it as an exception.
        } catch (const std::exception&) {
            // A refusal: Python sees an exception.
        }
    }
    try {
        (void)io::links(path);
    } catch (const std::exception&) {
    }
    unlink(path.c_str());
    // Every HDF5 object the read opened must be closed again, whatever the file held: one left open
    // keeps the file (and its memory) for the rest of the process.
    const ssize_t leftOpen = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    if (leftOpen > 0 && !std::getenv("FUZZ_ALLOW_OPEN_HDF5")) {
        std::fprintf(stderr, "io::read left %zd HDF5 objects open\n", leftOpen);
        std::abort();
    }
    return 0;
}
