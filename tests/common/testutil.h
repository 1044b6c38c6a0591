// Helpers shared by the test programs: scratch directories and child
// processes for the tests that need a second process.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vorlex::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Path on disk, with a trailing '/'.
  const std::string& Path() const { return FPath; }
  // Path of a file inside it.
  std::string File(const std::string& name) const { return FPath + name; }

 private:
  std::string FPath;
};

// Runs body in a forked child and returns its exit status (the body's return
// value), or -1 when the child died abnormally. The child never returns into
// the test framework.
int RunInChild(const std::function<int()>& body);

// A child process that runs body and then waits until it is told to finish,
// so that a test can check what the child holds (open files, locks) while it
// is alive. Ready() blocks until body has returned; Finish() lets the child
// exit and returns its exit status.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int()>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The value body returned (waits for it).
  int Ready();
  int Finish();

 private:
  int FPid = -1;
  int FToChild = -1;
  int FFromChild = -1;
  int FReadyValue = 0;
  bool FReady = false;
};

// What a program run as a child process did.
struct ProgramRun {
  // The exit status; -1 when the program did not exit by itself (a signal).
  int Code = -1;
  std::string Out;
  std::string Err;
};

// Runs a program (a path) with the arguments after its name, input on its
// standard input, and collects what it writes on its standard output and
// error. Several threads may run programs at the same time.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = {});

}  // namespace vorlex::test
