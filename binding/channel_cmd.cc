// vn::channel: a bytes cell opened as a channel. The memo channels
// themselves are not part of this build yet; the command checks its
// arguments and refuses.

#include "binding/command.h"

namespace vnbind {

void ChannelCmd(Call& call) { call.Fail("memo channels are not available in this build"); }

}  // namespace vnbind
