/*
 * Wraps SQLite's default file layer so that every file SQLite opens carries a CripFile at the
 * start of its buffer, with the file of the layer below placed at kRealOffset inside the same
 * buffer. Open classifies the file by its open flags, opens the file below and runs the per-kind
 * setup, then installs the method table that matches the version below. Each read and write asks
 * RouteOf which unit handles it at that moment, and falls back to the file below unchanged.
 * Locking, syncing, sizes, shared memory and name-level operations are forwarded below. Register
 * builds one process-wide LayerState the first time it runs.
 */
#include "sqlcrip/file_layer.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <span>

#include "qxpr/byte_order.h"
#include "sqlcrip/codec_error.h"
#include "sqlcrip/crip_file.h"
#include "sqlcrip/file_io.h"
#include "sqlcrip/key_control.h"

namespace sqlcrip {
namespace {

// The file of the layer below lives right after the layer's own object.
constexpr std::size_t kRealOffset = (sizeof(CripFile) + 15) / 16 * 16;

// A function-local static, so it is constructed once, on first use. Its vfs is the one Register
// registers, and that vfs's pAppData points back to this state.
LayerState& Layer() {
  static LayerState state;
  return state;
}

// Cast is valid because Open constructs the CripFile at the very start of the buffer SQLite hands
// over. Below reads the LayerState that FillVfs stored in pAppData.
CripFile* Cast(sqlite3_file* file) { return reinterpret_cast<CripFile*>(file); }
sqlite3_vfs* Below(sqlite3_vfs* vfs) { return static_cast<LayerState*>(vfs->pAppData)->below; }

// The tests run in order and the first one that matches wins, so a flag set holding
// SQLITE_OPEN_MAIN_DB is a database whatever else it holds. Flags matching none of these become
// kOther, which always passes through unchanged.
FileKind KindOf(int flags) {
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) return FileKind::kDatabase;
  if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0) return FileKind::kJournal;
  if ((flags & SQLITE_OPEN_WAL) != 0) return FileKind::kWal;
  constexpr int kTempKinds =
      SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB;
  if ((flags & kTempKinds) != 0) return FileKind::kTemp;
  return FileKind::kOther;
}

// --- File methods -------------------------------------------------------------------------

// Which unit reads and writes `f`, as things stand: its codec or cipher may come and go.
enum class Route { kPass, kDatabase, kJournal, kWal, kTemp };

// Evaluated on every call, so a database keyed after it was opened is encrypted from its next read
// or write on. A journal needs a keyed database, but a log only needs its database to have a
// codec. A temporary file routes only when its cipher was made at open.
Route RouteOf(const CripFile* f) {
  switch (f->kind) {
    case FileKind::kDatabase: return IsKeyed(f) ? Route::kDatabase : Route::kPass;
    case FileKind::kJournal: return f->database != nullptr && IsKeyed(f->database) ? Route::kJournal : Route::kPass;
    case FileKind::kWal: return f->database != nullptr && f->database->codec != nullptr ? Route::kWal : Route::kPass;
    case FileKind::kTemp: return f->temp != nullptr ? Route::kTemp : Route::kPass;
    case FileKind::kOther: return Route::kPass;
  }
  return Route::kPass;
}

// The file below is closed only if its open set pMethods. The CripFile is then destroyed in place
// to match Open's construct_at; the memory itself belongs to SQLite.
int Close(sqlite3_file* file) {
  CripFile* f = Cast(file);
  const int rc = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  std::destroy_at(f);
  return rc;
}

int Read(sqlite3_file* file, void* buf, int amount, sqlite3_int64 offset) {
  CripFile* f = Cast(file);
  // A negative amount is refused before the cast, where it would otherwise become an enormous span
  // size.
  if (amount < 0) return SQLITE_IOERR_READ;
  const std::span out(static_cast<std::uint8_t*>(buf), static_cast<std::size_t>(amount));
  switch (RouteOf(f)) {
    case Route::kDatabase: return DatabaseRead(f, out, offset);
    case Route::kJournal: return JournalRead(f, out, offset);
    case Route::kWal: return WalRead(f, out, offset);
    case Route::kTemp: return TempRead(f, out, offset);
    case Route::kPass: break;
  }
  return RealRead(f, out, offset);
}

int Write(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
  CripFile* f = Cast(file);
  // Same guard as Read. A negative int would wrap to a huge size_t length.
  if (amount < 0) return SQLITE_IOERR_WRITE;
  const std::span in(static_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(amount));
  switch (RouteOf(f)) {
    case Route::kDatabase: return DatabaseWrite(f, in, offset);
    case Route::kJournal: return JournalWrite(f, in, offset);
    case Route::kWal: return WalWrite(f, in, offset);
    case Route::kTemp: return TempWrite(f, in, offset);
    case Route::kPass: break;
  }
  return RealWrite(f, in, offset);
}

// Offsets and sizes pass through untranslated: each unit stores its data at the offsets and
// lengths SQLite used.
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  sqlite3_file* real = Cast(file)->real;
  return real->pMethods->xTruncate(real, size);
}

int Sync(sqlite3_file* file, int flags) {
  sqlite3_file* real = Cast(file)->real;
  return real->pMethods->xSync(real, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  sqlite3_file* real = Cast(file)->real;
  return real->pMethods->xFileSize(real, size);
}

int Lock(sqlite3_file* file, int level) {
  CripFile* f = Cast(file);
  // Setup that was deferred by SQLITE_FCNTL_PDB runs on the first lock after it. The flag is
  // cleared before the attempt, so a failed setup is not retried, and in that case the lock is not
  // taken.
  if (f->setup_pending) {
    f->setup_pending = false;
    if (const int rc = CompleteSetup(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xLock(f->real, level);
}

int Unlock(sqlite3_file* file, int level) {
  sqlite3_file* real = Cast(file)->real;
  return real->pMethods->xUnlock(real, level);
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  sqlite3_file* real = Cast(file)->real;
  return real->pMethods->xCheckReservedLock(real, out);
}

// The layer's own file controls and those it acts on; everything else goes below.
int FileControl(sqlite3_file* file, int op, void* arg) {
  CripFile* f = Cast(file);
  // Only database files answer the layer's own controls. For a journal, log or temporary file,
  // every op goes below, including kFcntlFindFile.
  if (f->kind == FileKind::kDatabase) {
    switch (op) {
      // This records where SQLite keeps the connection pointer, and leaves the setup that needs
      // the connection to the next Lock.
      case SQLITE_FCNTL_PDB:
        f->connection = static_cast<sqlite3**>(arg);
        f->setup_pending = true;
        break;  // a hint: the layer below may want it too
      case SQLITE_FCNTL_PRAGMA: {
        const int rc = HandleKeyPragma(f, static_cast<char**>(arg));
        if (rc != SQLITE_NOTFOUND) return rc;
        break;
      }
      case kFcntlStageKey:
        f->staged = static_cast<const KeyRequest*>(arg);
        return SQLITE_OK;
      case kFcntlFindFile:
        *static_cast<CripFile**>(arg) = f;
        return SQLITE_OK;
      case kFcntlStatus: {
        auto* status = static_cast<CodecStatus*>(arg);
        *status = {};
        status->keyed = IsKeyed(f);
        if (f->codec != nullptr) {
          status->page_size = f->codec->geometry().page_size;
          status->reserved = f->codec->geometry().reserved;
        }
        return SQLITE_OK;
      }
      default: break;
    }
  }
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int SectorSize(sqlite3_file* file) {
  sqlite3_file* real = Cast(file)->real;
  return real->pMethods->xSectorSize(real);
}

// A keyed database states that a write never harms the bytes around it, so that SQLite never
// splits a page of its log in two writes (each page is encrypted whole).
int DeviceCharacteristics(sqlite3_file* file) {
  CripFile* f = Cast(file);
  // A file without a key reports exactly what the layer below reports.
  const int below = f->real->pMethods->xDeviceCharacteristics(f->real);
  return IsKeyed(f) ? below | SQLITE_IOCAP_POWERSAFE_OVERWRITE : below;
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  sqlite3_file* real = Cast(file)->real;
  // A file below older than version 2 has no shared-memory entries. Map and lock then report an
  // I/O error, the barrier does nothing, and unmap succeeds.
  if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return real->pMethods->xShmMap(real, region, size, extend, out);
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  sqlite3_file* real = Cast(file)->real;
  if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return real->pMethods->xShmLock(real, offset, n, flags);
}

void ShmBarrier(sqlite3_file* file) {
  sqlite3_file* real = Cast(file)->real;
  if (real->pMethods->iVersion >= 2) real->pMethods->xShmBarrier(real);
}

int ShmUnmap(sqlite3_file* file, int remove) {
  sqlite3_file* real = Cast(file)->real;
  if (real->pMethods->iVersion < 2) return SQLITE_OK;
  return real->pMethods->xShmUnmap(real, remove);
}

// Memory-mapped pages would be the stored bytes: none for a keyed database or a temporary
// file under a cipher.
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  CripFile* f = Cast(file);
  *out = nullptr;
  if (RouteOf(f) != Route::kPass || f->real->pMethods->iVersion < 3) return SQLITE_OK;
  return f->real->pMethods->xFetch(f->real, offset, amount, out);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  sqlite3_file* real = Cast(file)->real;
  // Pages are only ever mapped through a version-3 file below, so with an older one there is
  // nothing to release.
  if (real->pMethods->iVersion < 3) return SQLITE_OK;
  return real->pMethods->xUnfetch(real, offset, page);
}

// All three tables share the same functions and differ only in iVersion. Being constexpr, they are
// built without any run-time initialisation.
constexpr sqlite3_io_methods MethodsOfVersion(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = Close;
  m.xRead = Read;
  m.xWrite = Write;
  m.xTruncate = Truncate;
  m.xSync = Sync;
  m.xFileSize = FileSize;
  m.xLock = Lock;
  m.xUnlock = Unlock;
  m.xCheckReservedLock = CheckReservedLock;
  m.xFileControl = FileControl;
  m.xSectorSize = SectorSize;
  m.xDeviceCharacteristics = DeviceCharacteristics;
  m.xShmMap = ShmMap;
  m.xShmLock = ShmLock;
  m.xShmBarrier = ShmBarrier;
  m.xShmUnmap = ShmUnmap;
  m.xFetch = Fetch;
  m.xUnfetch = Unfetch;
  return m;
}

// One table per version of the layer below, so that SQLite asks for what that layer has.
constexpr sqlite3_io_methods kMethods[] = {MethodsOfVersion(1), MethodsOfVersion(2), MethodsOfVersion(3)};

// Identifies files opened by this copy of the layer by their table's address. Files of another
// copy in the process point at that copy's own kMethods and are not recognised.
bool IsOwnMethods(const sqlite3_io_methods* m) {
  return m >= std::begin(kMethods) && m < std::end(kMethods);
}

// --- The file layer ----------------------------------------------------------------------

// Sets up what `f` needs beyond the file below: a database file's URI key, the database file
// of a journal or log, the cipher of a temporary file.
int SetUp(CripFile* f, sqlite3_filename name) {
  // For journals and logs, sqlite3_database_file_object gives the database's top-level file. A
  // null result from FindDatabaseFile leaves the journal or log passing through. A temporary file
  // gets a cipher only if keys were already in use when it opened; otherwise it stays in clear for
  // its whole life.
  switch (f->kind) {
    case FileKind::kDatabase: return ApplyUriKey(f, name);
    case FileKind::kJournal:
    case FileKind::kWal:
      f->database = FindDatabaseFile(sqlite3_database_file_object(name), f->layer);
      return SQLITE_OK;
    case FileKind::kTemp:
      if (!f->layer->keys_in_use.load()) return SQLITE_OK;
      return TempCipher::Create(&f->temp) == 0 ? SQLITE_OK : SQLITE_CANTOPEN;
    case FileKind::kOther: return SQLITE_OK;
  }
  return SQLITE_OK;
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  LayerState* layer = static_cast<LayerState*>(vfs->pAppData);
  // real->pMethods is set to null before the open below, so the cleanup can tell whether that open
  // got far enough to need closing.
  CripFile* f = std::construct_at(Cast(file));
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  f->real->pMethods = nullptr;
  f->layer = layer;
  f->kind = KindOf(flags);
  int rc = layer->below->xOpen(layer->below, name, f->real, flags, out_flags);
  if (rc == SQLITE_OK) rc = SetUp(f, name);
  // On any failure, the file below is closed, the CripFile is destroyed, and file->pMethods is set
  // to null so SQLite never calls xClose on this file.
  if (rc != SQLITE_OK) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    std::destroy_at(f);
    file->pMethods = nullptr;
    return rc;
  }
  // The version below is clamped to the tables on offer. For example, iVersion 2 selects
  // kMethods[1], 0 selects the version-1 table, and 4 selects the version-3 table.
  const int version = std::clamp(f->real->pMethods->iVersion, 1, 3);
  file->pMethods = &kMethods[version - 1];
  return SQLITE_OK;
}

// Name-level operations involve no file contents, so each one forwards directly to the vfs below.
int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return Below(vfs)->xDelete(Below(vfs), name, sync_dir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Below(vfs)->xAccess(Below(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Below(vfs)->xFullPathname(Below(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Below(vfs)->xDlOpen(Below(vfs), name); }
void DlError(sqlite3_vfs* vfs, int size, char* out) { Below(vfs)->xDlError(Below(vfs), size, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Below(vfs)->xDlSym(Below(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { Below(vfs)->xDlClose(Below(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) { return Below(vfs)->xRandomness(Below(vfs), size, out); }
int Sleep(sqlite3_vfs* vfs, int micros) { return Below(vfs)->xSleep(Below(vfs), micros); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Below(vfs)->xCurrentTime(Below(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  // The layer below may leave xGetLastError unset; 0 is returned then.
  return Below(vfs)->xGetLastError != nullptr ? Below(vfs)->xGetLastError(Below(vfs), size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Below(vfs)->xCurrentTimeInt64(Below(vfs), out);
}
int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return Below(vfs)->xSetSystemCall(Below(vfs), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Below(vfs)->xGetSystemCall(Below(vfs), name);
}
const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Below(vfs)->xNextSystemCall(Below(vfs), name);
}

// Fills the layer's sqlite3_vfs over `below`, offering the version `below` offers.
void FillVfs(LayerState* state, sqlite3_vfs* below) {
  sqlite3_vfs& v = state->vfs;
  state->below = below;
  // The version is capped at 3. Entries beyond the chosen version are left unset, which matches
  // the version SQLite will read.
  v.iVersion = std::min(below->iVersion, 3);
  // The buffer SQLite allocates holds both files. For example, a CripFile of 200 bytes rounds up
  // to a kRealOffset of 208, and the file below follows from there.
  v.szOsFile = static_cast<int>(kRealOffset) + below->szOsFile;
  v.mxPathname = below->mxPathname;
  v.zName = kLayerName;
  v.pAppData = state;
  v.xOpen = Open;
  v.xDelete = Delete;
  v.xAccess = Access;
  v.xFullPathname = FullPathname;
  v.xDlOpen = DlOpen;
  v.xDlError = DlError;
  v.xDlSym = DlSym;
  v.xDlClose = DlClose;
  v.xRandomness = Randomness;
  v.xSleep = Sleep;
  v.xCurrentTime = CurrentTime;
  v.xGetLastError = GetLastError;
  if (v.iVersion >= 2) v.xCurrentTimeInt64 = CurrentTimeInt64;
  if (v.iVersion >= 3) {
    v.xSetSystemCall = SetSystemCall;
    v.xGetSystemCall = GetSystemCall;
    v.xNextSystemCall = NextSystemCall;
  }
}

}  // namespace

int Register() {
  // The static initialiser runs once per process; later calls return its cached result, failures
  // included. SQLite is initialised first so that sqlite3_vfs_find and registration are valid.
  static const int result = [] {
    if (const int rc = sqlite3_initialize(); rc != SQLITE_OK) return rc;
    if (sqlite3_vfs* existing = sqlite3_vfs_find(kLayerName); existing != nullptr) {
      return sqlite3_vfs_register(existing, 1);
    }
    // The layer wraps whatever is the default at this moment, and then becomes the default itself.
    sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
    if (below == nullptr) return SQLITE_ERROR;
    LayerState& state = Layer();
    FillVfs(&state, below);
    return sqlite3_vfs_register(&state.vfs, 1);
  }();
  return result;
}

CripFile* FindDatabaseFile(sqlite3_file* top, const LayerState* layer) {
  if (top == nullptr || top->pMethods == nullptr) return nullptr;
  CripFile* f = nullptr;
  // A top file with the layer's own methods is itself a CripFile. Otherwise a layer stacked above
  // is asked, through kFcntlFindFile, to pass the request down. Its answer is accepted only if
  // that file also carries this layer's methods.
  if (IsOwnMethods(top->pMethods)) {
    f = Cast(top);
  } else if (top->pMethods->xFileControl(top, kFcntlFindFile, &f) != SQLITE_OK || f == nullptr ||
             !IsOwnMethods(f->base.pMethods)) {
    return nullptr;
  }
  return f->layer == layer && f->kind == FileKind::kDatabase ? f : nullptr;
}

int SqliteResultOf(int code, int fallback) {
  // Only the page-tag, reserved-area and out-of-memory codes get their own I/O error; every other
  // code becomes the caller's fallback.
  return code == kErrorPageTag || code == kErrorReserved || code == kErrorNoMemory ? IoErrorOf(code) : fallback;
}

int RealRead(CripFile* f, std::span<std::uint8_t> out, std::int64_t offset) {
  // The cast back to int cannot overflow for spans built in Read and Write, since those come from
  // non-negative int amounts.
  return f->real->pMethods->xRead(f->real, out.data(), static_cast<int>(out.size()), offset);
}

int RealWrite(CripFile* f, std::span<const std::uint8_t> in, std::int64_t offset) {
  return f->real->pMethods->xWrite(f->real, in.data(), static_cast<int>(in.size()), offset);
}

int RealReadBE32(CripFile* f, std::int64_t offset, std::uint32_t* value) {
  std::array<std::uint8_t, 4> bytes{};
  const int rc = RealRead(f, bytes, offset);
  *value = rc == SQLITE_OK ? qxpr::LoadBE32(bytes, 0) : 0;
  // On failure the value is 0. A short read becomes SQLITE_IOERR_READ because missing header bytes
  // here are an error. Passed through unchanged, a short read would count as zero-filled success.
  return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_READ : rc;
}

}  // namespace sqlcrip
