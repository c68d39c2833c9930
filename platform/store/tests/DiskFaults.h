#pragma once
// A disk that fails on request, under every store the test opens: while it lives, the default
// SQLite file layer is wrapped so that writes and syncs can be refused as a full disk does
// (SQLITE_FULL) and reads can fail as a failing disk does (SQLITE_IOERR_READ). The real file
// layer does the work otherwise. A store opened over it must be closed before it goes. Test-only;
// one at a time, on the test's thread.

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace tw::store::test {

class DiskFaults {
 public:
  DiskFaults() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "tw-disk-faults";
    vfs_.szOsFile = static_cast<int>(sizeof(Wrapped)) + real_->szOsFile;
    vfs_.xOpen = &open;
    vfs_.pAppData = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~DiskFaults() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  DiskFaults(const DiskFaults&) = delete;
  DiskFaults& operator=(const DiskFaults&) = delete;

  void setFull(bool full) { full_ = full; }
  void setUnreadable(bool unreadable) { unreadable_ = unreadable; }
  // Writes refused since the disk was made full.
  int refusedWrites() const { return refused_; }

 private:
  // The real file follows the wrapper's own header in the same allocation.
  struct Wrapped {
    sqlite3_file base;
    DiskFaults* faults;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static_assert(sizeof(Wrapped) % 8 == 0);

  static Wrapped* wrapped(sqlite3_file* f) { return reinterpret_cast<Wrapped*>(f); }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
    auto* self = static_cast<DiskFaults*>(vfs->pAppData);
    Wrapped* w = wrapped(file);
    std::memset(w, 0, sizeof(Wrapped));
    w->faults = self;
    int rc = self->real_->xOpen(self->real_, name, w->real(), flags, out);
    if (rc != SQLITE_OK) return rc;
    if (!w->real()->pMethods) return rc;
    self->methods_ = *w->real()->pMethods;
    self->methods_.xClose = [](sqlite3_file* f) {
      int rc = wrapped(f)->real()->pMethods->xClose(wrapped(f)->real());
      f->pMethods = nullptr;
      return rc;
    };
    self->methods_.xRead = [](sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
      if (wrapped(f)->faults->unreadable_) return SQLITE_IOERR_READ;
      return wrapped(f)->real()->pMethods->xRead(wrapped(f)->real(), buf, n, at);
    };
    self->methods_.xWrite = [](sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
      if (wrapped(f)->faults->full_) {
        ++wrapped(f)->faults->refused_;
        return SQLITE_FULL;
      }
      return wrapped(f)->real()->pMethods->xWrite(wrapped(f)->real(), buf, n, at);
    };
    self->methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      return wrapped(f)->real()->pMethods->xTruncate(wrapped(f)->real(), size);
    };
    self->methods_.xSync = [](sqlite3_file* f, int flags) {
      if (wrapped(f)->faults->full_) return SQLITE_IOERR_FSYNC;
      return wrapped(f)->real()->pMethods->xSync(wrapped(f)->real(), flags);
    };
    self->methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return wrapped(f)->real()->pMethods->xFileSize(wrapped(f)->real(), size);
    };
    self->methods_.xLock = [](sqlite3_file* f, int lock) {
      return wrapped(f)->real()->pMethods->xLock(wrapped(f)->real(), lock);
    };
    self->methods_.xUnlock = [](sqlite3_file* f, int lock) {
      return wrapped(f)->real()->pMethods->xUnlock(wrapped(f)->real(), lock);
    };
    self->methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return wrapped(f)->real()->pMethods->xCheckReservedLock(wrapped(f)->real(), out);
    };
    self->methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return wrapped(f)->real()->pMethods->xFileControl(wrapped(f)->real(), op, arg);
    };
    self->methods_.xSectorSize = [](sqlite3_file* f) {
      return wrapped(f)->real()->pMethods->xSectorSize(wrapped(f)->real());
    };
    self->methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return wrapped(f)->real()->pMethods->xDeviceCharacteristics(wrapped(f)->real());
    };
    self->methods_.xShmMap = [](sqlite3_file* f, int region, int size, int extend,
                                void volatile** out) {
      return wrapped(f)->real()->pMethods->xShmMap(wrapped(f)->real(), region, size, extend, out);
    };
    self->methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return wrapped(f)->real()->pMethods->xShmLock(wrapped(f)->real(), offset, n, flags);
    };
    self->methods_.xShmBarrier = [](sqlite3_file* f) {
      wrapped(f)->real()->pMethods->xShmBarrier(wrapped(f)->real());
    };
    self->methods_.xShmUnmap = [](sqlite3_file* f, int del) {
      return wrapped(f)->real()->pMethods->xShmUnmap(wrapped(f)->real(), del);
    };
    self->methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
      if (wrapped(f)->faults->unreadable_) {
        *out = nullptr;
        return SQLITE_OK;  // no mapping: the caller reads instead, and fails there
      }
      return wrapped(f)->real()->pMethods->xFetch(wrapped(f)->real(), at, n, out);
    };
    self->methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
      return wrapped(f)->real()->pMethods->xUnfetch(wrapped(f)->real(), at, p);
    };
    w->base.pMethods = &self->methods_;
    return rc;
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  std::atomic<bool> full_{false};
  std::atomic<bool> unreadable_{false};
  std::atomic<int> refused_{0};
};

}  // namespace tw::store::test
