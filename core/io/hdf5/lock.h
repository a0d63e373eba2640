#pragma once
// The process's one lock around HDF5. Debian's HDF5 is not built thread-safe, so no two threads may
// be inside it at once: every path of the core that reaches HDF5 (a write, a read, the links of a
// file, data on disk loaded, the ranks of an MPI job) holds this lock, as h5py holds its own. The
// io's HDF5 work runs with the interpreter lock (GIL) released, so other Python threads run
// meanwhile. Internal to the core.
//
// The order of the two locks: HDF5's first, the GIL second.
//   - A thread never waits for the HDF5 lock while it holds the GIL: Lock lets the GIL go while it
//     waits and takes it back once it holds the HDF5 lock.
//   - A thread holding the HDF5 lock may take the GIL: the ranks of an MPI job do their Python work
//     holding both, and the checks between blocks of a read or write take the GIL to hear Ctrl-C
//     and call the progress callback (they let the HDF5 lock go meanwhile, Pause, so that waiting
//     threads get HDF5).
// The thread holding the HDF5 lock then only ever waits for the GIL, which no thread waiting for
// the HDF5 lock holds, and whoever holds the GIL lets it go in its own time: the two never wait for
// each other. The lock is recursive: a thread that holds it takes it again at once (an MPI write
// holds it around the serial writer, which takes it too; a progress callback may read a file).
//
// While any thread holds it, HDF5's automatic printing of its error stack is off (our errors carry
// the stack); the handler the process had comes back when the last hold ends.
#include <cstdint>

namespace core::io::hdf5 {

class Lock {
public:
    enum class Wait {
        Interruptible,  // the wait ends with the Python exception of a signal (Ctrl-C), checked every 0.1 s
        ToTheEnd,       // the ranks of an MPI job: one rank leaving alone would leave the others waiting
    };
    explicit Lock(Wait wait = Wait::Interruptible);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

    // The lock let go of entirely by the thread holding it (whatever its depth), between two HDF5
    // calls, and taken back at the end of the scope; nothing when this thread does not hold it.
    // Threads waiting for it when it is let go have it first. Meanwhile the thread may call Python.
    class Pause {
    public:
        Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
        ~Pause();

    private:
        unsigned _depth = 0;      // this thread's holds, given back at the end
        uint64_t _handedAt = 0;   // the count of takes when it was let go
        bool _othersWaited = false;
    };
};

}  // namespace core::io::hdf5
