#include "qxpr/random.h"

#include <mbedtls/chacha20.h>
#include <mbedtls/entropy.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>

#include "qxpr/byte_order.h"
#include "qxpr/clock.h"
#include "qxpr/entropy_pool.h"
#include "qxpr/entropy_sources.h"
#include "qxpr/memory.h"
#include "qxpr/trace.h"

namespace qxpr {

std::uint32_t NextReseedInterval(std::uint32_t interval, std::uint32_t mask) {
  if ((mask & kEntropyStrongMask) == 0) return interval;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{interval} * 3, kReseedMaxInterval));
}

bool ReseedDue(std::uint64_t next, std::uint64_t now) { return next - now > kReseedMaxInterval; }

void ReseedEpoch::Request() noexcept { flag_.store(kRequested); }

std::uint64_t ReseedEpoch::Current() noexcept {
  for (std::uint32_t seen = flag_.load(); seen != kDone; seen = flag_.load()) {
    if (seen == kRequested && flag_.compare_exchange_strong(seen, kInProgress)) {
      epoch_.fetch_add(1);
      // A request made meanwhile has replaced kInProgress and stays pending for the next turn.
      std::uint32_t taking = kInProgress;
      flag_.compare_exchange_strong(taking, kDone);
    } else if (seen == kInProgress) {
      std::this_thread::yield();  // another reader is moving the epoch on
    }
  }
  return epoch_.load();
}

// The process's timers: a list, so that the exit and fork handlers reach every one. Lock
// order: the registry's lock before a timer's.
struct TimerRegistry {
  static TimerRegistry& Get() noexcept {
    // Constant-initialised, never destroyed: timers may be made and stopped until the end.
    static constinit TimerRegistry registry;
    return registry;
  }

  void Add(OneShotTimer* t) {
    std::lock_guard<std::mutex> hold(lock);
    InstallHandlers();
    if (exiting) {
      std::lock_guard<std::mutex> timer(t->lock_);
      t->stopped_ = true;
    }
    t->next_ = head;
    if (head != nullptr) head->prev_ = t;
    head = t;
  }

  void Remove(OneShotTimer* t) {
    std::lock_guard<std::mutex> hold(lock);
    if (t->prev_ != nullptr) t->prev_->next_ = t->next_;
    if (t->next_ != nullptr) t->next_->prev_ = t->prev_;
    if (head == t) head = t->next_;
    t->prev_ = t->next_ = nullptr;
  }

  // The registry's lock is held.
  void InstallHandlers() {
    if (installed) return;
    installed = true;
    std::atexit(&OneShotTimer::StopAll);
    ::pthread_atfork(&Prepare, &Parent, &Child);
  }

  // Around fork(): every lock is held by the forking thread, so the child's copies are
  // consistent; the child's timers have no thread.
  static void Prepare() {
    TimerRegistry& r = Get();
    r.lock.lock();
    for (OneShotTimer* t = r.head; t != nullptr; t = t->next_) t->lock_.lock();
  }
  static void Parent() {
    TimerRegistry& r = Get();
    for (OneShotTimer* t = r.head; t != nullptr; t = t->next_) t->lock_.unlock();
    r.lock.unlock();
  }
  static void Child() {
    TimerRegistry& r = Get();
    for (OneShotTimer* t = r.head; t != nullptr; t = t->next_) {
      t->stopped_ = true;
      t->due_.reset();
      t->orphaned_ = t->thread_ != nullptr;
      // The copy still counts the parent's thread as a waiter: destroying it would wait for
      // that thread forever. Nobody waits on it here, so it is made anew.
      new (&t->wake_) std::condition_variable();
      t->lock_.unlock();
    }
    r.lock.unlock();
  }

  std::mutex lock;
  OneShotTimer* head = nullptr;
  bool installed = false;
  bool exiting = false;  // StopAll ran: timers made from now on are stopped at once
};
static_assert(std::is_trivially_destructible_v<TimerRegistry>);

OneShotTimer::OneShotTimer(Callback fn, void* context) noexcept : fn_(fn), context_(context) {
  TimerRegistry::Get().Add(this);
}

OneShotTimer::~OneShotTimer() {
  Stop();
  TimerRegistry::Get().Remove(this);
}

bool OneShotTimer::valid() const noexcept { return !stopped_.load(std::memory_order_acquire); }

bool OneShotTimer::HasThread() const noexcept {
  std::lock_guard<std::mutex> hold(lock_);
  return thread_ != nullptr && !orphaned_;
}

QX_RESULT OneShotTimer::Arm(std::uint32_t ms) noexcept {
  ms = std::max<std::uint32_t>(ms, 1);
  std::lock_guard<std::mutex> hold(lock_);
  if (stopped_) return QX_EBADF;
  if (thread_ == nullptr) {
    // Explicit attributes: joinable, default stack, none of the process's hooks.
    const QX_THREAD_ATTR attr{};
    if (const QX_RESULT rc = QX_ThreadInit(&thread_, &OneShotTimer::ThreadBody, this, 0, &attr);
        rc != QX_OK) {
      thread_ = nullptr;
      return rc;  // traced by QX_ThreadInit
    }
  }
  due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  wake_.notify_one();
  return QX_OK;
}

void OneShotTimer::Stop() noexcept {
  QX_THREAD* thread = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
    due_.reset();
    if (thread_ != nullptr && !orphaned_) {
      quit_ = true;
      thread = thread_;
      thread_ = nullptr;
      wake_.notify_one();
    }
  }
  // A thread that ends the process from its call-back cannot join itself; it is ending anyway.
  if (thread != nullptr && QX_ThreadJoin(thread, nullptr) != QX_OK) QX_ThreadDetach(thread);
}

void OneShotTimer::StopAll() noexcept {
  TimerRegistry& r = TimerRegistry::Get();
  std::lock_guard<std::mutex> hold(r.lock);
  r.exiting = true;
  // The timers' threads never take the registry's lock, so joining them under it is safe.
  for (OneShotTimer* t = r.head; t != nullptr; t = t->next_) t->Stop();
}

std::intptr_t OneShotTimer::ThreadBody(void* self) {
  ::pthread_setname_np(::pthread_self(), "qx-timer");
  static_cast<OneShotTimer*>(self)->Run();
  return 0;
}

void OneShotTimer::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!quit_) {
    if (!due_) {
      wake_.wait(hold);
      continue;
    }
    if (std::chrono::steady_clock::now() < *due_) {
      const auto due = *due_;
      wake_.wait_until(hold, due);
      continue;  // woken early, re-armed, stopped or due: look again
    }
    due_.reset();
    hold.unlock();
    fn_(context_);
    hold.lock();
  }
}

namespace {

// The first due time of the crypto generator's timer. Its first gathering follows at once
// and re-arms it for the interval, so this merely keeps the timer quiet until then.
constexpr std::uint32_t kTimerFirstDueMs = 1'000'000;

std::uint64_t MonotonicSeconds() { return static_cast<std::uint64_t>(QX_MonotonicMs()) / 1000; }

// Storage for an object made on first use that is never destroyed: the generators must stay
// usable by any thread (the timer's included) until the process is gone.
template <typename T>
class Immortal {
 public:
  Immortal() noexcept { std::construct_at(reinterpret_cast<T*>(storage_.data())); }
  T& operator*() noexcept { return *std::launder(reinterpret_cast<T*>(storage_.data())); }

 private:
  alignas(T) std::array<std::byte, sizeof(T)> storage_;
};

// A generator's pool with its lock and its reseed schedule.
class StrongSource {
 public:
  // With a timer, the timer asks for the reseeds; without one (or once it fails), every
  // draw checks the clock instead.
  explicit StrongSource(bool with_timer) noexcept {
    if (!with_timer) return;
    timer_.emplace(&RequestFromTimer, this);
    timer_works_ = timer_->valid() && timer_->Arm(kTimerFirstDueMs) == QX_OK;
  }

  std::uint64_t Epoch() noexcept { return epoch_.Current(); }

  // Fills `out` with bytes fetched from the pool with forgetting, gathering first when the
  // epoch moved since the last gathering. Returns the epoch the bytes belong to.
  std::uint64_t Draw(std::span<std::uint8_t> out) {
    // A timer stopped at exit plans nothing more: the clock decides from then on.
    const bool timed = timer_works_.load() && timer_->valid();
    if (!timed && ReseedDue(next_.load(), MonotonicSeconds())) epoch_.Request();
    const std::uint64_t epoch = epoch_.Current();
    std::lock_guard<std::mutex> hold(lock_);
    if (gathered_ != epoch) Gather(epoch);
    pool_.Fetch(out);
    return epoch;
  }

  // Runs fn(EntropySink&) with the pool locked, to feed it the caller's bytes.
  template <typename Fn>
  void WithSink(Fn&& fn) {
    std::lock_guard<std::mutex> hold(lock_);
    fn(pool_);
  }

  // In a child made by fork(): the timer stayed with the parent, and the pool and buffers
  // are copies of the parent's, so the child reseeds before its next bytes.
  void AfterFork() noexcept {
    timer_works_ = false;
    epoch_.Request();
  }

 private:
  static void RequestFromTimer(void* self) { static_cast<StrongSource*>(self)->epoch_.Request(); }

  // The pool's lock is held.
  void Gather(std::uint64_t epoch) {
    std::uint32_t mask = 0;
    if (!gathered_) mask |= GatherSlowRound(pool_);
    mask |= GatherFastRound(pool_);
    interval_ = NextReseedInterval(interval_, mask);
    next_.store(MonotonicSeconds() + interval_);
    if (timer_works_.load() && timer_->Arm(interval_ * 1000) != QX_OK) timer_works_ = false;
    gathered_ = epoch;
  }

  std::mutex lock_;
  EntropyPool pool_;
  std::optional<std::uint64_t> gathered_;  // epoch of the last gathering; none before the first
  std::uint32_t interval_ = kReseedFirstInterval;
  ReseedEpoch epoch_;
  std::atomic<std::uint64_t> next_{0};  // monotonic second of the next reseed
  std::optional<OneShotTimer> timer_;
  std::atomic<bool> timer_works_{false};
};

// Where a generator's block takes the pool's bytes, and where its ChaCha20 key (32 bytes) and
// nonce (8 bytes) lie; the whole block is then encrypted in place.
struct BlockLayout {
  std::size_t size;
  std::size_t draw_at;
  std::size_t draw_size;
  std::size_t key_at;
  std::size_t nonce_at;
};

constexpr bool Fits(const BlockLayout& l) {
  return l.draw_at + l.draw_size <= l.size && l.key_at + 32 <= l.size &&
         l.nonce_at + 8 <= l.size;
}

constexpr BlockLayout kRuntimeLayout{512, 480, 32, 480, 464};
constexpr BlockLayout kCryptoLayout{1024, 0, 48, 0, 32};
static_assert(Fits(kRuntimeLayout) && Fits(kCryptoLayout));

void Encrypt(std::span<std::uint8_t> block, const BlockLayout& layout) {
  // ChaCha20 with a 64-bit block counter and a 64-bit nonce, through the 96-bit-nonce
  // interface: its 32-bit counter is the low half of ours, its first nonce word the high half,
  // which stays 0 for the 16 or 32 ChaCha blocks of one generator block.
  std::array<std::uint8_t, 12> nonce{};
  std::memcpy(nonce.data() + 4, block.data() + layout.nonce_at, 8);
  // Cannot fail: the key and nonce sizes are fixed and the counter does not wrap. The key is
  // taken in before the block, key included, is overwritten.
  mbedtls_chacha20_crypt(block.data() + layout.key_at, nonce.data(), 0, block.size(),
                         block.data(), block.data());
}

// Draws the key material of a new block from `source` and encrypts the block. Returns the
// epoch the block belongs to.
std::uint64_t Refill(StrongSource& source, std::span<std::uint8_t> block,
                     const BlockLayout& layout) {
  const std::uint64_t epoch = source.Draw(block.subspan(layout.draw_at, layout.draw_size));
  Encrypt(block, layout);
  return epoch;
}

// The buffered state of a block: its last `left` bytes are output not yet handed out, made
// in `epoch`.
struct BlockState {
  std::uint64_t epoch = 0;
  std::size_t left = 0;
};

// Fills `out` from `block`: first the bytes left over (unless the epoch moved, which drops
// them), then fresh blocks from `refill` (returning the new block's epoch). Every byte handed
// out is wiped from the block; what the last block does not give stays for the next request.
template <typename RefillFn>
void Serve(std::span<std::uint8_t> block, BlockState& state, std::uint64_t epoch,
           std::span<std::uint8_t> out, RefillFn&& refill) {
  if (epoch != state.epoch) {
    state.epoch = epoch;
    state.left = 0;
  }
  while (!out.empty()) {
    if (state.left == 0) {
      state.epoch = refill();
      state.left = block.size();
    }
    const std::span<std::uint8_t> ready = block.last(state.left);
    const std::size_t n = std::min(out.size(), ready.size());
    std::memcpy(out.data(), ready.data(), n);
    QX_MemWipe(ready.data(), n);
    state.left -= n;
    out = out.subspan(n);
  }
}

class RuntimeGenerator {
 public:
  RuntimeGenerator() noexcept : source_(false) {
    ::pthread_atfork(nullptr, nullptr, [] { Instance().source_.AfterFork(); });
  }

  static RuntimeGenerator& Instance() {
    static Immortal<RuntimeGenerator> generator;
    return *generator;
  }

  void Fill(std::span<std::uint8_t> out) {
    std::lock_guard<std::mutex> hold(lock_);
    Serve(block_, state_, Epoch(), out, [this] {
      // Read before drawing: entropy added during the draw then drops this block too.
      const std::uint64_t added = added_.load();
      return Refill(source_, block_, kRuntimeLayout) + added;
    });
  }

  void AddEntropy(std::uint64_t value) {
    source_.WithSink([&value](EntropySink& sink) {
      FeedLittleEndian(sink, sizeof(value), 4);
      FeedAddress(sink, &value);
      FeedLittleEndian(sink, value, sizeof(value));
    });
    added_.fetch_add(1);
  }

  std::size_t Buffered() {
    std::lock_guard<std::mutex> hold(lock_);
    return state_.left;
  }

 private:
  // The reseed epoch moved on by every addition of entropy, so that an addition drops the
  // buffered bytes too. The pool itself needs no new gathering for it: the added bytes are
  // already in and reach the next draw through its duplexing call.
  std::uint64_t Epoch() { return source_.Epoch() + added_.load(); }

  StrongSource source_;
  std::atomic<std::uint64_t> added_{0};
  std::mutex lock_;
  BlockState state_;
  std::array<std::uint8_t, kRuntimeLayout.size> block_{};
};

class CryptoGenerator {
 public:
  CryptoGenerator() noexcept : source_(true) {
    ::pthread_atfork(nullptr, nullptr, [] { Instance().source_.AfterFork(); });
  }

  // The first call is the generator's one-time start.
  static CryptoGenerator& Instance() {
    static Immortal<CryptoGenerator> generator;
    return *generator;
  }

  void Fill(std::span<std::uint8_t> out) {
    const std::size_t first = SlotFor(out.data());
    std::unique_lock<std::mutex> hold;
    Slot* slot = nullptr;
    for (std::size_t i = 0; i < slots_.size() && slot == nullptr; ++i) {
      Slot& candidate = slots_[(first + i) % slots_.size()];
      hold = std::unique_lock<std::mutex>(candidate.lock, std::try_to_lock);
      if (hold.owns_lock()) slot = &candidate;
    }
    if (slot == nullptr) {  // all busy: wait for the slot the address chose
      slot = &slots_[first];
      hold = std::unique_lock<std::mutex>(slot->lock);
    }
    Serve(slot->block, slot->state, source_.Epoch(), out,
          [this, slot] { return Refill(source_, slot->block, kCryptoLayout); });
  }

 private:
  struct alignas(64) Slot {
    std::mutex lock;
    BlockState state;
    std::array<std::uint8_t, kCryptoLayout.size> block{};
  };

  // FNV-1a over the low four bytes of the address, folded to a slot number: callers with
  // buffers of their own spread over the slots.
  static std::size_t SlotFor(const void* address) {
    const auto bits = reinterpret_cast<std::uintptr_t>(address);
    std::uint32_t h = 0x811C9DC5;
    for (int i = 0; i < 4; ++i) {
      h ^= static_cast<std::uint8_t>(bits >> (8 * i));
      h *= 16777619u;
    }
    return (h ^ (h >> 2)) & 3;
  }

  StrongSource source_;
  std::array<Slot, 4> slots_;
};

std::span<std::uint8_t> CallerBytes(void* buf, std::int64_t len) {
  return {static_cast<std::uint8_t*>(buf), static_cast<std::size_t>(len)};
}

}  // namespace

std::size_t RandomBufferedBytes() { return RuntimeGenerator::Instance().Buffered(); }

}  // namespace qxpr

QX_RESULT QX_RandomBytes(void* buf, std::int64_t len) {
  if (!qxpr::ValidRandomRequest(buf, len)) return QX_EINVAL;
  if (len > 0) qxpr::RuntimeGenerator::Instance().Fill(qxpr::CallerBytes(buf, len));
  return QX_OK;
}

std::uint32_t QX_RandomU32() {
  std::array<std::uint8_t, 4> bytes;
  qxpr::RuntimeGenerator::Instance().Fill(bytes);
  return qxpr::LoadLE32(bytes, 0);
}

std::uint64_t QX_RandomU64() {
  std::array<std::uint8_t, 8> bytes;
  qxpr::RuntimeGenerator::Instance().Fill(bytes);
  return qxpr::LoadLE64(bytes, 0);
}

void QX_RandomAddEntropy(std::uint64_t value) {
  qxpr::RuntimeGenerator::Instance().AddEntropy(value);
}

QX_RESULT QX_CryptoKeyMaterial(void* buf, std::int64_t len) {
  auto& generator = qxpr::CryptoGenerator::Instance();
  if (!qxpr::ValidRandomRequest(buf, len)) return QX_EINVAL;
  if (len > 0) generator.Fill(qxpr::CallerBytes(buf, len));
  return QX_OK;
}

int QX_CryptoEntropy(void* /*context*/, unsigned char* buf, std::size_t len) {
  auto& generator = qxpr::CryptoGenerator::Instance();
  if (buf == nullptr && len > 0) return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
  if (len > 0) generator.Fill({buf, len});
  return 0;
}
