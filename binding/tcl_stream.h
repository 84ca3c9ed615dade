// c4_TclStream: an interpreter channel seen as an engine stream, so that
// whole datafiles can be loaded from and saved to any channel.
//
// The stream neither opens nor closes the channel. The caller puts the
// channel in binary translation first. For the stream's lifetime the
// channel is switched to blocking mode (and back afterwards): a datafile is
// read in one go, and a non-blocking channel would report "no bytes yet" as
// if the data had ended.
#pragma once

#include <tcl.h>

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
