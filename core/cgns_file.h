#pragma once
// Checked access to the CGNS library's node API (cgio) and to the few HDF5 calls io needs.
// Every wrapper returns normally or throws CgnsError carrying the call's name and the library's own
// message; files and node ids are released by their owners on every exit path. Internal to the core.
#include <cgns_io.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cgns_file {

// A failed library call: "<call>: <library message>".
class CgnsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// HDF5 prints its error stack on stderr by default; io reports errors itself. cgio_open_file installs
// the CGNS library's own handler (which leaves state behind that makes HDF5 complain at process
// exit), so this runs again after every open.
void silenceHdf5();

// One open cgio file. Closing is checked through close(); the destructor closes quietly (after a
// failure, the error being reported matters more than the one of the close). A close whose flush
// fails (a full disk, a file size limit) leaves HDF5 with a half-closed file that crashes the
// process when HDF5 shuts down; so a written file is flushed before it is closed, and a file
// abandoned after a failure has its remaining writes sent to memory first: its content is thrown
// away anyway.
class File {
public:
    static File create(const std::string& path);    // new HDF5 file, an existing one is replaced
    static File openForReading(const std::string& path);
    File(File&& other) noexcept
        : _handle(std::exchange(other._handle, -1)), _path(std::move(other._path)), _writable(other._writable),
          _reservedEnd(other._reservedEnd), _reservationUnsupported(other._reservationUnsupported) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File& operator=(File&&) = delete;
    ~File();

    void close();
    int handle() const { return _handle; }

    // The root's id belongs to the file (the library closes the file through it): never released.
    double rootId() const;
    void releaseId(double id) const noexcept;

    // ---------------------------------------------------------------- writing
    double newNode(double parent, const std::string& name, const std::string& label, const char* dataType,
                   const std::vector<cgsize_t>& dims, const void* data) const;
    double createNode(double parent, const std::string& name) const;
    void setLabel(double id, const std::string& label) const;
    void setDimensions(double id, const char* dataType, const std::vector<cgsize_t>& dims) const;
    // Writes `count` items (in the node's own data type) into the block start..end (1-based,
    // inclusive, one pair per dimension).
    void writeBlock(double id, const std::vector<cgsize_t>& start, const std::vector<cgsize_t>& end, cgsize_t count,
                    const void* data) const;
    double createLink(double parent, const std::string& name, const std::string& file,
                      const std::string& nameInFile) const;
    // Reserves disk space for `bytes` more beyond what the file has allocated so far. HDF5 1.10
    // does not survive every write that fails for lack of space: on some of its error paths it
    // frees memory twice (seen in the link table of a group of many nodes on a full disk) and the
    // process aborts. Writes into reserved space cannot fail that way, so the writer reserves room
    // for each batch of nodes before it writes them; when the disk cannot hold them, or the
    // process's file size limit (which binds writes, not reservations) cannot, this throws
    // CgnsError and HDF5 never meets the full disk or the limit.
    void reserveAhead(uint64_t bytes);

    // ---------------------------------------------------------------- reading
    std::string name(double id) const;
    std::string label(double id) const;
    std::string dataType(double id) const;
    // 0 for an ordinary node.
    int linkLength(double id) const;
    // (file, path in file); the file is empty for a link within the same file.
    std::pair<std::string, std::string> link(double id) const;
    int childCount(double id) const;
    // The ids of the first `count` children, fewer when the library finds fewer. The caller owns them.
    std::vector<double> childIds(double id, int count) const;
    std::vector<cgsize_t> dimensions(double id) const;
    void readAll(double id, const char* dataType, void* data) const;

private:
    File(int handle, std::string path, bool writable) : _handle(handle), _path(std::move(path)), _writable(writable) {}
    // Points HDF5's descriptor of this file at an anonymous file in memory, so that closing a file
    // being thrown away cannot fail for lack of disk space (see above).
    void discardFurtherWrites() const noexcept;
    // Gives back the space reserved beyond the end of the closed file.
    void releaseReservation() const noexcept;
    // HDF5 keeps a file whose close failed half open, under the device and inode it was opened on,
    // and refuses to create a file that has them ("already open"). Once the abandoned file is
    // removed, the system gives its inode to the next file made in the folder (the next temporary),
    // whose creation would fail. Holding the abandoned file open, emptied so that its space is
    // freed, keeps its inode from coming back: one descriptor for each such failure, which only a
    // failed final flush (a file size limit) causes.
    void holdInode() const noexcept;
    int _handle = -1;
    std::string _path;
    bool _writable = false;
    uint64_t _reservedEnd = 0;             // the file's bytes 0 .. _reservedEnd have disk space reserved
    bool _reservationUnsupported = false;  // the file system cannot reserve space
};

// Releases one node id when it goes out of scope.
class NodeId {
public:
    NodeId(const File& file, double id) : _file(&file), _id(id) {}
    NodeId(NodeId&& other) noexcept : _file(std::exchange(other._file, nullptr)), _id(other._id) {}
    NodeId(const NodeId&) = delete;
    NodeId& operator=(const NodeId&) = delete;
    NodeId& operator=(NodeId&& other) noexcept {
        if (this != &other) {
            if (_file) _file->releaseId(_id);
            _file = std::exchange(other._file, nullptr);
            _id = other._id;
        }
        return *this;
    }
    ~NodeId() {
        if (_file) _file->releaseId(_id);
    }
    double get() const { return _id; }

private:
    const File* _file;
    double _id;
};

// ---------------------------------------------------------------- HDF5 root group
// A text attribute on the root group of an HDF5 file, invisible to the CGNS library and its tools.
void writeRootAttribute(const std::string& path, const std::string& attribute, const std::string& value);

// What HDF5 itself sees of a file, before the CGNS library opens it. Some damage makes HDF5 1.10
// crash or leave state behind when reached through the CGNS library (a group whose link count
// exceeds its links, iterated in name order; a root group that cannot be opened, which cgio opens
// "successfully" and then cannot close); walking every group here first, in HDF5's native order,
// finds such damage safely.
struct Hdf5Look {
    bool hdf5 = false;           // an HDF5 file HDF5 can open
    std::string damage;          // what is wrong with its groups, empty when nothing is
    bool hasAttribute = false;
    std::string attribute;       // the root attribute's text, when present
};
Hdf5Look lookIntoHdf5(const std::string& path, const std::string& attribute);

}  // namespace cgns_file
