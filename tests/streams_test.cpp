// The dorvamp binary and its streams, threads and signals: a reader that
// goes away or output that cannot be written, control bytes on a terminal,
// writer threads that cannot start, and signals that end the run. The
// child runs with its signals at their defaults.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extraction_fixture.h"

namespace {

using namespace d88test::extraction;

TEST(Streams, EachWarningFollowsItsFilesLineInOneStream) {
  Volume v;
  v.addFile(0, "FIRST", "", 10, 7, 1);
  v.setEntry(1, "FAR", "", 100, 820);
  v.addFile(2, "LAST", "", 10, 8, 2);
  Sandbox box;
  RunOptions options;
  options.mergeErr = true;
  std::string path = box.put("image.d88", v.disk(2).bytes()).string();
  Outcome o = box.run(path, options);
  EXPECT_EQ(o.out, withImage(logLine("FIRST", kGamePlace, 10) + logLine("FAR", "trk = a4 sec = 01", 100) +
                                 warning(0, "FAR",
                                         "only 0 of 100 bytes could be read; the file holds those and is "
                                         "incomplete") +
                                 logLine("LAST", kAfterPlace, 10) +
                                 warning("2 files written whole, 1 cut short, 0 not written; 0 disks not read whole"),
                             path));
  EXPECT_EQ(o.status, 2);
}

TEST(Streams, AReaderThatGoesAwayLeavesEveryFileWritten) {
  // More log than a pipe holds, so the command is still writing it when the
  // reader closes its end after the first line.
  Volume v;
  Tree want;
  for (int i = 0; i < 128; ++i) {
    std::string name = std::string("F") + std::to_string(1000 + i);
    want["out/" + name] = str(v.addFile(i, name, "", 10, 7, 1));
  }
  std::vector<Bytes> disks(12, v.disk(2).bytes());
  Bytes image = d88test::concat(disks);
  want["image.d88"] = str(image);
  want["out"] = "<dir>";
  Sandbox box;
  RunOptions options;
  options.readThenClose = logLine("F1000", kGamePlace, 10).size();
  std::string path = box.put("image.d88", image).string();
  Outcome o = box.run(path, options);
  EXPECT_EQ(o.out, logLine("F1000", kGamePlace, 10));
  EXPECT_EQ(o.err,
            withImage(warning("the list of extracted files could not be written to standard output") +
                          warning("1536 files written whole, 0 cut short, 0 not written; 0 disks not read whole"),
                      path));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(box.tree(), want);
}

TEST(Streams, ControlBytesOfANameReachNoTerminal) {
  Volume v;
  std::string name = "\x1b[2J\x07X";
  v.addFile(0, name, "\x7f", 10, 7, 1);
  Sandbox box;
  std::string image = box.put("image.d88", v.disk(2).bytes()).string();
  RunOptions terminal;
  terminal.terminal = true;
  EXPECT_EQ(box.run(image, terminal).out, logLine("?[2J?X.?", kGamePlace, 10));
  EXPECT_EQ(box.run({"-l", image}, terminal).out,
            "disk 0 \"\" 2D  free 0 sectors, largest run 0  1 file, 10 bytes, 0 bytes free\n  slot  name          trk  sec   size   read\n     0  ?[2J?X.?       01   03     10     10\n");
  // To a file or a pipe the log line keeps the bytes as stored.
  EXPECT_EQ(box.run(image).out, logLine(name + ".\x7f", kGamePlace, 10));
}

struct PipeFailureCase {
  const char* what;
  RunOptions options;  // where standard output goes
  std::string err;
};

class PipeOutput : public testing::TestWithParam<PipeFailureCase> {};

TEST_P(PipeOutput, OnlyAReaderThatWentAwayEndsItWithoutAWord) {
  // More bytes than a pipe and the stdio buffer hold.
  const PipeFailureCase& c = GetParam();
  Volume v;
  for (int i = 0; i < 3; ++i) v.addFile(i, "F" + std::to_string(i), "", 65535, static_cast<uint16_t>(7 + 64 * i), 1);
  Sandbox box;
  RunOptions options = c.options;
  if (options.stdoutPath && options.stdoutPath->empty()) options.stdoutPath = (box.root() / "bytes").string();
  std::string path = box.put("image.d88", v.disk().bytes()).string();
  Outcome o = box.run({"-p", path}, options);
  EXPECT_EQ(o.err, withImage(c.err, path));
  EXPECT_EQ(o.status, c.err.empty() ? 0 : 2);
}

RunOptions closedAfter(size_t bytes) {
  RunOptions options;
  options.readThenClose = bytes;
  return options;
}

RunOptions toFile(const char* path, std::optional<long> limit = std::nullopt) {
  RunOptions options;
  options.stdoutPath = path;  // empty: a file in the scratch folder
  options.fileSizeLimit = limit;
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PipeOutput,
    testing::Values(
        PipeFailureCase{"a reader that goes away", closedAfter(100), ""},
        PipeFailureCase{
            "a full disk", toFile("/dev/full"),
            warning(std::string("the files' bytes could not be written to standard output: ") + std::strerror(ENOSPC)) +
                warning("0 files written whole, 0 cut short, 3 not written; 0 disks not read whole")},
        PipeFailureCase{
            "a file-size limit", toFile("", 2048),
            warning(std::string("the files' bytes could not be written to standard output: ") + std::strerror(EFBIG)) +
                warning("0 files written whole, 0 cut short, 3 not written; 0 disks not read whole")}),
    d88test::CaseName());

TEST(Streams, SmallFilesThatCannotBeWrittenAreNotCountedWritten) {
  // Files that fit in the stdio buffer: each counts as written only once
  // it has left it.
  Volume v;
  v.addFile(0, "A", "TXT", 33, 10, 1);
  v.addFile(1, "B", "TXT", 28, 11, 2);
  Sandbox box;
  std::string path = box.put("image.d88", v.disk().bytes()).string();
  Outcome o = box.run({"-p", path}, toFile("/dev/full"));
  EXPECT_EQ(o.err, withImage(warning(std::string("the files' bytes could not be written to standard output: ") +
                                     std::strerror(ENOSPC)) +
                                 warning("0 files written whole, 0 cut short, 2 not written; 0 disks not read whole"),
                             path));
  EXPECT_EQ(o.status, 2);
}

TEST(Streams, HelpAndVersionThatCannotBeWrittenFail) {
  Sandbox box;
  for (const char* option : {"--help", "--version"}) {
    Outcome o = box.run(std::vector<std::string>{option}, toFile("/dev/full"));
    std::string what = option == std::string("--help") ? "help" : "version";
    EXPECT_EQ(o.err, "dorvamp: the " + what + " could not be written to standard output: " + std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(o.status, 1);
  }
}

TEST(Threads, WritersThatCannotStartLeaveTheWritingToTheWalk) {
  // A stack limit larger than the address space: every thread's stack is
  // sized from it, so no writer thread can be started.
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer cannot lay out its memory under such a stack limit";
#endif
  // 200 files on two disks: the default starts its writers after the
  // first 128 of them, --jobs=4 at the first.
  Tree want;
  std::string log;
  std::vector<Bytes> disks;
  for (int d = 0; d < 2; ++d) {
    Volume v;
    for (int i = 0; i < 100; ++i) {
      std::string name = std::string("F") + std::to_string(1000 * (d + 1) + i);
      want["out/" + name] = str(v.addFile(i, name, "", 1000, 7, 1));
      log += logLine(name, kGamePlace, 1000);
    }
    disks.push_back(v.disk(2).bytes());
  }
  Bytes image = d88test::concat(disks);
  want["image.d88"] = str(image);
  want["out"] = "<dir>";
  RunOptions options;
  options.stackLimit = 1L << 48;
  for (const std::vector<std::string>& jobs : {std::vector<std::string>{"--jobs=4"}, std::vector<std::string>{}}) {
    Sandbox box;
    std::vector<std::string> args = jobs;
    args.push_back(box.put("image.d88", image).string());
    Outcome o = box.run(args, options);
    EXPECT_EQ(o.out, log);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(box.tree(), want);
  }
}

struct InterruptCase {
  const char* what;
  int signal;
  bool replacing;  // every name exists before the run
};

class Interrupted : public testing::TestWithParam<InterruptCase> {};

// Whether the process has a file open in folder: a file in flight.
bool writing(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.parent_path() == folder) return true;
  }
  return false;
}

TEST_P(Interrupted, LeavesNoFileCutShortAndEndsByTheSignal) {
  // The run is looked at until a file is open in out/, then stopped,
  // looked at again and, when one still is, sent the signal and let go on.
  // The writers still running may finish their files first.
  const InterruptCase& c = GetParam();
  constexpr uint16_t kSize = 65535;
  std::map<std::string, Bytes> files;
  std::vector<Bytes> disks;
  for (int d = 0; d < 4; ++d) {
    Volume v;
    for (int i = 0; i < 12; ++i) {
      std::string name = std::string("D") + std::to_string(10 + d) + "F" + std::to_string(10 + i);
      files[name] = v.addFile(i, name, "", kSize, static_cast<uint16_t>(7 + 64 * i), static_cast<uint8_t>(d * 12 + i));
    }
    disks.push_back(v.disk().bytes());
  }
  Bytes image = d88test::concat(disks);
  const std::string old = "old";
  int caughtRuns = 0;  // two, so that a fault shows in most runs of the test
  for (int attempt = 0; attempt < 20 && caughtRuns < 2; ++attempt) {
    Sandbox box;
    std::string path = box.put("image.d88", image).string();
    if (c.replacing) {
      for (const auto& [name, bytes] : files) box.put("out/" + name, Bytes(old.begin(), old.end()));
    }
    const fs::path out = fs::canonical(box.out());
    bool caught = false;
    RunOptions options;
    options.stdoutPath = (box.root() / "log").string();
    options.whileRunning = [&](pid_t pid) {
      while (!caught) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
          return;  // ended before a file was caught open
        }
        if (!writing(pid, out)) continue;
        if (kill(pid, SIGSTOP) != 0) return;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
            info.si_code != CLD_STOPPED) {
          return;
        }
        waitpid(pid, nullptr, WUNTRACED);  // takes the stop
        caught = writing(pid, out);
        if (caught) kill(pid, c.signal);
        kill(pid, SIGCONT);
      }
    };
    Outcome o = box.run({"-q", path}, options);
    if (!caught) continue;  // finished first: run again
    ++caughtRuns;
    EXPECT_EQ(o.status, 128 + c.signal);
    // A replacement whose temporary file is removed under it says so, truly.
    std::string err = o.err;
    for (size_t at; (at = err.find("; the earlier file was kept\n")) != std::string::npos;) {
      err.erase(err.rfind("dorvamp: ", at), at + 28 - err.rfind("dorvamp: ", at));
    }
    EXPECT_EQ(err, "") << o.err;
    // Every name holds a whole file, the old one or the new; nothing else is left.
    for (const auto& [name, content] : box.tree()) {
      if (name == "image.d88" || name == "out" || name == "log") continue;
      ASSERT_TRUE(name.starts_with("out/")) << name;
      auto file = files.find(name.substr(4));
      ASSERT_NE(file, files.end()) << name;
      EXPECT_TRUE(content == str(file->second) || (c.replacing && content == old))
          << name << " holds " << content.size() << " bytes";
    }
  }
  if (caughtRuns == 0) GTEST_SKIP() << "every run ended before a file was caught open";
}

TEST(Signals, AHangupIgnoredBeforeTheRunStaysIgnored) {
  Volume v;
  Tree want;
  for (int i = 0; i < 12; ++i) {
    std::string name = "F" + std::to_string(10 + i);
    want["out/" + name] = str(v.addFile(i, name, "", 65535, static_cast<uint16_t>(7 + 64 * i), static_cast<uint8_t>(i)));
  }
  Bytes image = v.disk().bytes();
  Sandbox box;
  want["image.d88"] = str(image);
  want["out"] = "<dir>";
  const fs::path out = fs::canonical(box.out());
  RunOptions options;
  options.ignoreHangup = true;
  options.stdoutPath = (box.root() / "log").string();
  want["log"] = "";
  // Sent once the run writes its files, long after it was set up.
  options.whileRunning = [&](pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
      if (writing(pid, out)) {
        kill(pid, SIGHUP);
        return;
      }
    }
  };
  Outcome o = box.run({"-q", box.put("image.d88", image).string()}, options);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(box.tree(), want);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Values(InterruptCase{"SIGTERM on new files", SIGTERM, false},
                                         InterruptCase{"SIGINT on new files", SIGINT, false},
                                         InterruptCase{"SIGHUP on new files", SIGHUP, false},
                                         InterruptCase{"SIGTERM on replacements", SIGTERM, true},
                                         InterruptCase{"SIGINT on replacements", SIGINT, true},
                                         InterruptCase{"SIGHUP on replacements", SIGHUP, true}),
                         d88test::CaseName());

}  // namespace

