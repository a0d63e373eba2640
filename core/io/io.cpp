// write_node, read and links (io.h): node trees as CGNS/HDF5 files, written and read through the
// HDF5 C API in the layout of the CGNS library (format/layout.h), so that its tools read our files
// and we read theirs. docs/file-format.md says what a file holds and how a tree comes back.
//
// The parts: write_plan (the tree checked and each node's place decided before the disk is
// touched), write (the file), read (the tree, links followed, data left on disk), format/ (a node as
// HDF5 groups, attributes and datasets; the data types), hdf5/ (checked calls and handles, disk
// space), replacement/ (a file replaced all at once), parallel/ (the ranks of an MPI job), errors
// (one translation of the io's failures).
//
// The trees hold Python objects, so a write plans the whole tree (taking the numpy arrays it
// writes) and a read makes its numpy arrays with the interpreter lock (GIL) held; in between, the
// HDF5 work and the file's replacement run without it, holding the core's own lock around HDF5
// (hdf5/lock.h), which is not built thread-safe. The work stops between nodes and blocks of data when
// Ctrl-C or a progress callback raises (progress.h).
#include "io.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "data_on_disk.h"
#include "io/replacement/file_replacement.h"
#include "io/errors.h"
#include "io/progress.h"
#include "io/format/names.h"
#include "io/paths.h"
#include "quoted.h"
#include "io/read.h"
#include "io/write.h"
#include "io/write_plan.h"

namespace core::io {


namespace {

// The data left on disk by a read, of the nodes just written, now stands in the new file at each
// node's own place: the tree's nodes are pointed there, so that a tree read with a threshold can be
// written over its own source and still be loaded from. A copy of such data held elsewhere (a
// core.DataOnDisk in Python) keeps its old source, and refuses to load once that is replaced.
void pointAtWrittenFile(const std::vector<writing::Plan>& plans, const std::string& file,
                        const DataOnDisk::Stamp& stamp) {
    for (const writing::Plan& plan : plans)
        if (const auto* disk = plan.as<writing::DiskData>())
            disk->node->setData(DataOnDisk(file, plan.path, disk->source->cgnsType(), disk->source->shape(), stamp));
}

}  // namespace


void write_node(const std::string& filename, std::shared_ptr<Node> node) { write_node(filename, std::move(node), {}); }

void write_node(const std::string& filename, std::shared_ptr<Node> node, const ProgressCallback& callback) {
    checkFileName("write", filename);
    if (!node) throw std::invalid_argument(cannot("write", filename) + "no node given");
    const std::vector<writing::Plan> plans = writing::plan(filename, node);
    const std::string topNode = node->type() != format::kTreeLabel ? node->name() : "";
    Progress progress(&callback);
    struct stat committed {};
    std::string target;
    translated(cannot("write", filename), filename, ErrorKind::Runtime, [&] {
        // The plans hold everything the write reads; they are let go of with the GIL back.
        const WithoutGil released;
        replacement::Replacement replacement(filename);
        writing::writeFile(replacement.temporary(), plans, topNode, progress);
        // The last report comes once the file is on disk, and the last chance to stop before it
        // replaces the target.
        replacement.commit([&] { progress.finish(); });
        committed = replacement.committed();
        target = replacement.target();
    });
    const bool copiedFromDisk = std::any_of(plans.begin(), plans.end(), [](const writing::Plan& plan) {
        return plan.as<writing::DiskData>() != nullptr;
    });
    // Unless the system could not tell what the new file is: the nodes then keep their old source,
    // which refuses to load.
    if (copiedFromDisk && committed.st_ino != 0)
        pointAtWrittenFile(plans, canonical(target), DataOnDisk::Stamp::of(committed));
}

namespace {
// Runs read() once the name is checked; errors name the file (the file's own checks are the
// opening's, format::PinnedFile).
template <typename Read>
auto readChecked(const std::string& filename, Read&& read) -> decltype(read()) {
    checkFileName("read", filename);
    return translated(cannot("read", filename), filename, ErrorKind::Format, read);
}
}  // namespace

std::shared_ptr<Node> read(const std::string& filename, bool followLinks, uint64_t threshold) {
    return read(filename, followLinks, threshold, {});
}

std::shared_ptr<Node> read(const std::string& filename, bool followLinks, uint64_t threshold,
                           const ProgressCallback& progress) {
    reading::ReadOptions options;
    options.followLinks = followLinks;
    options.threshold = threshold;
    options.progress = &progress;
    return reading::readChecked(filename, options);
}

std::string blockPathInFile(const std::string& filename, const std::string& key) {
    if (!key.empty() && key[0] == '/') return key;
    const std::string tree = baseOf(filename);
    if (key.size() > tree.size() && key.compare(0, tree.size(), tree) == 0 && key[tree.size()] == '/')
        return key.substr(tree.size());
    return "/" + key;
}

std::vector<LinkEntry> links(const std::string& filename) {
    return readChecked(filename, [&] {
        std::vector<LinkEntry> entries;
        for (reading::LinkRecord& link : reading::listLinks(filename))
            entries.push_back({std::move(link.where), std::move(link.file), std::move(link.path)});
        return entries;
    });
}


std::shared_ptr<Node> reading::readChecked(const std::string& filename, const ReadOptions& options) {
    return io::readChecked(filename, [&] {
        return readFile(filename, baseOf(filename), options);
    });
}

}  // namespace core::io
