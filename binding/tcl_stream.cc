// c4_TclStream: an interpreter channel as an engine stream.

#include "binding/tcl_stream.h"

#include <cstring>

#include "engine/marks.h"

namespace {

// A mode that cannot be queried counts as blocking, so the constructor then leaves the channel as
// it is.
bool IsBlocking(Tcl_Channel channel) {
  Tcl_DString value;
  Tcl_DStringInit(&value);
  bool blocking = true;
  if (Tcl_GetChannelOption(nullptr, channel, "-blocking", &value) == TCL_OK)
    blocking = std::strcmp(Tcl_DStringValue(&value), "0") != 0;
  Tcl_DStringFree(&value);
  return blocking;
}

}  // namespace

c4_TclStream::c4_TclStream(Tcl_Channel channel) : _channel(channel), _restoreNonBlocking(false) {
  // The flag is set only if the switch succeeded, so the destructor touches neither a null channel
  // nor one that was blocking already.
  if (_channel != nullptr && !IsBlocking(_channel))
    _restoreNonBlocking = Tcl_SetChannelOption(nullptr, _channel, "-blocking", "1") == TCL_OK;
}

c4_TclStream::~c4_TclStream() {
  if (_restoreNonBlocking) Tcl_SetChannelOption(nullptr, _channel, "-blocking", "0");
}

int c4_TclStream::ReadBlock(void* buffer, int length) {
  if (_channel == nullptr || length < 0) return -1;
  if (length == 0) return 0;
  return Tcl_Read(_channel, static_cast<char*>(buffer), length);
}

bool c4_TclStream::WriteBlock(const void* buffer, int length) {
  if (_channel == nullptr || length < 0) return false;
  if (length == 0) return true;
  // A short write and the channel's -1 both differ from length, so either one gives false.
  return Tcl_Write(_channel, static_cast<const char*>(buffer), length) == length;
}

namespace vnbind {

int ImageStream::ReadBlock(void* buffer, int length) {
  if (length <= 0 || _read >= _bytes.size()) return 0;
  // With 10 bytes held and 8 read, a request for 4 gets the remaining 2, and the next one gets 0.
  size_t n = _bytes.size() - _read;
  if (n > (size_t)length) n = (size_t)length;
  std::memcpy(buffer, _bytes.data() + _read, n);
  _read += n;
  return (int)n;
}

bool ImageStream::WriteBlock(const void* buffer, int length) {
  if (length < 0) return false;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  _bytes.insert(_bytes.end(), p, p + length);
  return true;
}

bool ReadDatafile(c4_Stream& stream, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // The header's length is not trusted for an allocation: the bytes are
  // collected as they arrive.
  uint8_t block[4096];
  // The target is the header size at first, then the total the header gives, so no read asks for
  // bytes past the datafile.
  int64_t length = c4_Marks::kSize;
  bool header = false;
  while ((int64_t)bytes.size() < length) {
    int64_t want = length - (int64_t)bytes.size();
    if (want > (int64_t)sizeof block) want = (int64_t)sizeof block;
    const int n = stream.ReadBlock(block, (int)want);
    // The loop runs only while bytes are lacking, so even a plain end of data (0) is a failure
    // here.
    if (n <= 0) return false;
    bytes.insert(bytes.end(), block, block + (n < want ? n : want));
    if (!header && (int64_t)bytes.size() >= c4_Marks::kSize) {
      header = true;
      const int32_t total = c4_Marks::StreamLength(bytes.data());
      if (total < 0) return true;
      // If 1000 of 5000 bytes are in, the next request is for 4000; a total within the header size
      // ends the loop.
      length = total;
    }
  }
  return true;
}

}  // namespace vnbind
