// The modes in which a storage uses its datafile.

#ifndef VARNEL_ENGINE_STORAGE_MODE_H
#define VARNEL_ENGINE_STORAGE_MODE_H

// The values are the mode numbers callers pass (c4_Storage, c4_Persistence).
enum c4_StorageMode : int {
  // Never writes the file: commits are refused unless they go to an aside
  // log, and a missing file is not created. No free-space map is kept.
  kModeReadOnly = 0,
  // Commits reuse free space inside the datafile (kept in the free-space
  // map) and a missing file is created.
  kModeReadWrite = 1,
  // As read-write, but commits only append to the file: no free-space map
  // is kept.
  kModeExtend = 2,
};

#endif  // VARNEL_ENGINE_STORAGE_MODE_H
