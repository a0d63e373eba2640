#pragma once
// Opening the file that data left on disk came from, as the very file it was found in. Internal to
// the core.
#include "data_on_disk.h"
#include "io/format/layout.h"
#include "io/hdf5/handles.h"

namespace core::io {

// Opens the data's file, pinned (format::openStamped), and checks the file opened against the
// data's stamp: a file gone throws io::FileSystemError, a file changed or replaced since the read
// std::runtime_error, both saying "its data on disk (<path> in <file>) ...".
format::OpenedFile openSource(const DataOnDisk& data);

// The data's " data" dataset in its file opened by openSource, checked to hold the dimensions read;
// the file stays open with it.
struct SourceData {
    format::OpenedFile file;
    hdf5::Handle data;
};
SourceData openSourceData(const DataOnDisk& data);

}  // namespace core::io
