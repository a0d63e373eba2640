#include "io/hdf5/lock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "io/hdf5/handles.h"
#include "io/progress.h"

namespace core::io::hdf5 {

namespace {

// How often a thread waiting for the lock looks for a signal (Ctrl-C).
constexpr std::chrono::milliseconds kSignalInterval{100};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id owner;
    unsigned depth = 0;    // the owner's holds
    unsigned waiting = 0;  // threads waiting to take it
    uint64_t takes = 0;    // times it was taken after being free
    std::optional<Silence> silence;
};

// Never destroyed: a thread may still take the lock while the process exits.
State& state() {
    static State* const made = new State();
    return *made;
}

bool heldHere(const State& s) { return s.depth > 0 && s.owner == std::this_thread::get_id(); }

// Called with s.mutex held, the lock free.
void take(State& s, unsigned depth) {
    s.owner = std::this_thread::get_id();
    s.depth = depth;
    ++s.takes;
    s.silence.emplace();
}

void letGo(State& s) {
    s.silence.reset();
    s.owner = std::thread::id();
    s.depth = 0;
    s.changed.notify_all();
}

// Waits, s.mutex held by `guard`, until `ready()`; an interruptible wait looks for a signal every
// kSignalInterval and throws its Python exception (io::Interrupted).
template <typename Ready>
void waitUntil(State& s, std::unique_lock<std::mutex>& guard, Lock::Wait wait, Ready ready) {
    while (!ready()) {
        if (s.changed.wait_for(guard, kSignalInterval, ready)) return;
        if (wait == Lock::Wait::Interruptible) {
            guard.unlock();
            checkSignals();
            guard.lock();
        }
    }
}

// Takes the lock with `depth` holds once it is free. Called without the GIL (never wait for the
// HDF5 lock holding it), `guard` holding s.mutex; the GIL is never taken while s.mutex is held.
void acquire(State& s, std::unique_lock<std::mutex>& guard, unsigned depth, Lock::Wait wait) {
    ++s.waiting;
    try {
        waitUntil(s, guard, wait, [&] { return s.depth == 0; });
    } catch (...) {
        if (!guard.owns_lock()) guard.lock();
        --s.waiting;
        s.changed.notify_all();
        throw;
    }
    --s.waiting;
    take(s, depth);
}

}  // namespace

Lock::Lock(Wait wait) {
    State& s = state();
    {
        const std::lock_guard<std::mutex> guard(s.mutex);
        if (heldHere(s)) {
            ++s.depth;
            return;
        }
        if (s.depth == 0 && s.waiting == 0) {
            take(s, 1);
            return;
        }
    }
    const WithoutGil released;  // taken back once the HDF5 lock is held, and s.mutex no longer
    std::unique_lock<std::mutex> guard(s.mutex);
    acquire(s, guard, 1, wait);
}

Lock::~Lock() {
    State& s = state();
    const std::lock_guard<std::mutex> guard(s.mutex);
    if (--s.depth == 0) letGo(s);
}

Lock::Pause::Pause() {
    State& s = state();
    const std::lock_guard<std::mutex> guard(s.mutex);
    if (!heldHere(s)) return;
    _depth = s.depth;
    _handedAt = s.takes;
    _othersWaited = s.waiting > 0;
    letGo(s);
}

Lock::Pause::~Pause() {
    if (_depth == 0) return;
    State& s = state();
    const WithoutGil released;
    std::unique_lock<std::mutex> guard(s.mutex);
    // A thread that was waiting takes it first, unless every one of them gave up meanwhile.
    if (_othersWaited) s.changed.wait(guard, [&] { return s.takes != _handedAt || s.waiting == 0; });
    acquire(s, guard, _depth, Wait::ToTheEnd);
}

}  // namespace core::io::hdf5
