// The threads that read directories ahead of a tree walk, in the walk's own
// order, for the host drives of every system: the scheduling is here, the
// reading of a directory and the few things a system wants of its threads
// are the host layer's (the Os parameter; see ReadAheadPool).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace delvo {

// The threads a host drive reads with: DELVO_THREADS when it names a count
// (1: the walk's own thread only), else one per core, at most 16.
inline unsigned ReadThreads() {
  if (const char* text = std::getenv("DELVO_THREADS"); text != nullptr && *text != 0) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end == 0 && n >= 1) return static_cast<unsigned>(std::min(n, 64L));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 16u);
}

// For tests: called on a worker with the name of each directory before it
// opens it (and by the host layer before other work it does ahead), so that
// a test can hold a worker back. Set while no drive reads ahead; empty: none.
inline std::function<void(const char*)>& ReadAheadWorkerHook() {
  static std::function<void(const char*)> hook;
  return hook;
}

enum class AheadState : unsigned char { Queued, Reading, Done, Taken };

// A subdirectory entry of a listing, as the readahead sees it.
template <class Listing>
struct AheadSlot {
  using State = AheadState;
  uint32_t Entry = 0;
  State St = State::Queued;
  int Error = 0;  // of an open that failed
  std::shared_ptr<Listing> Result;
};

// A place in walk order (pre-order): the sorted subdirectory ordinals from
// the top, as a link to the place above and the ordinal below it, so that a
// place costs the same at every depth and is shared by all below it. The
// walk's listings hold the places on its way, so no more places than the
// readahead holds ahead go at once.
struct WalkPlace {
  std::shared_ptr<WalkPlace> Up;  // null at the top
  uint32_t Ordinal = 0;
  uint32_t Depth = 0;

  static std::shared_ptr<WalkPlace> Below(const std::shared_ptr<WalkPlace>& up, uint32_t ordinal) {
    return std::make_shared<WalkPlace>(WalkPlace{up, ordinal, up == nullptr ? 0 : up->Depth + 1});
  }

  // Whether `a` comes before `b` in walk order: a place before those below
  // it, and siblings by ordinal. Climbs only as far as the two differ.
  static bool Before(const WalkPlace* a, const WalkPlace* b) {
    const WalkPlace* x = a;
    const WalkPlace* y = b;
    while (x->Depth > y->Depth) x = x->Up.get();
    while (y->Depth > x->Depth) y = y->Up.get();
    if (x == y) return a->Depth < b->Depth;
    while (x->Up != y->Up) {
      x = x->Up.get();
      y = y->Up.get();
    }
    return x->Ordinal < y->Ordinal;
  }
};

// What the readahead keeps in each listing, under its lock once the listing
// is shared: the place in walk order, one slot per subdirectory entry (in
// entry order), and whether the walk no longer needs it.
template <class Listing>
struct AheadPlace {
  std::shared_ptr<WalkPlace> Place;
  std::vector<AheadSlot<Listing>> Subs;
  // Work on the listing's own entries done ahead in chunks (the host
  // layer's to tell): one state a chunk (none: not at all).
  std::vector<AheadState> Lookups;
  bool Abandoned = false;
  size_t HeldBytes = 0;  // counted against the readahead's budget until taken
  // The listing's handle on the host (a descriptor), which workers read its
  // subdirectories and look its entries up through: how many use it now,
  // whether the walk has closed it (none may use it then, until the walk
  // opens it again), and whether the last of them is to close it.
  uint32_t HandleUsers = 0;
  bool HandleClosed = false;
  bool CloseWhenUnused = false;
};

// What the walk looks up: the mask, and whether /K reads heads.
struct ReadAheadHint {
  std::string Mask;
  bool Heads = false;
};

// Tells the processor that this thread spins.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// While the walk is in one directory, the workers open, read, sort and look
// up the ones it opens next, at most a budget of them (a count and bytes)
// waiting to be taken. The walk takes a directory read ahead, waits for one
// being read, and reads any other itself.
//
// Os supplies, all static:
//   Listing (deriving from AheadPlace<Listing>), Mutex, Found;
//   PlanSubs(Listing&): fills Subs with the subdirectories the walk may enter;
//   SubName(const Listing&, size_t entry): that entry's name, for the hook;
//   ReadSub(Listing& parent, size_t entry, const ReadAheadHint*, int& error):
//     the subdirectory read (null when it could not be, `error` telling why);
//     never changes anything, never opens anything for writing;
//   Bytes(const Listing&): what a listing holds, for the budget;
//   LookupChunks(const Listing&, const ReadAheadHint*): chunks of lookups ahead
//     of a listing that the walk read itself (0: none); LookUpChunk(const
//     Listing&, size_t chunk, const ReadAheadHint&, std::vector<Found>&) and
//     Apply(Listing&, const Found&) make and keep them;
//   StartThreads(const std::function<void()>& make): runs `make`, which makes
//     the threads, amid what the system wants around that;
//   NameWorker(): on each worker as it starts;
//   CloseHandle(Listing&): closes the listing's handle (see CloseHandleOf),
//     on the worker that used it last.
template <class Os>
class ReadAheadPool {
 public:
  using Listing = typename Os::Listing;
  using Mutex = typename Os::Mutex;
  using Found = typename Os::Found;

  // The workers start when the walk first gives them work: a walk of a
  // directory without subdirectories makes none. At most 16 listings a
  // worker (between 32 and 256) are read ahead and not yet taken, and at
  // most `maxHeld` (0: no more bound), for a host whose listings hold scarce
  // handles.
  explicit ReadAheadPool(unsigned workers, size_t maxHeld = 0)
      : workers_(workers),
        maxHeld_(std::min(std::clamp<size_t>(16 * workers, 32, 256), maxHeld != 0 ? maxHeld : SIZE_MAX)),
        maxRetired_(std::min<size_t>(maxHeld_, 16)) {}
  ~ReadAheadPool() { Stop(); }
  ReadAheadPool(const ReadAheadPool&) = delete;
  ReadAheadPool& operator=(const ReadAheadPool&) = delete;

  void Expect(std::string_view mask, bool heads) {
    auto hint = std::make_shared<const ReadAheadHint>(ReadAheadHint{std::string(mask), heads});
    const std::lock_guard lock(mu_);
    hint_ = std::move(hint);
  }

  // A drive's root, read by the walk: its subdirectories are what comes next.
  void PlanRoot(const std::shared_ptr<Listing>& d) {
    Os::PlanSubs(*d);
    std::shared_ptr<const ReadAheadHint> hint;
    {
      const std::lock_guard lock(mu_);
      d->Place = WalkPlace::Below(nullptr, serial_++);
      hint = hint_;
    }
    std::vector<Task> tasks = Tasks(d, hint.get());
    const std::lock_guard lock(mu_);
    Publish(tasks);
  }

  // A subdirectory that the walk read itself: what lies below it comes next.
  void PlanRead(const Listing& parent, size_t entry, const std::shared_ptr<Listing>& d) {
    Os::PlanSubs(*d);
    uint32_t ordinal = 0;
    while (ordinal < parent.Subs.size() && parent.Subs[ordinal].Entry < entry) ++ordinal;
    d->Place = WalkPlace::Below(parent.Place, ordinal);
    std::shared_ptr<const ReadAheadHint> hint;
    {
      const std::lock_guard lock(mu_);
      hint = hint_;
    }
    std::vector<Task> tasks = Tasks(d, hint.get());
    const std::lock_guard lock(mu_);
    Publish(tasks);
  }

  // Subdirectory `entry` of `parent` when it has been read ahead (null: the
  // walk reads it itself, as it does when the readahead failed to read it).
  std::shared_ptr<Listing> Take(Listing& parent, size_t entry) {
    std::unique_lock lock(mu_);
    Slot* a = Find(parent, entry);
    if (a == nullptr) return nullptr;
    const AheadState was = TakeState(lock, a->St);
    if (was != AheadState::Done || a->Result == nullptr) return nullptr;
    std::shared_ptr<Listing> d = std::move(a->Result);
    Release(d->HeldBytes);
    d->HeldBytes = 0;
    return d;
  }

  // Chunk `chunk` of the lookups ahead of a listing, before the walk looks
  // up its first entry: done (the listing holds what was found), or from
  // now on the walk's own.
  void TakeLookups(Listing& d, size_t chunk) {
    std::unique_lock lock(mu_);
    TakeState(lock, d.Lookups[chunk]);
  }

  // The walk closes the handle of listing `d` for a while (it opens it again
  // when it needs it, and then calls HandleReopened): true when no worker
  // uses it now; from then on none will, until it is open again.
  bool CloseForAWhile(Listing& d) {
    const std::lock_guard lock(mu_);
    if (d.HandleUsers != 0) return false;
    d.HandleClosed = true;
    return true;
  }

  void HandleReopened(Listing& d) {
    const std::lock_guard lock(mu_);
    d.HandleClosed = false;
  }

  // The walk is done with listing `d` and closes its handle: now, when no
  // worker uses it (true: the caller closes it), else the last worker that
  // does when it is done with it (Os::CloseHandle). No worker takes it up
  // again either way.
  bool CloseHandleOf(Listing& d) {
    const std::lock_guard lock(mu_);
    d.HandleClosed = true;
    if (d.HandleUsers == 0) return true;
    d.CloseWhenUnused = true;
    return false;
  }

  // Abandon, for a listing whose handle the walk closes too (CloseHandleOf):
  // a worker closes it and lets go of it and of what was read ahead below
  // it, off the walk's way, while the readahead has room for that work (a
  // worker idle) and a worker awake to come to it soon, and not as many
  // wait already; else the walk does it itself (a wake costs it more).
  void Retire(const std::shared_ptr<Listing>& d) {
    std::vector<std::shared_ptr<Listing>> dropped;
    bool close = false;
    {
      const std::lock_guard lock(mu_);
      AbandonLocked(*d, dropped);
      d->HandleClosed = true;
      if (d->HandleUsers != 0) {
        d->CloseWhenUnused = true;
      } else if (retired_.size() < maxRetired_ && idle_ > 0 && !stop_) {
        retired_.push_back(d);
        for (std::shared_ptr<Listing>& r : dropped) retired_.push_back(std::move(r));
        dropped.clear();
        // Workers that all sleep (a slow walk, a delete run) are woken once
        // for a batch: a wake costs the walk less than the closes.
        if (idle_ == threads_.size() && retired_.size() >= maxRetired_ / 2 && !retireWoken_) {
          retireWoken_ = true;
          workCv_.notify_one();
        }
      } else {
        close = true;
      }
    }
    if (close) Os::CloseHandle(*d);
    // What they hold is let go here, outside the lock.
  }

  // Waits until no read ahead is running and none can start before the walk
  // takes one (nothing queued, or the budget met).
  void Settle() {
    std::unique_lock lock(mu_);
    settling_ = true;
    doneCv_.wait(lock, [this] { return reading_ == 0 && (full_ || NothingQueued()); });
    settling_ = false;
  }

  // The walk is done with a listing: what was read ahead below it goes.
  void Abandon(const std::shared_ptr<Listing>& d) {
    std::vector<std::shared_ptr<Listing>> dropped;
    {
      const std::lock_guard lock(mu_);
      AbandonLocked(*d, dropped);
    }
    // What they hold is let go here, outside the lock.
  }

  // The workers made so far (none before the first work).
  size_t Threads() {
    const std::lock_guard lock(mu_);
    return threads_.size();
  }

 private:
  using Slot = AheadSlot<Listing>;

  // A subdirectory of Parent to read (its Subs[Sub]), or a chunk of its
  // lookups (Lookups[Sub]).
  struct Task {
    std::shared_ptr<WalkPlace> Place;
    std::shared_ptr<Listing> Parent;
    uint32_t Sub;
    bool Lookup = false;
  };
  // The task earliest in walk order first.
  struct Later {
    bool operator()(const Task& a, const Task& b) const { return WalkPlace::Before(b.Place.get(), a.Place.get()); }
  };

  static Slot* Find(Listing& parent, size_t entry) {
    auto it = std::lower_bound(parent.Subs.begin(), parent.Subs.end(), entry,
                               [](const Slot& a, size_t e) { return a.Entry < e; });
    return it != parent.Subs.end() && it->Entry == entry ? &*it : nullptr;
  }

  // Under the lock: the walk takes the thing whose state is `st`. A thing
  // being read is waited for a little, spinning: sleeping and waking take
  // longer than reading a directory. Then the walk does it itself: the
  // worker may have lost its processor to other programs, for milliseconds,
  // and the walk never waits on it that long. Answers the state it had.
  AheadState TakeState(std::unique_lock<Mutex>& lock, AheadState& st) {
    if (st != AheadState::Done) {
      // The walk caught up with the readahead: more of it runs.
      // Reads that wait on the disk want many in flight; reads from memory
      // gain nothing from more than a few threads, which then only contend.
      const size_t most = readMicros_ >= SlowReadMicros ? workers_ : std::min(workers_, FastReadWorkers);
      active_ = std::max(std::min(active_ * 2, most), std::min(active_, workers_));
      Wake(queue_.size());
    }
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(SpinMicroseconds);
    while (st == AheadState::Reading && std::chrono::steady_clock::now() < spinUntil) {
      const uint64_t seen = completions_.load(std::memory_order_acquire);
      lock.unlock();
      for (int n = 0; n < 4096 && completions_.load(std::memory_order_acquire) == seen; ++n) SpinPause();
      lock.lock();
    }
    const AheadState was = st;
    st = AheadState::Taken;
    return was;
  }

  // The reads of the subdirectories of `d`, made outside the lock; for a
  // listing that the walk read itself (`hint` given), the lookups ahead of
  // its entries too, after all that lies below it, where the walk needs them.
  static std::vector<Task> Tasks(const std::shared_ptr<Listing>& d, const ReadAheadHint* hint = nullptr) {
    std::vector<Task> tasks;
    tasks.reserve(d->Subs.size());
    for (uint32_t k = 0; k < d->Subs.size(); ++k) tasks.push_back(Task{WalkPlace::Below(d->Place, k), d, k});
    const size_t chunks = hint == nullptr ? 0 : Os::LookupChunks(*d, hint);
    if (chunks == 0) return tasks;
    d->Lookups.assign(chunks, AheadState::Queued);
    for (uint32_t k = 0; k < chunks; ++k) {
      const auto ordinal = static_cast<uint32_t>(d->Subs.size() + k);
      tasks.push_back(Task{WalkPlace::Below(d->Place, ordinal), d, k, true});
    }
    return tasks;
  }

  // Under the lock: queues the tasks.
  void Publish(std::vector<Task>& tasks) {
    for (Task& t : tasks) {
      queue_.push_back(std::move(t));
      std::push_heap(queue_.begin(), queue_.end(), Later{});
    }
    Wake(tasks.size());
  }

  // Under the lock: wakes an idle worker when there is work for it. Workers
  // that met the budget sleep until the walk has taken half of it. One at a
  // time: a worker woken wakes the next as it takes its work, so
  // that the walk's thread, which pays for every wake it makes, makes one.
  void Wake(size_t work) {
    if (full_ || work == 0 || stop_ || threads_.size() - idle_ >= active_) return;
    if (threads_.empty()) Start();
    if (idle_ > 0) workCv_.notify_one();
  }

  // Under the lock: the workers. Where no more threads can be made, fewer
  // read; with none, the walk reads on its own.
  void Start() {
    Os::StartThreads([this] {
      try {
        while (threads_.size() < workers_) threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        workers_ = threads_.size();
      }
    });
  }

  void Stop() {
    {
      const std::lock_guard lock(mu_);
      stop_ = true;
    }
    workCv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    queue_.clear();
    for (const std::shared_ptr<Listing>& r : retired_) Os::CloseHandle(*r);
    retired_.clear();
  }

  // Under the lock: a listing read ahead (of `bytes`) is no longer held.
  void Release(size_t bytes) {
    held_ -= 1;
    heldBytes_ -= bytes;
    if (full_ && held_ <= maxHeld_ / 2 && heldBytes_ <= MaxHeldBytes / 2) {
      full_ = false;
      Wake(queue_.size());
    }
  }

  void AbandonLocked(Listing& d, std::vector<std::shared_ptr<Listing>>& dropped) {
    d.Abandoned = true;
    for (Slot& a : d.Subs) {
      if (a.St != AheadState::Done || a.Result == nullptr) continue;
      std::shared_ptr<Listing> r = std::move(a.Result);
      Release(r->HeldBytes);
      r->HeldBytes = 0;
      AbandonLocked(*r, dropped);
      dropped.push_back(std::move(r));
    }
  }

  bool NothingQueued() const {
    return std::all_of(queue_.begin(), queue_.end(), [](const Task& t) { return Dead(t); });
  }

  // Also a task whose listing's handle is closed: it cannot be done now.
  static bool Dead(const Task& t) {
    const AheadState st = t.Lookup ? t.Parent->Lookups[t.Sub] : t.Parent->Subs[t.Sub].St;
    return t.Parent->Abandoned || t.Parent->HandleClosed || st != AheadState::Queued;
  }

  // Under the lock: a worker is done with the handle of `d`; the last one
  // closes it when the walk is done with it (answers whether to, for the
  // caller to do once the lock is let go).
  static bool Unuse(Listing& d) {
    d.HandleUsers -= 1;
    return d.HandleUsers == 0 && d.CloseWhenUnused;
  }

  // A chunk of lookups ahead, taken from the queue under the lock (held on
  // return): made outside it, and what was found goes into the listing
  // unless the walk took the chunk meanwhile.
  void LookUpChunk(std::unique_lock<Mutex>& lock, Task& t) {
    Listing& d = *t.Parent;
    d.Lookups[t.Sub] = AheadState::Reading;
    reading_ += 1;
    d.HandleUsers += 1;
    const std::shared_ptr<const ReadAheadHint> hint = hint_;
    lock.unlock();
    static thread_local std::vector<Found> found;
    found.clear();
    if (hint != nullptr) Os::LookUpChunk(d, t.Sub, *hint, found);
    lock.lock();
    if (Unuse(d)) {
      lock.unlock();
      Os::CloseHandle(d);
      lock.lock();
    }
    reading_ -= 1;
    if (d.Lookups[t.Sub] == AheadState::Reading) {
      for (const Found& f : found) Os::Apply(d, f);
      d.Lookups[t.Sub] = AheadState::Done;
    }
    completions_.fetch_add(1, std::memory_order_release);
    if (settling_) doneCv_.notify_all();
  }

  void Work() {
    Os::NameWorker();
    std::unique_lock lock(mu_);
    for (;;) {
      while (!queue_.empty() && Dead(queue_.front())) {
        std::pop_heap(queue_.begin(), queue_.end(), Later{});
        queue_.pop_back();
      }
      if (!retired_.empty()) {
        std::vector<std::shared_ptr<Listing>> retired = std::move(retired_);
        retired_.clear();
        retireWoken_ = false;
        lock.unlock();
        for (const std::shared_ptr<Listing>& r : retired) {
          if (r->HandleClosed) Os::CloseHandle(*r);
        }
        retired.clear();
        lock.lock();
        continue;
      }
      if (stop_) return;
      if (held_ >= maxHeld_ || heldBytes_ >= MaxHeldBytes) {
        // Ahead of the walk by the whole budget: fewer threads will do.
        if (!full_) active_ = std::max<size_t>(active_ / 2, MinActive);
        full_ = true;
      }
      if (queue_.empty() || full_ || threads_.size() - idle_ > active_) {
        if (settling_) doneCv_.notify_all();
        idle_ += 1;
        workCv_.wait(lock);
        idle_ -= 1;
        continue;
      }
      std::pop_heap(queue_.begin(), queue_.end(), Later{});
      Task t = std::move(queue_.back());
      queue_.pop_back();
      Wake(queue_.size());
      if (t.Lookup) {
        LookUpChunk(lock, t);
        // A listing dropped here lets go of what it holds without the lock.
        lock.unlock();
        t.Parent.reset();
        lock.lock();
        continue;
      }
      Listing& parent = *t.Parent;
      parent.Subs[t.Sub].St = AheadState::Reading;
      parent.HandleUsers += 1;
      held_ += 1;
      reading_ += 1;
      const std::shared_ptr<const ReadAheadHint> hint = hint_;
      lock.unlock();

      const size_t entry = parent.Subs[t.Sub].Entry;
      if (ReadAheadWorkerHook()) ReadAheadWorkerHook()(Os::SubName(parent, entry));
      const auto started = std::chrono::steady_clock::now();
      int error = 0;
      std::shared_ptr<Listing> d = Os::ReadSub(parent, entry, hint.get(), error);
      std::vector<Task> tasks;
      if (d != nullptr) {
        Os::PlanSubs(*d);
        d->Place = std::move(t.Place);
        tasks = Tasks(d);
      }

      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
      lock.lock();
      if (Unuse(parent)) {
        lock.unlock();
        Os::CloseHandle(parent);
        lock.lock();
      }
      readMicros_ = (readMicros_ * 7 + static_cast<uint64_t>(took.count())) / 8;
      reading_ -= 1;
      Slot& a = parent.Subs[t.Sub];
      // Not wanted when the walk read it itself meanwhile, or left its parent.
      const bool wanted = a.St == AheadState::Reading && !parent.Abandoned;
      if (a.St == AheadState::Reading) a.St = AheadState::Done;
      completions_.fetch_add(1, std::memory_order_release);
      a.Error = error;
      if (d == nullptr || !wanted) {
        Release(0);
      } else {
        d->HeldBytes = Os::Bytes(*d);
        heldBytes_ += d->HeldBytes;
        a.Result = d;
        Publish(tasks);
      }
      if (settling_) doneCv_.notify_all();
      // A listing dropped here lets go of what it holds without the lock.
      if (d != nullptr && !wanted) {
        lock.unlock();
        tasks.clear();
        d.reset();
        lock.lock();
      }
    }
  }

  static constexpr size_t MaxHeldBytes = 4 * 1024 * 1024;
  static constexpr int SpinMicroseconds = 300;
  // A read ahead taking this long on average waits on the disk.
  static constexpr uint64_t SlowReadMicros = 200;
  static constexpr size_t FastReadWorkers = 4;
  static constexpr size_t MinActive = 2;

  Mutex mu_;
  std::condition_variable_any workCv_;  // work queued, or budget freed, or stop
  std::condition_variable_any doneCv_;  // a read ahead is done, for Settle
  std::vector<Task> queue_;             // a heap, earliest in walk order on top
  // Listings the walk is done with, for a worker to close and let go of,
  // and whether a worker was woken for them.
  std::vector<std::shared_ptr<Listing>> retired_;
  bool retireWoken_ = false;
  std::vector<std::thread> threads_;
  std::shared_ptr<const ReadAheadHint> hint_;
  bool stop_ = false;
  uint32_t serial_ = 0;
  size_t workers_;  // at most; fewer where the system makes no more threads
  // How many workers may run at once: doubled each time the walk finds its
  // next directory not read yet, up to all of them while reads wait on the
  // disk (more requests in flight) and to a few while they come from memory;
  // halved each time the budget fills (fewer threads contend).
  size_t active_ = MinActive;
  uint64_t readMicros_ = 0;  // how long a read ahead takes, a running average
  size_t idle_ = 0;          // workers waiting for work
  bool settling_ = false;
  size_t reading_ = 0;                    // reads running
  std::atomic<uint64_t> completions_{0};  // reads done, for the walk to spin on
  bool full_ = false;                     // the budget was met: no work until half of it is taken
  size_t held_ = 0;                       // listings being read or read, not yet taken
  size_t heldBytes_ = 0;
  const size_t maxHeld_;
  const size_t maxRetired_;
};

}  // namespace delvo
