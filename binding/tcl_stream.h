// c4_TclStream: an interpreter channel seen as an engine stream, so that
// whole datafiles can be loaded from and saved to any channel.
//
// The stream neither opens nor closes the channel. The caller puts the
// channel in binary translation first. For the stream's lifetime the
// channel is switched to blocking mode (and back afterwards): a datafile is
// read in one go, and a non-blocking channel would report "no bytes yet" as
// if the data had ended.
#ifndef DOVRAN_BINDING_TCL_STREAM_H
#define DOVRAN_BINDING_TCL_STREAM_H

#include <tcl.h>

#include <cstdint>
#include <vector>

#include "engine/strategy.h"

class c4_TclStream : public c4_Stream {
 public:
  explicit c4_TclStream(Tcl_Channel channel);
  ~c4_TclStream() override;

  // The bytes read (fewer only at the end of the channel's data), 0 at the
  // end, -1 on a channel error.
  int ReadBlock(void* buffer, int length) override;
  // True when the channel took every byte.
  bool WriteBlock(const void* buffer, int length) override;

 private:
  Tcl_Channel _channel;
  // The channel was non-blocking before and is switched back on the way out.
  bool _restoreNonBlocking;
};

namespace vnbind {

// A datafile image in memory as an engine stream: reads hand out its bytes
// in order, writes append to it. Loads and saves go through one, so that
// the engine never waits on a channel (whose scripts run without the
// binding lock and may change the storage).
class ImageStream : public c4_Stream {
 public:
  ImageStream() : _read(0) {}
  explicit ImageStream(std::vector<uint8_t> bytes) : _bytes(std::move(bytes)), _read(0) {}

  int ReadBlock(void* buffer, int length) override;
  bool WriteBlock(const void* buffer, int length) override;

  const std::vector<uint8_t>& Bytes() const { return _bytes; }

 private:
  std::vector<uint8_t> _bytes;
  size_t _read;
};

// Reads one datafile from the stream as a stream load would: the header,
// then up to the length it gives and not beyond, so that bytes after the
// datafile stay in the channel. False on a read error or an early end
// (bytes then hold what arrived); bytes that are no header are kept for
// the load to refuse.
bool ReadDatafile(c4_Stream& stream, std::vector<uint8_t>& bytes);

}  // namespace vnbind

#endif  // DOVRAN_BINDING_TCL_STREAM_H
