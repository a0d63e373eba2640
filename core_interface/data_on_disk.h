#pragma once
// Data left in its CGNS file by a read with a size threshold: it knows where it is (file, node
// path in that file), its dtype and shape, and loads whole or as one block when asked.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "array.h"
#include "data.h"
#include "core_api.h"

struct stat;

namespace core {

class CORE_API DataOnDisk : public Data {
public:
    // What the file was when the data was found in it: a file changed or replaced since is refused.
    // The change time is the kernel's own: a writer can set the modification time back, never it.
    struct Stamp {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
        int64_t changedSeconds = 0, changedNanoseconds = 0;
        bool operator==(const Stamp& other) const;
        static Stamp of(const struct ::stat& info);
    };

    // `file` absolute; `path` the node's path in it; `cgnsType` its CGNS data type ("I4", "R8", ...);
    // `shape` in the file's (CGNS) order, which is the Fortran-ordered array's shape.
    DataOnDisk(std::string file, std::string path, std::string cgnsType, std::vector<uint64_t> shape, Stamp stamp);
    DataOnDisk(const DataOnDisk&) = default;
    ~DataOnDisk() override;

    std::unique_ptr<Data> clone() const override;
    bool hasString() const override;
    bool isNone() const override;
    bool isScalar() const override;

    const std::string& file() const { return _file; }
    const std::string& path() const { return _path; }
    const std::string& cgnsType() const { return _cgnsType; }
    // numpy's name of the dtype the data loads as ("float64", "int32", ...).
    std::string dtype() const;
    const std::vector<uint64_t>& shape() const { return _shape; }
    uint64_t bytes() const;
    const Stamp& stamp() const { return _stamp; }

    // The whole array, Fortran-ordered with the stored shape.
    Array load() const;
    // Items start[d], start[d] + step[d], ... (count[d] of them) along each axis; `step` empty for 1.
    // Throws std::out_of_range naming the axis for a block beyond the shape, std::runtime_error
    // naming the node and the file when the file changed or cannot be read.
    Array loadBlock(const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                    const std::vector<uint64_t>& step = {}) const;
    // Throws std::runtime_error ("its data on disk (path in file) ...") when the file is gone or is
    // no longer the one the data was found in.
    void checkSource() const;

private:
    std::string _file;
    std::string _path;
    std::string _cgnsType;
    std::vector<uint64_t> _shape;
    Stamp _stamp;
};

// The stamp of a file as it is now; throws std::runtime_error naming it when it cannot be seen.
CORE_API DataOnDisk::Stamp stampOf(const std::string& file);

}  // namespace core
