// Start-up of the runtime image against tclsh8.6 in the same run: each
// iteration starts both on an empty script, one after the other, and the
// counter "x_tclsh" is the image's time as a ratio of tclsh's (1.0 is as
// fast). The image's size is reported as well: the whole file, the bare
// runtime and the attached database.
//
// The runtime is the dovran next to this benchmark (the build directory);
// DOVRAN_RUNTIME names another one. tclsh8.6 is looked up on PATH.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

typedef std::chrono::steady_clock Clock;

std::string BuildDirectory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string self(path);
  return self.substr(0, self.rfind('/'));
}

std::string Runtime() {
  const char* given = getenv("DOVRAN_RUNTIME");
  return given != nullptr ? given : BuildDirectory() + "/dovran";
}

std::string EmptyScript() {
  static std::string path;
  if (path.empty()) {
    char name[] = "/tmp/dovran-startup-XXXXXX.tcl";
    int fd = mkstemps(name, 4);
    if (fd >= 0) close(fd);
    path = name;
  }
  return path;
}

// Runs program on the empty script and waits for it; the elapsed seconds,
// or a negative value when it could not run or failed.
double RunOnce(const std::string& program, bool searchPath) {
  std::string script = EmptyScript();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(script.c_str()),
                             nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Clock::time_point start = Clock::now();
  pid_t pid;
  int failed = searchPath
                   ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                   : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void BM_StartEmptyScript(benchmark::State& state) {
  const std::string runtime = Runtime();
  // One warm-up start of each, so both run from the page cache.
  if (RunOnce(runtime, false) < 0 || RunOnce("tclsh8.6", true) < 0) {
    state.SkipWithError(("cannot run " + runtime + " and tclsh8.6").c_str());
    return;
  }
  double ours = 0, peer = 0;
  for (auto _ : state) {
    ours += RunOnce(runtime, false);
    peer += RunOnce("tclsh8.6", true);
  }
  state.counters["x_tclsh"] = ours / peer;
  state.counters["dovran_ms"] = 1000 * ours / state.iterations();
  state.counters["tclsh_ms"] = 1000 * peer / state.iterations();
}
BENCHMARK(BM_StartEmptyScript)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ImageSize(benchmark::State& state) {
  const std::string runtime = Runtime();
  const long image = FileSize(runtime);
  const long bare = FileSize(BuildDirectory() + "/dovran-bare");
  if (image < 0 || bare < 0) {
    state.SkipWithError("no dovran and dovran-bare in the build directory");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(FileSize(runtime));
  }
  state.counters["image_bytes"] = image;
  state.counters["bare_bytes"] = bare;
  state.counters["attached_bytes"] = image - bare;
}
BENCHMARK(BM_ImageSize)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(EmptyScript().c_str());
  return 0;
}
