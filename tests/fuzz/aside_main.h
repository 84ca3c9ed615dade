// The datafile that the datafile fuzz target attaches every input to as an
// aside storage. The aside seeds in corpus/datafile_fuzz/ (aside-*) are logs
// recorded against exactly this datafile, so that their entries refer to
// real columns of it; changing it makes them logs of another datafile.

#ifndef DOVRAN_TESTS_FUZZ_ASIDE_MAIN_H
#define DOVRAN_TESTS_FUZZ_ASIDE_MAIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage.h"
#include "engine/view.h"
#include "tests/fault_strategy.h"

inline std::vector<uint8_t> AsideFuzzMain() {
  FaultStrategy medium;
  {
    c4_Storage st(medium, false, 1);
    st.SetLayout("a[n:I,s:S,b:B,sub[x:I]],c[n:I]");
    c4_View a = st.View("a");
    a.SetSize(6);
    for (int r = 0; r < 6; ++r) {
      c4_IntProp("n")(a[r]) = r * 300;
      c4_StringProp("s")(a[r]) = ("row " + std::to_string(r)).c_str();
      const std::string b((size_t)(r == 2 ? 12000 : r), 'm');
      c4_BytesProp("b")(a[r]) = c4_Bytes(b.data(), (int)b.size());
      c4_View sub = c4_ViewProp("sub")(a[r]);
      sub.SetSize(r % 3);
    }
    c4_View c = st.View("c");
    for (int r = 0; r < 4; ++r) c.Append(c4_IntProp("n")[r]);
    st.Commit();
  }
  return medium.written;
}

#endif  // DOVRAN_TESTS_FUZZ_ASIDE_MAIN_H
