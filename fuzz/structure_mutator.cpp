// Structure-aware mutations for the io::read fuzz target.
//
// libFuzzer's byte mutations seldom turn a valid HDF5 file into another valid one of a different
// structure: an attribute that holds many texts where CGNS stores one, a text of another size or
// padding, a number where a text belongs, a group linked from two places. Half the time this
// mutator opens the input as an HDF5 file and changes one thing through the HDF5 API:
//   - rewrites an attribute of a node or of the root ("name", "label", "type", "flags",
//     "top_node"), or a dataset (" data", " path", " file", " format", " hdf5version"), with
//     another dataspace (scalar, null, 0..N items, several dimensions, extents without storage),
//     another type (fixed texts of other sizes and paddings, variable-length texts, integers and
//     floats of other widths, signs and byte orders, compound, array, enum, opaque, bitfield), or
//     another layout (compact, chunked, compressed);
//   - deletes an attribute or a link, or duplicates an attribute or an object elsewhere;
//   - renames or moves a link, or adds a hard, soft or external link.
// Only a file that HDF5 walks from the root without an error is changed (a byte-mutated input
// seldom is intact). Otherwise, or when HDF5 cannot make the change, libFuzzer's byte mutations
// run (LLVMFuzzerMutate, with the dictionary). The crossover copies a group or dataset of one
// input into the other.
//
// HDF5 changes the files in a process of its own (see Worker), whose clock is fixed; every choice
// comes from a generator seeded with libFuzzer's seed, so a seed gives one output.
//
// FUZZ_MUTATOR_STATS=1 prints at exit what came of the structure mutations (see Stats), checking
// each result: whether HDF5 walks it without an error, whether its seed makes it again.
#include <fcntl.h>
#include <hdf5.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>

#include "io/format/data_types.h"
#include "io/format/layout.h"
#include "io/format/names.h"
#include "io/hdf5/handles.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using core::io::hdf5::Handle;
namespace format = core::io::format;

// HDF5 stamps an object header it changes with the current time (groups and datasets track their
// times by default). In the mutator's child the clock reads a fixed time, so that the output
// depends on the seed alone; in the fuzzer itself it is the real clock.
bool g_timeFrozen = false;
constexpr time_t kFrozenTime = 1000000000;

}  // namespace

// HDF5 reads the clock through these two (H5_now); the executable's definitions come first.
extern "C" int gettimeofday(struct timeval* tv, void* tz) {
    using Real = int (*)(struct timeval*, void*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "gettimeofday"));
    if (!g_timeFrozen) return real(tv, tz);
    tv->tv_sec = kFrozenTime;
    tv->tv_usec = 0;
    return 0;
}

extern "C" time_t time(time_t* out) {
    using Real = time_t (*)(time_t*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "time"));
    if (!g_timeFrozen) return real(out);
    if (out) *out = kFrozenTime;
    return kFrozenTime;
}

namespace {

// ------------------------------------------------------------------ choices

class Choices {
public:
    explicit Choices(unsigned seed) : _engine(seed) {}
    // 0 .. n-1 (0 when n is 0); the modulo keeps the sequence the same on every standard library.
    size_t below(size_t n) { return n ? static_cast<size_t>(_engine() % n) : 0; }
    bool oneIn(size_t n) { return below(n) == 0; }
    template <typename Container>
    decltype(auto) pick(const Container& items) {
        return items[below(std::size(items))];
    }
    uint8_t byte() { return static_cast<uint8_t>(_engine()); }

private:
    std::mt19937 _engine;
};

// ------------------------------------------------------------------ the file being changed

// The folder of the files being changed: one per process in a RAM folder (/dev/shm, or
// FUZZ_TMPDIR), removed at exit.
const std::string& scratchFolder() {
    static const std::string folder = [] {
        const char* base = std::getenv("FUZZ_TMPDIR");
        std::string made = std::string(base && *base ? base : "/dev/shm") + "/cgns-mutate-" + std::to_string(getpid());
        if (mkdir(made.c_str(), 0700) != 0) return std::string();
        static std::string removed;
        removed = made;
        std::atexit([] { rmdir(removed.c_str()); });
        return made;
    }();
    return folder;
}

// The input in a file of its own (a fresh name each time: HDF5 knows files by device and inode),
// which HDF5's own file driver opens and closes as any file, and whose bytes are read back exactly.
class Scratch {
public:
    Scratch(const uint8_t* data, size_t size) {
        static unsigned long counter = 0;
        if (scratchFolder().empty()) return;
        const std::string path = scratchFolder() + "/file-" + std::to_string(counter++) + ".cgns";
        _descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (_descriptor < 0) return;
        _path = path;
        for (size_t done = 0; done < size;) {
            const ssize_t n = pwrite(_descriptor, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
        _written = true;
    }
    ~Scratch() {
        if (_descriptor >= 0) close(_descriptor);
        if (!_path.empty()) unlink(_path.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool valid() const { return _written; }
    const std::string& path() const { return _path; }

    // The file's bytes into `out`; 0 when they are more than `maxSize` or cannot be read.
    size_t readBack(uint8_t* out, size_t maxSize) const {
        struct stat info {};
        if (fstat(_descriptor, &info) != 0 || info.st_size <= 0 || static_cast<size_t>(info.st_size) > maxSize) return 0;
        const size_t size = static_cast<size_t>(info.st_size);
        for (size_t done = 0; done < size;) {
            const ssize_t n = pread(_descriptor, out + done, size - done, static_cast<off_t>(done));
            if (n <= 0) return 0;
            done += static_cast<size_t>(n);
        }
        return size;
    }

private:
    int _descriptor = -1;
    std::string _path;
    bool _written = false;
};

// Whether HDF5's signature is where HDF5 looks for it: at 0, or after a user block of 512, 1024, ...
bool looksLikeHdf5(const uint8_t* data, size_t size) {
    static const char kSignature[] = "\211HDF\r\n\032\n";
    for (size_t offset = 0; offset + 8 <= size; offset = offset ? offset * 2 : 512)
        if (std::memcmp(data + offset, kSignature, 8) == 0) return true;
    return false;
}

// What a walk from the root reaches by hard links: groups (the root first) and datasets by path,
// and every link with its group. Bounded, for a file of many nodes costs what a small one does.
struct Link {
    std::string group;  // the path of the group holding it
    std::string name;
    H5L_type_t type;
};
struct Reached {
    std::vector<std::string> groups;
    std::vector<std::string> datasets;
    std::vector<Link> links;
    bool clean = true;  // HDF5 reported no error on the way
};

std::string joined(const std::string& group, const std::string& name) {
    return group == "/" ? "/" + name : group + "/" + name;
}

std::string lastPart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

Reached walk(hid_t file) {
    constexpr size_t kMaxObjects = 2000;
    Reached reached;
    std::set<haddr_t> seen;
    H5O_info_t info;
    if (H5Oget_info_by_name2(file, "/", &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) {
        reached.clean = false;
        return reached;
    }
    seen.insert(info.addr);
    reached.groups.push_back("/");
    for (size_t next = 0; next < reached.groups.size() && reached.links.size() < kMaxObjects; ++next) {
        const std::string group = reached.groups[next];  // a copy: the vector grows below
        const Handle handle(H5Gopen2(file, group.c_str(), H5P_DEFAULT), H5Gclose);
        if (!handle.valid()) {
            reached.clean = false;
            continue;
        }
        // The name index's native order, which every group has (the reader walks it too).
        std::vector<std::pair<std::string, H5L_type_t>> names;
        hsize_t position = 0;
        const herr_t listed = H5Literate(handle.get(), H5_INDEX_NAME, H5_ITER_NATIVE, &position,
                   [](hid_t, const char* name, const H5L_info_t* link, void* out) -> herr_t {
                       auto& found = *static_cast<std::vector<std::pair<std::string, H5L_type_t>>*>(out);
                       found.emplace_back(name, link->type);
                       return found.size() < kMaxObjects ? 0 : 1;
                   },
                   &names);
        reached.clean = reached.clean && listed >= 0;
        for (const auto& [name, type] : names) {
            reached.links.push_back({group, name, type});
            if (type != H5L_TYPE_HARD) continue;
            if (H5Oget_info_by_name2(handle.get(), name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) {
                reached.clean = false;
                continue;
            }
            if (info.type == H5O_TYPE_DATASET) reached.datasets.push_back(joined(group, name));
            if (info.type == H5O_TYPE_GROUP && seen.insert(info.addr).second)
                reached.groups.push_back(joined(group, name));
        }
    }
    return reached;
}

// ------------------------------------------------------------------ what gets written

constexpr const char* kAttributeNames[] = {"name", "label", "type", "flags", format::kTopNodeAttribute};
constexpr const char* kDatasetNames[] = {" data", " path", " file", " format", " hdf5version", " link"};
constexpr size_t kMaxAttributeBytes = 16 << 10;  // within the 64 KiB of an object header message
constexpr size_t kMaxWrittenBytes = 256 << 10;   // larger datasets are left without storage

// Texts a mutation writes: the words the reader acts on, the paths and names the file holds, and
// texts at the limits.
std::string chooseText(Choices& choices, const Reached& reached, const std::string& old) {
    switch (choices.below(8)) {
        case 0: return old;
        case 1: {
            std::vector<std::string> words{format::kVersionName, format::kVersionLabel, format::kTreeLabel,
                                           format::kLinkLabel,   format::kOriginalName,  format::kOriginalLabel,
                                           format::kUnicodeWord, format::kLinkType,      format::kNoDataType,
                                           "DataArray_t",        "Zone_t",               "CGNSBase_t",
                                           "Root Node of HDF5 File", "HDF5 MotherNode",  "IEEE_LITTLE_32"};
            for (const format::DataType& type : format::kDataTypes) {
                words.emplace_back(type.cgns);
                if (!type.recorded.empty()) words.emplace_back(type.recorded);
            }
            return choices.pick(words);
        }
        case 2: return reached.groups.empty() ? old : lastPart(choices.pick(reached.groups));
        case 3: return reached.groups.empty() ? old : choices.pick(reached.groups);
        case 4: {
            const size_t lengths[] = {0, 1, 2, 3, 31, 32, 33, 34, 64, format::kMaxLinkFileLength + 1,
                                      format::kMaxAttributeSize + 1};
            const size_t length = choices.pick(lengths);
            return std::string(length, static_cast<char>('A' + choices.below(26)));
        }
        case 5: {
            using namespace std::string_view_literals;
            const std::string_view odd[] = {""sv,    "."sv,           ".."sv,         "/"sv,     "//"sv,
                                            "a/b"sv, "../other.cgns"sv, "other.cgns"sv, " data"sv, "\xc3\xa9t\xc3\xa9"sv,
                                            "\xff\xfe"sv, "x\0y"sv,  "  "sv,         "top\n"sv};
            return std::string(choices.pick(odd));
        }
        case 6: return old + old;
        default: return old.substr(0, choices.below(old.size() + 1));
    }
}

hid_t fixedText(size_t size, Choices& choices) {
    const hid_t type = H5Tcopy(H5T_C_S1);
    if (type < 0) return type;
    H5Tset_size(type, size);
    const H5T_str_t pads[] = {H5T_STR_NULLTERM, H5T_STR_NULLPAD, H5T_STR_SPACEPAD};
    H5Tset_strpad(type, choices.pick(pads));
    if (choices.oneIn(4)) H5Tset_cset(type, H5T_CSET_UTF8);
    return type;
}

// A new type; `textual` favours texts (attributes), else numbers (data) come first.
Handle chooseType(Choices& choices, bool textual) {
    const size_t kind = choices.below(10);
    const bool text = textual ? kind < 6 : kind < 2;
    if (text) {
        if (choices.oneIn(5)) {
            const hid_t type = H5Tcopy(H5T_C_S1);
            H5Tset_size(type, H5T_VARIABLE);
            if (choices.oneIn(2)) H5Tset_cset(type, H5T_CSET_UTF8);
            return Handle(type, H5Tclose);
        }
        const size_t sizes[] = {1, 2, 3, 4, 8, 31, 32, 33, 34, 64, 100, format::kMaxAttributeSize,
                                format::kMaxAttributeSize + 1};
        return Handle(fixedText(choices.oneIn(4) ? 1 + choices.below(80) : choices.pick(sizes), choices), H5Tclose);
    }
    switch (choices.below(8)) {
        case 0:
        case 1:
        case 2: {  // the types of CGNS data, and every other width, sign and byte order
            const hid_t numbers[] = {H5T_STD_I8LE,  H5T_STD_I8BE,  H5T_STD_U8LE,  H5T_STD_I16LE, H5T_STD_U16BE,
                                     H5T_STD_I32LE, H5T_STD_I32BE, H5T_STD_U32LE, H5T_STD_I64LE, H5T_STD_I64BE,
                                     H5T_STD_U64LE, H5T_IEEE_F32LE, H5T_IEEE_F32BE, H5T_IEEE_F64LE, H5T_IEEE_F64BE,
                                     H5T_NATIVE_LDOUBLE};
            if (choices.oneIn(2)) return Handle(H5Tcopy(choices.pick(format::kDataTypes).fileType()), H5Tclose);
            return Handle(H5Tcopy(choices.pick(numbers)), H5Tclose);
        }
        case 3: {  // a record: a node's name beside its flags, or a complex number
            const bool complex = choices.oneIn(2);
            const size_t field = complex ? 8 : format::kMaxNameLength + 1;
            const hid_t type = H5Tcreate(H5T_COMPOUND, field + (complex ? 8 : 4));
            if (complex) {
                H5Tinsert(type, "r", 0, H5T_IEEE_F64LE);
                H5Tinsert(type, "i", 8, H5T_IEEE_F64LE);
            } else {
                const Handle name(fixedText(field, choices), H5Tclose);
                H5Tinsert(type, "name", 0, name.get());
                H5Tinsert(type, "flags", field, H5T_STD_I32LE);
            }
            return Handle(type, H5Tclose);
        }
        case 4: {  // an array of texts or numbers in one item
            const hsize_t dims[] = {1 + choices.below(40)};
            const Handle base(choices.oneIn(2) ? fixedText(1 + choices.below(40), choices) : H5Tcopy(H5T_STD_I32LE),
                              H5Tclose);
            return Handle(H5Tarray_create2(base.get(), 1, dims), H5Tclose);
        }
        case 5: {  // h5py's booleans
            const hid_t type = H5Tenum_create(choices.oneIn(2) ? H5T_STD_I8LE : H5T_STD_I32LE);
            int8_t no = 0, yes = 1;
            int32_t wideNo = 0, wideYes = 1;
            const bool narrow = H5Tget_size(type) == 1;
            H5Tenum_insert(type, "FALSE", narrow ? static_cast<void*>(&no) : &wideNo);
            H5Tenum_insert(type, "TRUE", narrow ? static_cast<void*>(&yes) : &wideYes);
            return Handle(type, H5Tclose);
        }
        case 6: {
            const hid_t type = H5Tcreate(H5T_OPAQUE, 1 + choices.below(16));
            H5Tset_tag(type, "cgns");
            return Handle(type, H5Tclose);
        }
        default: {
            const hid_t bits[] = {H5T_STD_B8LE, H5T_STD_B16LE, H5T_STD_B32BE, H5T_STD_B64LE};
            return Handle(H5Tcopy(choices.pick(bits)), H5Tclose);
        }
    }
}

// A new dataspace. Data gets up to 14 dimensions (CGNS allows 12) and extents too large to store.
Handle chooseSpace(Choices& choices, bool forData) {
    switch (choices.below(forData ? 6 : 5)) {
        case 0: return Handle(H5Screate(H5S_SCALAR), H5Sclose);
        case 1: return Handle(H5Screate(H5S_NULL), H5Sclose);
        case 2:
        case 3: {
            const hsize_t counts[] = {0, 1, 1, 2, 3, 32, 33, 100};
            const hsize_t dims[] = {choices.oneIn(4) ? choices.below(1000) : choices.pick(counts)};
            return Handle(H5Screate_simple(1, dims, nullptr), H5Sclose);
        }
        case 4: {
            const int rank = static_cast<int>(2 + choices.below(forData ? 13 : 3));
            std::vector<hsize_t> dims(static_cast<size_t>(rank));
            for (hsize_t& extent : dims) extent = choices.oneIn(8) ? 0 : 1 + choices.below(4);
            return Handle(H5Screate_simple(rank, dims.data(), nullptr), H5Sclose);
        }
        default: {
            // Extents whose product reaches 2^31, 2^32, 2^63 or wraps 2^64 (65536 * 193 * 65537 *
            // 22253377 = 2^64 + 2^16), left without storage.
            const std::vector<std::vector<hsize_t>> huge{{2147483647},      {2147483648ULL},       {1ULL << 32},
                                                          {1ULL << 40, 2},   {65536, 193, 65537, 22253377},
                                                          {1ULL << 62, 4},   {3, 1ULL << 61},      {0, 1ULL << 62}};
            const std::vector<hsize_t>& dims = choices.pick(huge);
            return Handle(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
        }
    }
}

// The stored value of an attribute or dataset, read in its own type: the bytes of fixed-size
// items, and the text of the first item (texts and 8-bit characters).
struct Value {
    Handle type;
    Handle space;
    std::vector<uint8_t> bytes;  // empty when the value has no fixed size or is too large
    std::string text;
};

// Whether items of `type` are plain bytes, with no pointer (variable-length) or reference anywhere
// in them: only those are read and written as bytes.
bool fixedSize(hid_t type) {
    switch (H5Tget_class(type)) {
        case H5T_STRING: return H5Tis_variable_str(type) == 0;
        case H5T_VLEN:
        case H5T_REFERENCE:
        case H5T_NO_CLASS:
        case H5T_NCLASSES: return false;
        case H5T_ARRAY: {
            const Handle base(H5Tget_super(type), H5Tclose);
            return base.valid() && fixedSize(base.get());
        }
        case H5T_COMPOUND: {
            const int members = H5Tget_nmembers(type);
            for (int k = 0; k < members; ++k) {
                const Handle member(H5Tget_member_type(type, static_cast<unsigned>(k)), H5Tclose);
                if (!member.valid() || !fixedSize(member.get())) return false;
            }
            return members >= 0;
        }
        default: return true;
    }
}

// Whether chooseBytes can make items of `type`: bytes, or variable-length texts.
bool writable(hid_t type) { return fixedSize(type) || H5Tis_variable_str(type) > 0; }

void takeText(Value& value) {
    const H5T_class_t kind = H5Tget_class(value.type.get());
    const size_t size = H5Tget_size(value.type.get());
    if (value.bytes.empty() || !(kind == H5T_STRING || (kind == H5T_INTEGER && size == 1))) return;
    const size_t length = kind == H5T_STRING ? std::min(size, value.bytes.size()) : value.bytes.size();
    const char* first = reinterpret_cast<const char*>(value.bytes.data());
    value.text.assign(first, strnlen(first, length));
}

Value readAttribute(hid_t attribute) {
    Value value{Handle(H5Aget_type(attribute), H5Tclose), Handle(H5Aget_space(attribute), H5Sclose), {}, {}};
    if (!value.type.valid() || !value.space.valid()) return value;
    const hssize_t items = H5Sget_simple_extent_npoints(value.space.get());
    const size_t size = H5Tget_size(value.type.get());
    if (items > 0 && size > 0 && fixedSize(value.type.get()) && static_cast<size_t>(items) * size <= kMaxWrittenBytes) {
        value.bytes.resize(static_cast<size_t>(items) * size);
        if (H5Aread(attribute, value.type.get(), value.bytes.data()) < 0) value.bytes.clear();
    }
    takeText(value);
    return value;
}

Value readDataset(hid_t dataset) {
    Value value{Handle(H5Dget_type(dataset), H5Tclose), Handle(H5Dget_space(dataset), H5Sclose), {}, {}};
    if (!value.type.valid() || !value.space.valid()) return value;
    const hssize_t items = H5Sget_simple_extent_npoints(value.space.get());
    const size_t size = H5Tget_size(value.type.get());
    if (items > 0 && size > 0 && fixedSize(value.type.get()) && static_cast<size_t>(items) * size <= kMaxWrittenBytes) {
        value.bytes.resize(static_cast<size_t>(items) * size);
        if (H5Dread(dataset, value.type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, value.bytes.data()) < 0)
            value.bytes.clear();
    }
    takeText(value);
    return value;
}

// What to write for `items` items of `type`: texts each padded as the type pads, other items from
// the old bytes over again or from the generator. Variable-length texts fill `texts`, the buffer
// then being their pointers.
std::vector<uint8_t> chooseBytes(Choices& choices, const Reached& reached, const Value& old, hid_t type, size_t items,
                                 std::vector<std::string>& texts) {
    const size_t size = H5Tget_size(type);
    const H5T_class_t kind = H5Tget_class(type);
    const bool characters = kind == H5T_INTEGER && size == 1;
    if (H5Tis_variable_str(type) > 0) {
        texts.clear();
        for (size_t k = 0; k < items; ++k)
            texts.push_back(k == 0 || choices.oneIn(4) ? chooseText(choices, reached, old.text) : texts.back());
        std::vector<uint8_t> pointers(items * sizeof(const char*));
        for (size_t k = 0; k < items; ++k) {
            const char* text = texts[k].c_str();
            std::memcpy(pointers.data() + k * sizeof text, &text, sizeof text);
        }
        return pointers;
    }
    std::vector<uint8_t> bytes(items * size);
    if (kind == H5T_STRING || (characters && choices.oneIn(2))) {
        // Characters as one text over all the items (a link's " path"), or a text per item.
        const bool perItem = kind == H5T_STRING;
        const size_t width = perItem ? size : bytes.size();
        const char pad = perItem && H5Tget_strpad(type) == H5T_STR_SPACEPAD ? ' ' : '\0';
        std::string text = chooseText(choices, reached, old.text);
        for (size_t k = 0; k < (perItem ? items : 1); ++k) {
            if (k > 0 && choices.oneIn(4)) text = chooseText(choices, reached, old.text);
            uint8_t* item = bytes.data() + k * width;
            std::memset(item, pad, width);
            std::memcpy(item, text.data(), std::min(text.size(), width));
        }
        return bytes;
    }
    if (!old.bytes.empty() && choices.oneIn(2)) {
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = old.bytes[k % old.bytes.size()];
    } else if (choices.oneIn(2)) {
        for (uint8_t& byte : bytes) byte = choices.byte();
    } else {
        // Small values (0, 1, 2, ...) in the type's own order, or bytes that all say the same.
        const uint8_t fill = choices.oneIn(2) ? 0 : 0xff;
        std::memset(bytes.data(), fill, bytes.size());
        const bool bigEndian = H5Tget_order(type) == H5T_ORDER_BE;
        if (kind == H5T_INTEGER && size > 0)
            for (size_t k = 0; k < items; ++k) bytes[k * size + (bigEndian ? size - 1 : 0)] = static_cast<uint8_t>(k % 3);
    }
    return bytes;
}

// ------------------------------------------------------------------ the mutations

// An object's attributes, by name.
std::vector<std::string> attributesOf(hid_t object) {
    std::vector<std::string> names;
    hsize_t position = 0;
    H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_NATIVE, &position,
                [](hid_t, const char* name, const H5A_info_t*, void* out) -> herr_t {
                    static_cast<std::vector<std::string>*>(out)->emplace_back(name);
                    return 0;
                },
                &names);
    return names;
}

// A group, the root now and then.
const std::string& chooseGroup(Choices& choices, const Reached& reached) {
    return choices.oneIn(6) ? reached.groups.front() : choices.pick(reached.groups);
}

// Replaces (or adds) an attribute of a group with a value of another space, type, or both.
bool rewriteAttribute(hid_t file, const Reached& reached, Choices& choices) {
    const Handle group(H5Oopen(file, chooseGroup(choices, reached).c_str(), H5P_DEFAULT), H5Oclose);
    if (!group.valid()) return false;
    const std::vector<std::string> present = attributesOf(group.get());
    const std::string name = !present.empty() && choices.oneIn(3) ? choices.pick(present) : choices.pick(kAttributeNames);
    Value old;
    if (H5Aexists(group.get(), name.c_str()) > 0) {
        const Handle attribute(H5Aopen(group.get(), name.c_str(), H5P_DEFAULT), H5Aclose);
        if (attribute.valid()) old = readAttribute(attribute.get());
        if (H5Adelete(group.get(), name.c_str()) < 0) return false;
    }
    // A change of the space alone, of the type alone, or of both.
    const size_t change = old.type.valid() && old.space.valid() ? choices.below(3) : 2;
    const Handle type = change == 0 ? Handle(H5Tcopy(old.type.get()), H5Tclose) : chooseType(choices, true);
    const Handle space = change == 1 ? Handle(H5Scopy(old.space.get()), H5Sclose) : chooseSpace(choices, false);
    if (!type.valid() || !space.valid() || !writable(type.get())) return false;
    const hssize_t items = H5Sget_simple_extent_npoints(space.get());
    if (items < 0 || static_cast<size_t>(items) * H5Tget_size(type.get()) > kMaxAttributeBytes) return false;
    const Handle attribute(H5Acreate2(group.get(), name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                           H5Aclose);
    if (!attribute.valid()) return false;
    if (items == 0) return true;
    std::vector<std::string> texts;
    const std::vector<uint8_t> bytes = chooseBytes(choices, reached, old, type.get(), static_cast<size_t>(items), texts);
    return H5Awrite(attribute.get(), type.get(), bytes.data()) >= 0;
}

// Replaces a dataset (or adds one of a node's own) with another space, type or layout.
bool rewriteDataset(hid_t file, const Reached& reached, Choices& choices) {
    std::string path;
    if (!reached.datasets.empty() && !choices.oneIn(4)) {
        path = choices.pick(reached.datasets);
    } else {
        path = joined(chooseGroup(choices, reached), choices.pick(kDatasetNames));
        if (H5Lexists(file, path.c_str(), H5P_DEFAULT) != 0) return false;
    }
    Value old;
    if (H5Lexists(file, path.c_str(), H5P_DEFAULT) > 0) {
        const Handle dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
        if (!dataset.valid()) return false;
        old = readDataset(dataset.get());
        if (H5Ldelete(file, path.c_str(), H5P_DEFAULT) < 0) return false;
    }
    // A change of the space, the type, both, or only the layout (its space and type kept).
    const size_t change = old.type.valid() && old.space.valid() ? choices.below(4) : 2;
    const Handle type =
        change == 0 || change == 3 ? Handle(H5Tcopy(old.type.get()), H5Tclose) : chooseType(choices, false);
    const Handle space =
        change == 1 || change == 3 ? Handle(H5Scopy(old.space.get()), H5Sclose) : chooseSpace(choices, true);
    if (!type.valid() || !space.valid() || !writable(type.get())) return false;
    const hssize_t items = H5Sget_simple_extent_npoints(space.get());
    const size_t size = H5Tget_size(type.get());
    if (items < 0 || size == 0) return false;
    const bool stored = static_cast<uint64_t>(items) <= kMaxWrittenBytes / size;
    const Handle creation(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    if (!creation.valid()) return false;
    const int rank = H5Sget_simple_extent_ndims(space.get());
    const size_t layout = choices.below(change == 3 ? 2 : 6);
    if (layout == 0 && stored && static_cast<size_t>(items) * size < 16 << 10) {
        H5Pset_layout(creation.get(), H5D_COMPACT);
    } else if (layout == 1 && rank > 0) {
        std::vector<hsize_t> chunk(static_cast<size_t>(rank));
        H5Sget_simple_extent_dims(space.get(), chunk.data(), nullptr);
        for (hsize_t& extent : chunk) extent = std::clamp<hsize_t>(extent, 1, 1 + choices.below(8));
        H5Pset_chunk(creation.get(), rank, chunk.data());
        if (choices.oneIn(2)) H5Pset_deflate(creation.get(), static_cast<unsigned>(choices.below(10)));
        if (choices.oneIn(3)) H5Pset_fletcher32(creation.get());
        if (choices.oneIn(3)) H5Pset_shuffle(creation.get());
    }
    const Handle dataset(
        H5Dcreate2(file, path.c_str(), type.get(), space.get(), H5P_DEFAULT, creation.get(), H5P_DEFAULT), H5Dclose);
    if (!dataset.valid()) return false;
    if (!stored || items == 0) return true;  // too large to store, or empty: no storage at all
    std::vector<std::string> texts;
    const std::vector<uint8_t> bytes = chooseBytes(choices, reached, old, type.get(), static_cast<size_t>(items), texts);
    return H5Dwrite(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()) >= 0;
}

// Deletes an attribute of a group, or a link (and what only it held).
bool deleteOne(hid_t file, const Reached& reached, Choices& choices) {
    if (choices.oneIn(2) || reached.links.empty()) {
        const Handle group(H5Oopen(file, chooseGroup(choices, reached).c_str(), H5P_DEFAULT), H5Oclose);
        if (!group.valid()) return false;
        const std::vector<std::string> names = attributesOf(group.get());
        return !names.empty() && H5Adelete(group.get(), choices.pick(names).c_str()) >= 0;
    }
    const Link& link = choices.pick(reached.links);
    return H5Ldelete(file, joined(link.group, link.name).c_str(), H5P_DEFAULT) >= 0;
}

// A name for a new link: a sibling's (taken: HDF5 refuses), a node's, one of a node's own, or new.
std::string chooseName(Choices& choices, const Reached& reached, const std::string& old) {
    switch (choices.below(5)) {
        case 0: return reached.links.empty() ? old : choices.pick(reached.links).name;
        case 1: return choices.pick(kDatasetNames);
        case 2: return format::kVersionName;
        case 3: return std::string(format::kMaxNameLength + choices.below(3), 'n');
        default: return old + "." + std::to_string(choices.below(100));
    }
}

// Copies an attribute to another group, or an object (a group with all below it, or a dataset)
// to another place.
bool duplicate(hid_t file, const Reached& reached, Choices& choices) {
    const std::string& target = chooseGroup(choices, reached);
    if (choices.oneIn(2)) {
        const Handle from(H5Oopen(file, chooseGroup(choices, reached).c_str(), H5P_DEFAULT), H5Oclose);
        const Handle to(H5Oopen(file, target.c_str(), H5P_DEFAULT), H5Oclose);
        if (!from.valid() || !to.valid()) return false;
        const std::vector<std::string> names = attributesOf(from.get());
        if (names.empty()) return false;
        const std::string& name = choices.pick(names);
        const std::string newName = choices.oneIn(2) ? name : choices.pick(kAttributeNames);
        const Handle attribute(H5Aopen(from.get(), name.c_str(), H5P_DEFAULT), H5Aclose);
        if (!attribute.valid()) return false;
        const Value value = readAttribute(attribute.get());
        const hssize_t items = value.space.valid() ? H5Sget_simple_extent_npoints(value.space.get()) : -1;
        if (items < 0 || (items > 0 && value.bytes.empty())) return false;  // variable-length values are not copied
        if (H5Aexists(to.get(), newName.c_str()) > 0 && H5Adelete(to.get(), newName.c_str()) < 0) return false;
        const Handle copy(H5Acreate2(to.get(), newName.c_str(), value.type.get(), value.space.get(), H5P_DEFAULT,
                                     H5P_DEFAULT),
                          H5Aclose);
        return copy.valid() && (items == 0 || H5Awrite(copy.get(), value.type.get(), value.bytes.data()) >= 0);
    }
    const std::string& source = choices.oneIn(3) && !reached.datasets.empty() ? choices.pick(reached.datasets)
                                                                             : choices.pick(reached.groups);
    if (source == "/") return false;
    const std::string name = choices.oneIn(2) ? lastPart(source) : chooseName(choices, reached, lastPart(source));
    return H5Ocopy(file, source.c_str(), file, joined(target, name).c_str(), H5P_DEFAULT, H5P_DEFAULT) >= 0;
}

// Moves or renames a link, or adds a hard link (to any group, an ancestor too, or a dataset), a
// soft link (to a path there or not) or an external link.
bool relink(hid_t file, const Reached& reached, Choices& choices) {
    const std::string& group = chooseGroup(choices, reached);
    switch (choices.below(4)) {
        case 0: {
            if (reached.links.empty()) return false;
            const Link& link = choices.pick(reached.links);
            const std::string& into = choices.oneIn(2) ? link.group : group;
            const std::string to = joined(into, chooseName(choices, reached, link.name));
            return H5Lmove(file, joined(link.group, link.name).c_str(), file, to.c_str(), H5P_DEFAULT, H5P_DEFAULT) >= 0;
        }
        case 1: {
            const std::string& target = choices.oneIn(4) && !reached.datasets.empty() ? choices.pick(reached.datasets)
                                                                                    : choices.pick(reached.groups);
            const std::string name = chooseName(choices, reached, lastPart(target));
            return H5Lcreate_hard(file, target.c_str(), file, joined(group, name).c_str(), H5P_DEFAULT, H5P_DEFAULT) >= 0;
        }
        case 2: {
            const std::string target = chooseText(choices, reached, choices.pick(reached.groups));
            const std::string name = choices.oneIn(2) ? std::string(" link") : chooseName(choices, reached, "soft");
            return !target.empty() &&
                   H5Lcreate_soft(target.c_str(), file, joined(group, name).c_str(), H5P_DEFAULT, H5P_DEFAULT) >= 0;
        }
        default: {
            const std::string other = chooseText(choices, reached, "other.cgns");
            const std::string target = choices.pick(reached.groups);
            const std::string name = choices.oneIn(2) ? std::string(" link") : chooseName(choices, reached, "external");
            return !other.empty() && H5Lcreate_external(other.c_str(), target.c_str(), file, joined(group, name).c_str(),
                                                        H5P_DEFAULT, H5P_DEFAULT) >= 0;
        }
    }
}

// ------------------------------------------------------------------ the work, in the mutator's process

// How a piece of work ended; kDied when the mutator's process died on it (a crash, a hang, a
// sanitizer's report) or could not be reached.
enum Ending : int32_t { kChanged, kNotOpened, kUnsound, kNotChanged, kDied };

// Opens a file, every object still open closing with it, and walks it; the file stays invalid
// when HDF5 cannot open it.
Handle openAndWalk(const std::string& path, unsigned flags, Reached& reached, Choices* choices = nullptr) {
    const Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    if (!access.valid() || H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG) < 0) return {};
    // New objects take the oldest format that holds them, or now and then 1.8's (other headers
    // and attribute storage).
    if (choices)
        H5Pset_libver_bounds(access.get(), choices->oneIn(4) ? H5F_LIBVER_V18 : H5F_LIBVER_EARLIEST, H5F_LIBVER_LATEST);
    Handle file(H5Fopen(path.c_str(), flags, access.get()), H5Fclose);
    if (file.valid()) reached = walk(file.get());
    return file;
}

// Runs `change(file, reached)` on the file at `path`, when HDF5 opens it and walks it without an
// error (a byte-mutated input seldom is intact, and HDF5's writing is not made for damage).
template <typename Change>
Ending changeFile(const std::string& path, Choices& choices, Change&& change) {
    Reached reached;
    Handle file = openAndWalk(path, H5F_ACC_RDWR, reached, &choices);
    if (!file.valid()) return kNotOpened;
    if (!reached.clean || reached.groups.empty()) return kUnsound;
    return change(file.get(), reached) && file.close() ? kChanged : kNotChanged;
}

Ending mutate(const std::string& path, Choices& choices) {
    return changeFile(path, choices, [&](hid_t file, const Reached& reached) {
        switch (choices.below(8)) {
            case 0:
            case 1:
            case 2: return rewriteAttribute(file, reached, choices);
            case 3:
            case 4: return rewriteDataset(file, reached, choices);
            case 5: return deleteOne(file, reached, choices);
            case 6: return duplicate(file, reached, choices);
            default: return relink(file, reached, choices);
        }
    });
}

// Copies a group (with all below it) or a dataset of the file `other` into a group of the file.
Ending crossOver(const std::string& path, const std::string& other, Choices& choices) {
    return changeFile(path, choices, [&](hid_t file, const Reached& to) {
        Reached from;
        const Handle source = openAndWalk(other, H5F_ACC_RDONLY, from);
        if (!source.valid() || !from.clean || from.groups.size() + from.datasets.size() < 2) return false;
        const std::string& copied = choices.oneIn(4) && !from.datasets.empty() ? choices.pick(from.datasets)
                                                                             : choices.pick(from.groups);
        if (copied == "/") return false;
        const std::string name = choices.oneIn(2) ? lastPart(copied) : chooseName(choices, to, lastPart(copied));
        return H5Ocopy(source.get(), copied.c_str(), file, joined(chooseGroup(choices, to), name).c_str(), H5P_DEFAULT,
                       H5P_DEFAULT) >= 0;
    });
}

// Whether HDF5 opens the file read-only and walks it without an error.
Ending check(const std::string& path) {
    Reached reached;
    const Handle file = openAndWalk(path, H5F_ACC_RDONLY, reached);
    if (!file.valid()) return kNotOpened;
    return reached.clean && !reached.groups.empty() ? kChanged : kUnsound;
}

// ------------------------------------------------------------------ the mutator's process

// A piece of work for the mutator's process: a file to change (a structure mutation, or a crossover
// from `other`) or to check.
struct Request {
    enum Kind : uint32_t { kMutate, kCrossOver, kCheck } kind;
    uint32_t seed;  // of the generator the work's choices come from
    char path[512];
    char other[512];

    static Request of(Kind kind, uint32_t seed, const Scratch& file, const Scratch* other = nullptr) {
        Request request{kind, seed, {}, {}};
        std::snprintf(request.path, sizeof request.path, "%s", file.path().c_str());
        if (other) std::snprintf(request.other, sizeof request.other, "%s", other->path().c_str());
        return request;
    }
};

// HDF5 changes the files in a process of its own, forked from the fuzzer when first needed and
// again after it died: HDF5's faults on odd files (H5Ocopy crashes on some) end that process, not
// the fuzzer, where they would pass for findings of the reader; the reader's HDF5 never sees the
// mutator's files; and a fork per piece of work would cost more than the work (the sanitizer's
// shadow memory makes a fork slow). The process dies quietly of a crash, without libFuzzer's or
// the sanitizer's handlers (which would save the fuzzer's current input as a finding), and of an
// alarm after kSeconds on one piece of work (a hang); its HDF5 prints nothing and its clock is
// fixed. A fault of the mutator's own code is still reported by the sanitizer, on stderr.
class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { stop(); }

    Ending ask(const Request& request) {
        if (_pid < 0 && !start()) return kDied;
        int32_t ending = kDied;
        if (!sendAll(_socket, &request, sizeof request) || !receiveAll(_socket, &ending, sizeof ending)) {
            stop();
            return kDied;
        }
        return static_cast<Ending>(ending);
    }

private:
    static constexpr unsigned kSeconds = 10;

    // Send or receive `size` bytes whole (through signals); false when the other end is gone.
    static bool sendAll(int socket, const void* buffer, size_t size) {
        for (size_t done = 0; done < size;) {
            const ssize_t n = send(socket, static_cast<const uint8_t*>(buffer) + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    static bool receiveAll(int socket, void* buffer, size_t size) {
        for (size_t done = 0; done < size;) {
            const ssize_t n = recv(socket, static_cast<uint8_t*>(buffer) + done, size - done, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool start() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
        const pid_t pid = fork();
        if (pid < 0) {
            close(ends[0]);
            close(ends[1]);
            return false;
        }
        if (pid == 0) {
            close(ends[0]);
            serve(ends[1]);
        }
        close(ends[1]);
        _pid = pid;
        _socket = ends[0];
        return true;
    }

    [[noreturn]] static void serve(int socket) {
        for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM, SIGINT, SIGTERM, SIGXFSZ, SIGUSR1,
                                 SIGUSR2})
            std::signal(signal, SIG_DFL);
        __sanitizer_set_death_callback(nullptr);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        g_timeFrozen = true;
        Request request;
        while (receiveAll(socket, &request, sizeof request)) {
            request.path[sizeof request.path - 1] = request.other[sizeof request.other - 1] = '\0';
            alarm(kSeconds);
            Choices choices(request.seed);
            int32_t ending = request.kind == Request::kMutate      ? mutate(request.path, choices)
                             : request.kind == Request::kCrossOver ? crossOver(request.path, request.other, choices)
                                                                   : check(request.path);
            alarm(0);
            if (!sendAll(socket, &ending, sizeof ending)) break;
        }
        _exit(0);  // the fuzzer is gone: nothing of its exit handlers runs here
    }

    void stop() {
        if (_pid < 0) return;
        close(_socket);
        kill(_pid, SIGKILL);  // it may be hung
        while (waitpid(_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        _pid = -1;
        _socket = -1;
    }

    pid_t _pid = -1;
    int _socket = -1;
};

Worker& worker() {
    static Worker one;
    return one;
}

// ------------------------------------------------------------------ statistics

// Counted with FUZZ_MUTATOR_STATS only. A file is sound when HDF5 opens it and walks it from the
// root without an error.
struct Stats {
    unsigned long tried = 0;         // structure mutations tried on an input with HDF5's signature
    unsigned long opened = 0;        // HDF5 opened the input for writing
    unsigned long sound = 0;         // the input was sound
    unsigned long written = 0;       // the change was made, within libFuzzer's size bound
    unsigned long died = 0;          // the mutator's process died on it
    unsigned long soundResults = 0;  // of those written, sound in turn
    unsigned long repeated = 0;      // of those written, made again alike by their seed
    unsigned long crossed = 0;       // crossovers that gave a file
};
Stats g_stats;
const bool g_countStats = [] {
    const char* wanted = std::getenv("FUZZ_MUTATOR_STATS");
    return wanted && *wanted && std::strcmp(wanted, "0") != 0;
}();

double percent(unsigned long part, unsigned long whole) {
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void printStats() {
    std::fprintf(stderr,
                 "structure mutator: %lu tried on inputs with HDF5's signature, %lu opened, %lu sound, %lu written "
                 "(%.1f%% of the sound inputs), %lu died; of those written, %lu sound (%.1f%%), %lu made again "
                 "alike by their seed (%.1f%%); %lu crossovers\n",
                 g_stats.tried, g_stats.opened, g_stats.sound, g_stats.written, percent(g_stats.written, g_stats.sound),
                 g_stats.died, g_stats.soundResults, percent(g_stats.soundResults, g_stats.written), g_stats.repeated,
                 percent(g_stats.repeated, g_stats.written), g_stats.crossed);
}

// ------------------------------------------------------------------ the mutator

// Has the mutator's process do `kind` of work on the image data[0, size) (and `other`'s file for a
// crossover): the changed image in `out` (at most `maxSize` bytes) and its size, or 0 when HDF5
// could not open, walk, change or close it.
size_t changeImage(Request::Kind kind, const uint8_t* data, size_t size, uint8_t* out, size_t maxSize, unsigned seed,
                   const Scratch* other = nullptr) {
    if (!looksLikeHdf5(data, size)) return 0;
    const Scratch scratch(data, size);
    if (!scratch.valid()) return 0;
    const Ending ending = worker().ask(Request::of(kind, seed, scratch, other));
    ++g_stats.tried;
    g_stats.died += ending == kDied;
    g_stats.opened += ending != kNotOpened && ending != kDied;
    g_stats.sound += ending == kChanged || ending == kNotChanged;
    const size_t written = ending == kChanged ? scratch.readBack(out, maxSize) : 0;
    g_stats.written += written > 0;
    return written;
}

// Whether HDF5 opens the bytes read-only and walks them without an error.
bool sound(const uint8_t* data, size_t size) {
    const Scratch scratch(data, size);
    return scratch.valid() && worker().ask(Request::of(Request::kCheck, 0, scratch)) == kChanged;
}

// Counts, with FUZZ_MUTATOR_STATS, whether a structure mutation's result is sound and whether the
// same seed makes the same result again.
void count(const uint8_t* data, size_t size, size_t maxSize, unsigned seed, const uint8_t* result, size_t resultSize) {
    const Stats counted = g_stats;
    std::unique_ptr<uint8_t[]> replay(new uint8_t[maxSize]);
    const size_t replaySize = changeImage(Request::kMutate, data, size, replay.get(), maxSize, seed);
    g_stats = counted;
    if (sound(result, resultSize)) ++g_stats.soundResults;
    if (replaySize == resultSize && std::memcmp(replay.get(), result, resultSize) == 0) ++g_stats.repeated;
}

}  // namespace

// The seed's lowest bit chooses between a structure mutation and libFuzzer's byte mutations; the
// rest seeds the structure mutation's choices.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    static const bool registered = g_countStats && std::atexit(printStats) == 0;
    (void)registered;
    if (seed & 1) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[maxSize]);
        const size_t mutated = changeImage(Request::kMutate, data, size, out.get(), maxSize, seed >> 1);
        if (mutated) {
            if (g_countStats) count(data, size, maxSize, seed >> 1, out.get(), mutated);
            std::memcpy(data, out.get(), mutated);
            return mutated;
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

// Copies a group (with all below it) or a dataset of the second input into a group of the first.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t maxOutSize, unsigned int seed) {
    if (!looksLikeHdf5(data2, size2)) return 0;
    const Scratch other(data2, size2);
    if (!other.valid()) return 0;
    const Stats counted = g_stats;  // the counts are the mutator's
    const size_t crossed = changeImage(Request::kCrossOver, data1, size1, out, maxOutSize, seed, &other);
    g_stats = counted;
    g_stats.crossed += crossed > 0;
    return crossed;
}
