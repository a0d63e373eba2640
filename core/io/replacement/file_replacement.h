#pragma once
// Replacing a file by a new one, all at once: the new content is written into a temporary file in
// the target's folder, which is renamed over the target only once it is complete and on disk.
// Independent of what the file holds; internal to the core.
//
// What may be replaced
//   - A path that does not exist yet is created, with the mode open() would give it (0666 less the
//     umask). A path whose folder does not exist is refused.
//   - A symbolic link is followed, as open() follows it: the file it names is replaced and the link
//     stays. A dangling link creates the file it names, as open(O_CREAT) would. A link in a sticky
//     folder open to all (/tmp) that belongs to neither the caller nor the folder's owner is not
//     followed (EACCES), as the kernel refuses by default (fs.protected_symlinks), whatever this
//     machine's setting.
//   - What the path names must be a regular file: a folder, a FIFO, a socket or a device is
//     refused (EISDIR for a folder, EEXIST for the others), never replaced.
//   - The caller must be allowed to write the file itself, as open() for writing decides with the
//     caller's credentials (mode bits, capabilities, immutable flag, read-only mount): otherwise
//     the error of that open() (EACCES, EPERM, EROFS) refuses it. Renaming over a file would
//     otherwise need only a writable folder.
//   - A file with several hard links is refused (EMLINK): the rename would give this name the new
//     content while the other names kept the old, silently splitting what the caller sees as one
//     file. Writing to another name, or removing the other links first, is the caller's choice.
//   - The new file keeps the replaced file's permission bits, and its owner and group where the
//     caller may set them (the superuser keeps both; another user keeps the group when a member).
//     Extended attributes and ACLs are not carried over.
//
// Temporary files and writers that die
//   The temporary is named ".<target name>.core-io-tmp-XXXXXX" (the target's name cut to 64 bytes;
//   XXXXXX, mkostemp's six random letters and digits) and is opened by name, since HDF5 opens files
//   by path. An unnamed file (O_TMPFILE) would vanish with a killed process by itself, but HDF5
//   cannot open one: reached through /proc/self/fd/N it is a symbolic link to a deleted path, which
//   HDF5 1.10 and later refuse ("can't retrieve real path for file"). So the writer holds an
//   open-file-description lock (F_OFD_SETLK) on its temporary for as long as it lives, and every
//   replacement first removes, in its folder, the temporaries whose writer is gone (killed, or lost
//   with their machine), giving back their space, reservations included. A file goes only when it
//   carries every mark of ours: a name of exactly that form, the same owner, a free lock, and the
//   content a writer of ours leaves, nothing or an HDF5 file (HDF5's signature at offset 0, or the
//   zeros that stand there until the MPI-IO driver writes it, last). Anything else is another
//   program's, such as the temporary of its own atomic save (mktemp's ".results.csv.tmp-XXXXXX"),
//   and is never touched. HDF5's own file lock (flock) is a separate kind of lock and does not meet
//   this one.
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace core::io::replacement {

// A refusal or a failed system call: the system's error number, the file or folder concerned, and
// a sentence saying what went wrong, which the caller prefixes with what it was doing.
class Error : public std::runtime_error {
public:
    Error(int code, std::string path, const std::string& message)
        : std::runtime_error(message), _code(code), _path(std::move(path)) {}
    int code() const noexcept { return _code; }
    const std::string& path() const noexcept { return _path; }

private:
    int _code;
    std::string _path;
};

// One replacement under way: the constructor checks the target and creates the temporary (empty),
// which the writer then opens by name and fills; commit() puts it in place; destroying an
// uncommitted replacement removes the temporary.
class Replacement {
public:
    explicit Replacement(const std::string& target);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    // The path the writer writes (it exists, empty, until the writer fills it). The writer opens
    // this file, truncating it at most: only this file is locked, and another put in its place
    // would be unprotected.
    const std::string& temporary() const { return _temporary; }
    // The regular file to be replaced or created: the target with symbolic links followed.
    const std::string& target() const { return _target; }

    // Flushes the temporary to disk, gives it the replaced file's mode and owner and renames it over
    // the target. Throws Error; the temporary is then removed by the destructor. `beforeRename`, when
    // given, runs once the file is on disk: what it throws stops the commit before the rename.
    void commit(const std::function<void()>& beforeRename = {});
    // The new file as it stands once committed (all zero when the system could not tell).
    const struct stat& committed() const { return _committed; }

private:
    std::string _target;
    std::string _folder;
    std::string _temporary;
    int _descriptor = -1;  // the temporary, open and locked while the replacement lives
    bool _existed = false;
    mode_t _mode = 0;
    uid_t _owner = 0;
    gid_t _group = 0;
    struct stat _committed {};
};

}  // namespace core::io::replacement
