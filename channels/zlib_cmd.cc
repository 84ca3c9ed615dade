// The "zlib" command: a thin layer over the zlib library that works on whole
// byte strings. Compression writes into one buffer sized for the worst case;
// decompression restarts with a doubled buffer until the output fits, so a
// caller that knows the uncompressed size passes it and gets one pass.
//
// The interpreter library brings a "zlib" command of its own. Loading this
// package puts ours in its place; the library's command is kept as a hidden
// command so that its subcommands that ours lacks (gzip, gunzip, stream,
// push) still work when called through ours.
#include "channels/zlib_cmd.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// The largest value a byte array can hold; results beyond it are refused.
constexpr size_t kMaxResult = INT_MAX;
// First output size tried by decompress and inflate without a hint.
constexpr int kDefaultInflateSize = 0x4000;
// Smallest output size tried: below it doubling would never gain room.
constexpr int kMinInflateSize = 1;
// Window bits of a zlib stream (header and Adler-32 trailer).
constexpr int kZlibWindow = 15;
// Window bits of a raw deflate stream (no header, no trailer).
constexpr int kRawWindow = -15;
// Memory level for deflate: the most memory, the best speed.
constexpr int kMemLevel = 9;

// Subcommands of the interpreter library's command reachable through ours.
const char* const kForwarded[] = {"gunzip", "gzip", "push", "stream", nullptr};
// Key of the per-interpreter record of the library's command.
const char* const kCoreKey = "dovran:zlib-core";
// Hidden name under which the library's command is kept.
const char* const kCoreHiddenName = "zlib";

int ZlibObjCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// zlib's message for a failure code. zError indexes a fixed table, so codes
// outside it (none are expected) get a text of their own.
const char* Message(int code) {
  if (code > Z_NEED_DICT || code < Z_VERSION_ERROR) return "unknown zlib error";
  return zError(code);
}

// A heap block that may fail to be allocated; large requests must not abort
// the process when memory runs out.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { ckfree(reinterpret_cast<char*>(data_)); }

  bool Allocate(size_t size) {
    ckfree(reinterpret_cast<char*>(data_));
    data_ =
        reinterpret_cast<Bytef*>(attemptckalloc(static_cast<unsigned>(std::max<size_t>(size, 1))));
    return data_ != nullptr;
  }
  Bytef* data() const { return data_; }

 private:
  Bytef* data_ = nullptr;
};

// Compresses n bytes in one deflate call into n + n/1000 + 12 bytes; a
// result that does not fit is a buffer error. Returns a zlib code; on Z_OK
// *result holds the compressed bytes.
int Compress(const Bytef* data, int n, int level, int windowBits, Tcl_Obj** result) {
  size_t size = size_t(n) + size_t(n) / 1000 + 12;
  if (size > kMaxResult) return Z_MEM_ERROR;
  Buffer out;
  if (!out.Allocate(size)) return Z_MEM_ERROR;

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  int rc = deflateInit2(&zs, level, Z_DEFLATED, windowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return rc;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(size);
  rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) {
    deflateEnd(&zs);
    // Z_OK means deflate ran out of output space before finishing.
    return rc == Z_OK ? Z_BUF_ERROR : rc;
  }
  size_t produced = size - zs.avail_out;
  rc = deflateEnd(&zs);
  if (rc != Z_OK) return rc;
  *result = Tcl_NewByteArrayObj(out.data(), static_cast<int>(produced));
  return Z_OK;
}

// Decompresses n bytes, starting with an output buffer of `size` bytes and
// doubling it after every attempt that filled it. Each attempt reads the
// input from the start, followed by one zero byte. Returns a zlib code; on
// Z_OK *result holds the decompressed bytes.
int Decompress(const Bytef* data, int n, int size, int windowBits, Tcl_Obj** result) {
  Buffer in;
  if (!in.Allocate(size_t(n) + 1)) return Z_MEM_ERROR;
  if (n > 0) std::memcpy(in.data(), data, size_t(n));
  in.data()[n] = 0;

  size_t capacity = size_t(std::max(size, kMinInflateSize));
  for (;;) {
    Buffer out;
    if (!out.Allocate(capacity)) return Z_MEM_ERROR;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(n) + 1;
    int rc = inflateInit2(&zs, windowBits);
    if (rc != Z_OK) return rc;
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(capacity);
    rc = inflate(&zs, Z_FINISH);
    bool full = zs.avail_out == 0;
    size_t produced = capacity - zs.avail_out;
    inflateEnd(&zs);

    if (rc == Z_STREAM_END) {
      *result = Tcl_NewByteArrayObj(out.data(), static_cast<int>(produced));
      return Z_OK;
    }
    if ((rc == Z_OK || rc == Z_BUF_ERROR) && full) {
      // The output would not fit in a byte array of any allowed size.
      if (capacity >= kMaxResult) return Z_MEM_ERROR;
      capacity = std::min(capacity * 2, kMaxResult);
      continue;
    }
    // Stopped with output space left: the input ended too early.
    return rc == Z_OK ? Z_BUF_ERROR : rc;
  }
}

// A checksum as the signed 32-bit integer holding its bits.
Tcl_Obj* ChecksumObj(uLong sum) {
  return Tcl_NewIntObj(static_cast<int32_t>(static_cast<uint32_t>(sum)));
}

// The interpreter library's own command, hidden away. Its delete procedure
// is wrapped so that this record learns when the command is gone; the record
// lives until both the command and the interpreter's association are gone,
// whichever order the interpreter tears them down in.
class CoreCommand {
 public:
  // Takes over the interpreter's current global "zlib" command, unless it is
  // ours already or was taken over before.
  static void Adopt(Tcl_Interp* interp) {
    if (Tcl_GetAssocData(interp, kCoreKey, nullptr) != nullptr) return;
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, "::zlib", &info) || info.objProc == ZlibObjCmd) return;
    Tcl_Command token = Tcl_FindCommand(interp, "::zlib", nullptr, TCL_GLOBAL_ONLY);
    if (token == nullptr) return;

    CoreCommand* core = new CoreCommand(info);
    info.deleteProc = CommandDeleted;
    info.deleteData = core;
    Tcl_SetCommandInfoFromToken(token, &info);
    Tcl_SetAssocData(interp, kCoreKey, AssocDeleted, core);
    // When hiding fails the command stays in place and is deleted when ours
    // replaces it; forwarding is then simply unavailable.
    if (Tcl_HideCommand(interp, "zlib", kCoreHiddenName) != TCL_OK) Tcl_ResetResult(interp);
  }

  // The library's command of this interpreter, when it still exists.
  static CoreCommand* Find(Tcl_Interp* interp) {
    auto* core = static_cast<CoreCommand*>(Tcl_GetAssocData(interp, kCoreKey, nullptr));
    return core != nullptr && core->commandAlive_ ? core : nullptr;
  }

  int Invoke(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return proc_(data_, interp, objc, objv);
  }

 private:
  explicit CoreCommand(const Tcl_CmdInfo& info)
      : proc_(info.objProc),
        data_(info.objClientData),
        deleteProc_(info.deleteProc),
        deleteData_(info.deleteData) {}

  static void CommandDeleted(ClientData cd) {
    auto* core = static_cast<CoreCommand*>(cd);
    if (core->deleteProc_ != nullptr) core->deleteProc_(core->deleteData_);
    core->commandAlive_ = false;
    if (!core->assocAlive_) delete core;
  }

  static void AssocDeleted(ClientData cd, Tcl_Interp*) {
    auto* core = static_cast<CoreCommand*>(cd);
    core->assocAlive_ = false;
    if (!core->commandAlive_) delete core;
  }

  Tcl_ObjCmdProc* proc_;
  ClientData data_;
  Tcl_CmdDeleteProc* deleteProc_;
  ClientData deleteData_;
  bool commandAlive_ = true;
  bool assocAlive_ = true;
};

// Options in lookup order; the enum follows the table.
const char* const kOptions[] = {"adler32",    "crc32",   "compress", "deflate",
                                "decompress", "inflate", nullptr};
enum Option { kAdler32, kCrc32, kCompress, kDeflate, kDecompress, kInflate };

int ZlibObjCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  int index;
  if (objc >= 2 && Tcl_GetIndexFromObj(nullptr, objv[1], kOptions, "option", 0, &index) != TCL_OK) {
    CoreCommand* core = CoreCommand::Find(interp);
    int forwarded;
    if (core != nullptr &&
        Tcl_GetIndexFromObj(nullptr, objv[1], kForwarded, "option", 0, &forwarded) == TCL_OK) {
      return core->Invoke(interp, objc, objv);
    }
  }
  if (objc < 3 || objc > 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "option data ?...?");
    return TCL_ERROR;
  }
  if (Tcl_GetIndexFromObj(interp, objv[1], kOptions, "option", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  // The number is read before the data: both may be one object, and the
  // byte-array conversion must be the last one so its pointer stays valid.
  int number = 0;
  bool hasNumber = objc == 4;
  if (hasNumber && Tcl_GetIntFromObj(interp, objv[3], &number) != TCL_OK) return TCL_ERROR;
  int n = 0;
  const Bytef* data = Tcl_GetByteArrayFromObj(objv[2], &n);

  int rc = Z_OK;
  Tcl_Obj* result = nullptr;
  switch (static_cast<Option>(index)) {
    case kAdler32: {
      uLong start = hasNumber ? uLong(uint32_t(number)) : adler32(0, Z_NULL, 0);
      result = ChecksumObj(adler32(start, data, uInt(n)));
      break;
    }
    case kCrc32: {
      uLong start = hasNumber ? uLong(uint32_t(number)) : crc32(0, Z_NULL, 0);
      result = ChecksumObj(crc32(start, data, uInt(n)));
      break;
    }
    case kCompress:
    case kDeflate: {
      int level = hasNumber ? number : Z_DEFAULT_COMPRESSION;
      int window = index == kCompress ? kZlibWindow : kRawWindow;
      rc = Compress(data, n, level, window, &result);
      break;
    }
    case kDecompress:
    case kInflate: {
      int size = hasNumber ? number : kDefaultInflateSize;
      int window = index == kDecompress ? kZlibWindow : kRawWindow;
      rc = Decompress(data, n, size, window, &result);
      break;
    }
  }
  if (rc != Z_OK) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Message(rc), -1));
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

// The library provides zlib 2.0.1 in every interpreter; that provision is
// dropped so that 1.0 can be provided without a version conflict.
int ProvidePackage(Tcl_Interp* interp) {
  const char* present = Tcl_PkgPresent(interp, "zlib", nullptr, 0);
  Tcl_ResetResult(interp);
  if (present != nullptr && std::strcmp(present, "1.0") != 0 &&
      Tcl_EvalEx(interp, "::package forget zlib", -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    return TCL_ERROR;
  }
  return Tcl_PkgProvide(interp, "zlib", "1.0");
}

}  // namespace

extern "C" int Zlib_Init(Tcl_Interp* interp) {
  CoreCommand::Adopt(interp);
  Tcl_CreateObjCommand(interp, "::zlib", ZlibObjCmd, nullptr, nullptr);
  return ProvidePackage(interp);
}
