// vn::channel: a bytes cell opened as a channel (memo_channel.h).

#include "binding/command.h"
#include "binding/memo_channel.h"

namespace vnbind {

void ChannelCmd(Call& call) { MemoChannelCmd(call); }

}  // namespace vnbind
