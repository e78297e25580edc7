// Times the command with the reader's track index against the plain literal
// walk, side by side, on each image given (bench/README.md, "Crafted
// images"):
//
//   crafted_bench --runner CRAFTED_RUN --work DIR [--cap SECONDS]
//                 [--cap-factor F] [--rounds N] [--literal-rounds L] IMAGE...
//
// For each image, one uncounted indexed run first (its log goes to a file,
// to count the files it reports, and it brings the image into the page
// cache); then N rounds, in each of which the indexed run and, in the first
// L rounds, the literal run go one after the other, in an order that swaps
// from round to round. A case whose first indexed run takes more than 5 s
// gets at most 3 rounds, and a literal run of more than 30 s is not
// repeated: one run of each is then all there is. Every run is a child process (crafted_run), started
// in a fresh empty folder DIR/run with standard output and standard error on
// /dev/null; the clock runs from just before the fork to the reaping of the
// child. The literal run is capped at F times the first indexed run (so a
// literal run that reaches the cap shows the goal met), but at no less than
// 30 s, so that a literal run that short is always measured whole, and at
// no more than the cap in seconds; one still going then is killed, counted as "more than the
// cap", and not started again for that image. After each run the
// folder is removed and its file system synced, outside the clock, so no run
// pays for another's writeback. Peak memory is the child's own ru_maxrss
// (wait4), the largest over the runs. MB are 10^6 bytes.
//
// Printed per image: the median indexed and literal times, the median of the
// per-round ratios literal / indexed (or "more than cap / indexed median"),
// the peak memory of each, and whether the goals hold: at least 50 times for
// a crafted image, no slower than the literal walk for a well-formed one
// (named sound-*), peak memory under 16 MB. An image named floor-* is a
// reference with no speed goal: what a run costs besides its walks.
#include <fcntl.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kCraftedGoal = 50.0;
constexpr double kSoundGoal = 0.95;  // "no slower", less a margin for the noise of a shared machine
constexpr double kMemoryGoalMb = 16.0;
constexpr double kMinCap = 30.0;  // seconds

struct Options {
  std::string runner;
  fs::path work;
  double cap = 900.0;
  double capFactor = 100.0;
  int rounds = 9;
  int literalRounds = 9;
  std::vector<std::string> images;
};

struct RunResult {
  double seconds = 0;
  bool capped = false;
  int status = -1;     // exit status, or 128 + signal
  long maxRssKb = 0;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The cap's alarm only has to interrupt the wait for the child.
void onAlarm(int) {}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "crafted_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// One run of crafted_run MODE IMAGE in a fresh folder; log is where its
// standard output goes (/dev/null when empty).
RunResult runOnce(const Options& o, const char* mode, const std::string& image, double cap, const std::string& log) {
  fs::path dir = o.work / "run";
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!fs::create_directory(dir, ec)) fail("cannot make " + dir.string());

  RunResult result;
  double start = now();
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
#ifdef __linux__
    // A benchmark that is stopped takes its running child with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    int null = open("/dev/null", O_WRONLY);
    int out = log.empty() ? null : open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || out < 0 || chdir(dir.c_str()) != 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    char* args[] = {const_cast<char*>(o.runner.c_str()), const_cast<char*>(mode), const_cast<char*>(image.c_str()),
                    nullptr};
    execv(o.runner.c_str(), args);
    _exit(127);
  }

  // The child is waited for until the cap; the alarm, whose handler is set
  // without SA_RESTART, breaks the wait off then.
  int status = 0;
  rusage usage{};
  itimerval alarmAt{};
  alarmAt.it_value.tv_sec = static_cast<time_t>(cap);
  alarmAt.it_value.tv_usec = static_cast<suseconds_t>((cap - static_cast<double>(alarmAt.it_value.tv_sec)) * 1e6);
  setitimer(ITIMER_REAL, &alarmAt, nullptr);
  for (;;) {
    if (wait4(pid, &status, 0, &usage) == pid) break;
    if (errno != EINTR) fail("wait4");
    if (now() - start >= cap) {
      kill(pid, SIGKILL);
      while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      result.capped = true;
      break;
    }
  }
  result.seconds = now() - start;
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.maxRssKb = usage.ru_maxrss;

  fs::remove_all(dir, ec);
  int workFd = open(o.work.c_str(), O_RDONLY | O_DIRECTORY);
  if (workFd >= 0) {
    syncfs(workFd);
    close(workFd);
  }
  return result;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long countLines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  long lines = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
  std::fclose(f);
  return lines;
}

struct Row {
  std::string name;
  double sizeMb = 0;
  long files = 0;
  int status = 0;
  int literalStatus = -1;
  double indexedMs = 0;
  double literalMs = 0;
  bool literalCapped = false;
  double ratio = 0;      // median of per-round ratios, or the cap bound
  double cap = 0;        // the literal run's cap, in seconds
  double indexedPeakMb = 0;
  double literalPeakMb = 0;
  int indexedRuns = 0;
  int literalRuns = 0;
  bool sound = false;
  bool floor = false;
  bool speedMet = false;
  bool memoryMet = false;
};

std::string formatMs(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, ms >= 100 ? "%.0f" : "%.1f", ms);
  return text;
}

std::string formatRatio(const Row& r) {
  char text[48];
  if (r.literalCapped) {
    std::snprintf(text, sizeof text, "more than %.0f", r.ratio);
  } else {
    std::snprintf(text, sizeof text, r.ratio >= 10 ? "%.0f" : "%.2f", r.ratio);
  }
  return text;
}

Row measure(const Options& o, const std::string& image) {
  Row row;
  row.name = fs::path(image).stem().string();
  row.sound = row.name.rfind("sound-", 0) == 0;
  row.floor = row.name.rfind("floor-", 0) == 0;
  row.sizeMb = static_cast<double>(fs::file_size(image)) / 1e6;

  std::string log = (o.work / "check.log").string();
  RunResult check = runOnce(o, "indexed", image, 3600, log);
  row.files = countLines(log);
  row.status = check.status;

  row.cap = std::min(o.cap, std::max(kMinCap, o.capFactor * check.seconds));
  int rounds = check.seconds > 5 ? std::min(o.rounds, 3) : o.rounds;
  bool repeatLiteral = true;

  std::vector<double> indexed;
  std::vector<double> literal;
  std::vector<double> ratios;
  long indexedPeak = check.maxRssKb;
  long literalPeak = 0;
  for (int round = 0; round < rounds; ++round) {
    bool runLiteral = round < o.literalRounds && !row.literalCapped && repeatLiteral;
    RunResult a;
    RunResult b;
    auto runIndexed = [&] { a = runOnce(o, "indexed", image, 3600, ""); };
    auto runLiteralOnce = [&] { b = runOnce(o, "literal", image, row.cap, ""); };
    if (round % 2 == 0) {
      runIndexed();
      if (runLiteral) runLiteralOnce();
    } else {
      if (runLiteral) runLiteralOnce();
      runIndexed();
    }
    indexed.push_back(a.seconds);
    indexedPeak = std::max(indexedPeak, a.maxRssKb);
    if (!runLiteral) continue;
    literalPeak = std::max(literalPeak, b.maxRssKb);
    if (b.capped) {
      row.literalCapped = true;
      continue;
    }
    row.literalStatus = b.status;
    repeatLiteral = b.seconds <= 30;
    literal.push_back(b.seconds);
    ratios.push_back(b.seconds / a.seconds);
  }
  row.indexedRuns = static_cast<int>(indexed.size());
  row.literalRuns = static_cast<int>(literal.size()) + (row.literalCapped ? 1 : 0);
  row.indexedMs = median(indexed) * 1000;
  row.literalMs = row.literalCapped ? row.cap * 1000 : median(literal) * 1000;
  row.ratio = row.literalCapped ? row.cap / median(indexed) : median(ratios);
  row.indexedPeakMb = static_cast<double>(indexedPeak) * 1024.0 / 1e6;
  row.literalPeakMb = static_cast<double>(literalPeak) * 1024.0 / 1e6;
  row.speedMet = row.ratio >= (row.sound ? kSoundGoal : kCraftedGoal);
  row.memoryMet = row.indexedPeakMb < kMemoryGoalMb;
  return row;
}

void printHeader() {
  std::printf("%-18s %6s %6s %6s %5s %11s %12s %15s %9s %9s  %s\n", "case", "MB", "files", "exit", "runs", "indexed ms",
              "literal ms", "literal/indexed", "idx peak", "lit peak", "goal");
}

void printRow(const Row& r) {
  char literal[40];
  std::snprintf(literal, sizeof literal, "%s%s", r.literalCapped ? "> " : "", formatMs(r.literalMs).c_str());
  // The two walks must end with the same status; a difference is flagged.
  char exits[24];
  if (r.literalStatus >= 0 && r.literalStatus != r.status) {
    std::snprintf(exits, sizeof exits, "%d/%d!", r.status, r.literalStatus);
  } else {
    std::snprintf(exits, sizeof exits, "%d", r.status);
  }
  char goal[96];
  // A literal run stopped by a cap below the goal shows nothing either way.
  const char* speed = r.speedMet ? "met" : r.literalCapped ? "not shown (cap)" : "NOT met";
  std::snprintf(goal, sizeof goal, "%s %s, memory %s", r.floor ? "reference" : r.sound ? "no slower:" : "50x:",
                r.floor ? "only" : speed, r.memoryMet ? "met" : "NOT met");
  char runs[16];
  std::snprintf(runs, sizeof runs, "%d/%d", r.indexedRuns, r.literalRuns);
  std::printf("%-18s %6.2f %6ld %6s %5s %11s %12s %15s %7.1fMB %7.1fMB  %s\n", r.name.c_str(), r.sizeMb, r.files,
              exits, runs, formatMs(r.indexedMs).c_str(), literal, formatRatio(r).c_str(), r.indexedPeakMb,
              r.literalPeakMb, goal);
  std::fflush(stdout);
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: crafted_bench --runner CRAFTED_RUN --work DIR [--cap SECONDS] [--cap-factor F] [--rounds N] "
      "[--literal-rounds L] "
      "IMAGE...\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--runner") {
      o.runner = fs::absolute(value()).string();
    } else if (a == "--work") {
      o.work = fs::absolute(value());
    } else if (a == "--cap") {
      o.cap = std::atof(value().c_str());
    } else if (a == "--cap-factor") {
      o.capFactor = std::atof(value().c_str());
    } else if (a == "--rounds") {
      o.rounds = std::atoi(value().c_str());
    } else if (a == "--literal-rounds") {
      o.literalRounds = std::atoi(value().c_str());
    } else if (!a.empty() && a[0] == '-') {
      usage();
    } else {
      o.images.push_back(fs::absolute(a).string());
    }
  }
  if (o.runner.empty() || o.work.empty() || o.images.empty() || o.cap <= 0 || o.capFactor <= 0 || o.rounds < 1 || o.literalRounds < 0) {
    usage();
  }
  std::error_code ec;
  fs::create_directories(o.work, ec);
  struct sigaction alarmAction {};
  alarmAction.sa_handler = onAlarm;
  sigemptyset(&alarmAction.sa_mask);
  alarmAction.sa_flags = 0;  // no SA_RESTART: the alarm interrupts wait4
  sigaction(SIGALRM, &alarmAction, nullptr);

  std::printf("indexed: up to %d runs a case; literal: up to %d, capped at %.0f times the first indexed run, within "
              "30..%.0f s; times are medians, the ratio the median of literal/indexed per round\n",
              o.rounds, o.literalRounds, o.capFactor, o.cap);
  printHeader();
  std::vector<Row> rows;
  for (const std::string& image : o.images) {
    rows.push_back(measure(o, image));
    printRow(rows.back());
  }

  int crafted = 0;
  int craftedMet = 0;
  int sound = 0;
  int soundMet = 0;
  double peak = 0;
  for (const Row& r : rows) {
    peak = std::max(peak, r.indexedPeakMb);
    if (r.floor) continue;
    (r.sound ? sound : crafted) += 1;
    (r.sound ? soundMet : craftedMet) += r.speedMet ? 1 : 0;
  }
  std::printf("\ncrafted images at least %.0fx faster: %d of %d; well-formed images no slower: %d of %d; largest "
              "indexed peak memory %.1f MB (goal: under %.0f)\n",
              kCraftedGoal, craftedMet, crafted, soundMet, sound, peak, kMemoryGoalMb);
  return 0;
}
