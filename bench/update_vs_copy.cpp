// update_vs_copy: the whole update of a large demo company against a plain
// recursive copy of the company directory, in the same run.
//
// rovalenti-demo writes one installation (its --items sized so that the
// company holds a few hundred megabytes; 50,000 items give about 250 MB).
// Then, alternating, a few repetitions of:
//
//   copy      a recursive copy of the company directory "EMPRE001" into a
//             fresh folder, as `cp -r` makes it (std::filesystem::copy)
//   update    rovalenti-update -C <installation> --mode server
//             --convert-history si on a fresh copy of the installation
//             (the copy is made before the clock starts): the snapshot
//             before the run, the journal and every step of the run
//   update    the same with --no-snapshot
//   without
//   snapshot
//
// Each side runs in a child process and is timed from its start to its
// end; the file system is synced before each start so that one side does
// not pay for the other's writes. The update's peak resident memory is the
// child's (wait4). The report gives the median of each side, the ratio
// update / copy against its target (5) and the peak memory against its
// budget (256 MiB), and the update's steps by time from its JSON log.
#include "benchseries.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kTargetRatio = 5.0;
constexpr long kMemoryBudgetKiB = 256 * 1024;
constexpr const char* kCompany = "EMPRE001";

struct TOptions {
  long Items = 50000;
  long Seed = 2024;
  int Repetitions = 3;
  std::string Directory;
  bool Keep = false;
  bool Json = false;
  bool WithoutSnapshot = true;
  std::string Demo = ROVALENTI_DEMO_PATH;
  std::string Update = ROVALENTI_UPDATE_PATH;
};

[[noreturn]] void Usage(const std::string& message) {
  if (!message.empty()) std::cerr << "update_vs_copy: " << message << "\n";
  std::cerr << "usage: update_vs_copy [--items N] [--seed S] [--repetitions R] [--dir DIR] [--keep]\n"
               "                      [--only-default] [--json] [--demo PATH] [--update PATH]\n"
               "  --items N        items of the demo company (default 50000, about 250 MB)\n"
               "  --seed S         seed of the demo installation (default 2024)\n"
               "  --repetitions R  runs of each side; the median is reported (default 3)\n"
               "  --dir DIR        work directory, kept with its demo installation, which a later\n"
               "                   run with the same items and seed uses again (default: a new\n"
               "                   one in the current directory, removed at the end)\n"
               "  --keep           keep the work directory\n"
               "  --only-default   leave out the update without snapshot\n"
               "  --json           one JSON line instead of the table\n"
               "  --demo PATH      the rovalenti-demo program (default: the one built beside)\n"
               "  --update PATH    the rovalenti-update program (default: the one built beside)\n";
  std::exit(2);
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) Usage(std::string(argv[i]) + " needs a value");
    return argv[++i];
  };
  auto number = [&](int& i) -> long {
    const std::string text = value(i);
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (!end || *end || v <= 0) Usage("bad number '" + text + "'");
    return v;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--items") {
      o.Items = number(i);
    } else if (a == "--seed") {
      o.Seed = number(i);
    } else if (a == "--repetitions") {
      o.Repetitions = static_cast<int>(number(i));
    } else if (a == "--dir") {
      o.Directory = value(i);
    } else if (a == "--keep") {
      o.Keep = true;
    } else if (a == "--only-default") {
      o.WithoutSnapshot = false;
    } else if (a == "--json") {
      o.Json = true;
    } else if (a == "--demo") {
      o.Demo = value(i);
    } else if (a == "--update") {
      o.Update = value(i);
    } else {
      Usage("unknown argument '" + a + "'");
    }
  }
  return o;
}

using Clock = std::chrono::steady_clock;

using bench::TRun;
using bench::TSeries;

// Runs body in a child process (its output to logFile) and times it from
// the fork to the end of the wait.
TRun RunChild(const std::string& logFile, const std::function<int()>& body) {
  std::cout.flush();
  std::cerr.flush();
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    int rc = 1;
    try {
      rc = body();
    } catch (const std::exception& e) {
      std::cerr << "error: " << e.what() << "\n";
    }
    std::cout.flush();
    std::cerr.flush();
    _exit(rc);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait failed");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("a run failed; its output is in " + logFile);
  return {seconds, usage.ru_maxrss};
}

// Runs a program and waits for it; throws when it fails.
TRun RunProgram(const std::vector<std::string>& args, const std::string& logFile) {
  return RunChild(logFile, [&]() -> int {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::cerr << "cannot start " << args[0] << ": " << std::strerror(errno) << "\n";
    return 127;
  });
}

uintmax_t TreeBytes(const fs::path& dir) {
  uintmax_t total = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

size_t TreeFiles(const fs::path& dir) {
  size_t n = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}


// The seconds of each operation of the run ("UpdateTablesVORLEX", ...), from
// the "paso" lines of its JSON log, summed over the operation's units.
std::vector<std::pair<std::string, double>> StepTimes(const fs::path& jsonLog) {
  std::map<std::string, double> sums;
  std::ifstream in(jsonLog);
  std::string line;
  auto member = [&](const std::string& name) -> std::string {
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) return {};
    size_t from = at + key.size();
    if (from < line.size() && line[from] == '"') {
      const size_t to = line.find('"', from + 1);
      return to == std::string::npos ? std::string() : line.substr(from + 1, to - from - 1);
    }
    size_t to = from;
    while (to < line.size() && line[to] != ',' && line[to] != '}') ++to;
    return line.substr(from, to - from);
  };
  while (std::getline(in, line)) {
    if (member("evento") != "paso") continue;
    sums[member("operacion")] += std::strtod(member("segundos").c_str(), nullptr);
  }
  std::vector<std::pair<std::string, double>> steps(sums.begin(), sums.end());
  std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return steps;
}

struct TSide {
  std::string Name;
  std::vector<std::string> ExtraArgs;  // update sides: options beyond the fixed ones
  bool IsCopy = false;
  TSeries Series;
  std::vector<std::pair<std::string, double>> Steps;  // of the last run
};

int Main(int argc, char** argv) {
  const TOptions o = ParseOptions(argc, argv);
  for (const std::string& program : {o.Demo, o.Update}) {
    if (::access(program.c_str(), X_OK) != 0) Usage("cannot run " + program + " (build it, or name it)");
  }

  fs::path work = o.Directory.empty() ? fs::current_path() / ("update-vs-copy-" + std::to_string(::getpid()))
                                      : fs::absolute(o.Directory);
  fs::create_directories(work);
  const fs::path source = work / ("demo-" + std::to_string(o.Items) + "-" + std::to_string(o.Seed));
  const fs::path installation = source / "instalacion";
  const fs::path run = work / "run";
  const fs::path sourceCompany = installation / kCompany;

  if (!fs::exists(source / "complete")) {
    fs::remove_all(source);
    fs::create_directories(source);
    if (!o.Json) std::cout << "Writing the demo installation (--items " << o.Items << ")..." << std::endl;
    const TRun made = RunProgram({o.Demo, installation.string(), "--items", std::to_string(o.Items), "--seed",
                                  std::to_string(o.Seed)},
                                 (work / "demo.log").string());
    std::ofstream(source / "complete") << made.Seconds << "\n";
  }
  const uintmax_t companyBytes = TreeBytes(sourceCompany);
  const size_t companyFiles = TreeFiles(sourceCompany);
  const uintmax_t installationBytes = TreeBytes(installation);

  std::vector<TSide> sides;
  sides.push_back({.Name = "copy", .IsCopy = true});
  sides.push_back({.Name = "update"});
  if (o.WithoutSnapshot) sides.push_back({.Name = "update without snapshot", .ExtraArgs = {"--no-snapshot"}});

  for (int r = 0; r < o.Repetitions; ++r) {
    for (TSide& side : sides) {
      fs::remove_all(run);
      fs::create_directories(run);
      TRun result;
      if (side.IsCopy) {
        ::sync();
        result = RunChild((run / "copy.log").string(), [&]() -> int {
          fs::copy(sourceCompany, run / kCompany, fs::copy_options::recursive);
          return 0;
        });
      } else {
        fs::copy(installation, run / "instalacion", fs::copy_options::recursive);
        ::sync();
        std::vector<std::string> args = {o.Update, "-C", (run / "instalacion").string(), "--mode", "server",
                                         "--convert-history", "si", "--log-json", (run / "update.json").string()};
        args.insert(args.end(), side.ExtraArgs.begin(), side.ExtraArgs.end());
        result = RunProgram(args, (run / "update.log").string());
        side.Steps = StepTimes(run / "update.json");
      }
      side.Series.Add(result);
      if (!o.Json) {
        std::printf("  run %d  %-24s %8.3f s  peak %7.1f MiB\n", r + 1, side.Name.c_str(), result.Seconds,
                    result.PeakKiB / 1024.0);
        std::fflush(stdout);
      }
    }
  }
  fs::remove_all(run);
  ::sync();

  const double copy = sides[0].Series.Median();
  if (o.Json) {
    std::cout << "{\"items\":" << o.Items << ",\"seed\":" << o.Seed << ",\"company_bytes\":" << companyBytes
              << ",\"company_files\":" << companyFiles << ",\"installation_bytes\":" << installationBytes
              << ",\"repetitions\":" << o.Repetitions << ",\"copy_seconds\":" << copy;
    for (size_t i = 1; i < sides.size(); ++i) {
      const std::string key = i == 1 ? "update" : "update_no_snapshot";
      std::cout << ",\"" << key << "_seconds\":" << sides[i].Series.Median() << ",\"" << key
                << "_ratio\":" << sides[i].Series.Median() / copy << ",\"" << key
                << "_peak_kib\":" << sides[i].Series.PeakKiB;
    }
    std::cout << ",\"target_ratio\":" << kTargetRatio << ",\"memory_budget_kib\":" << kMemoryBudgetKiB << "}\n";
  } else {
    std::printf("\ncompany %s: %.1f MB in %zu files (installation %.1f MB), --items %ld, %d repetitions\n\n",
                kCompany, companyBytes / 1e6, companyFiles, installationBytes / 1e6, o.Items, o.Repetitions);
    std::printf("  %-24s %9s %8s %7s %9s %8s\n", "side", "median s", "ratio", "target", "peak MiB", "budget");
    std::printf("  %-24s %9.3f\n", "copy", copy);
    for (size_t i = 1; i < sides.size(); ++i) {
      const double t = sides[i].Series.Median();
      std::printf("  %-24s %9.3f %8.2f %7.1f %9.1f %8ld\n", sides[i].Name.c_str(), t, t / copy, kTargetRatio,
                  sides[i].Series.PeakKiB / 1024.0, kMemoryBudgetKiB / 1024);
    }
    for (size_t i = 1; i < sides.size(); ++i) {
      std::printf("\n%s, its steps in the last run (seconds):\n", sides[i].Name.c_str());
      for (const auto& [step, seconds] : sides[i].Steps) {
        if (seconds >= 0.05) std::printf("  %8.3f  %s\n", seconds, step.c_str());
      }
    }
  }
  if (!o.Keep && o.Directory.empty()) fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "update_vs_copy: " << e.what() << "\n";
    return 1;
  }
}
