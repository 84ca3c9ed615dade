// The property registry under concurrent use: names registered, copied and
// released from several threads at once keep one id per name.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/view.h"

namespace {

TEST(PropertyThreads, OneIdPerNameUnderConcurrentUse) {
  const int kThreads = 8;
  const int kShared = 16;
  const int kRounds = 400;
  // Kept alive throughout, so the shared names cannot be released and
  // registered again under another id.
  std::vector<c4_Property> anchors;
  for (int k = 0; k < kShared; ++k)
    anchors.emplace_back('I', ("thr_shared" + std::to_string(k)).c_str());

  std::vector<std::vector<int>> seen((size_t)kThreads, std::vector<int>((size_t)kShared, -1));
  std::vector<int> mismatches((size_t)kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen, &mismatches] {
      for (int round = 0; round < kRounds; ++round) {
        int k = (t + round) % kShared;
        // Letter case differs between threads; the id must not.
        std::string name = "thr_shared" + std::to_string(k);
        if (t % 2 == 1) name[0] = 'T';
        c4_Property shared('S', name.c_str());
        int& id = seen[(size_t)t][(size_t)k];
        if (id >= 0 && id != shared.GetId()) ++mismatches[(size_t)t];
        id = shared.GetId();

        // Short-lived names come and go, recycling slots meanwhile.
        std::string temp_name = "thr_temp" + std::to_string(t) + "_" + std::to_string(round);
        c4_Property temp('I', temp_name.c_str());
        c4_Property copy(temp);
        copy = shared;
        if (copy.GetId() != shared.GetId()) ++mismatches[(size_t)t];
        if (std::string(shared.Name()) != "thr_shared" + std::to_string(k)) ++mismatches[(size_t)t];
      }
    });
  }
  for (std::thread& th : threads) th.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[(size_t)t], 0) << "thread " << t;
    for (int k = 0; k < kShared; ++k) {
      if (seen[(size_t)t][(size_t)k] >= 0) {
        EXPECT_EQ(seen[(size_t)t][(size_t)k], anchors[(size_t)k].GetId());
      }
    }
  }
}

}  // namespace
